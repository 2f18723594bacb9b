/*
 * Measures how far the process's peak resident memory grows after a PeakMemory is made, reading
 * the VmHWM line of /proc/self/status.
 */
#include "corvanite/test_support/peak_memory.hpp"

#include <malloc.h>

#include <fstream>
#include <string>

namespace corvanite::test_support {

namespace {

std::uint64_t status_kib(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == key) {
            std::uint64_t kib = 0;
            status >> kib;
            return kib;
        }
    }
    return 0;
}

}  // namespace

PeakMemory::PeakMemory() {
    ::malloc_trim(0);
    // Writing 5 to clear_refs resets VmHWM to the current resident size, so growth counts only
    // later peaks.
    std::ofstream("/proc/self/clear_refs") << "5";
    start_kib_ = status_kib("VmHWM:");
}

std::uint64_t PeakMemory::growth() const {
    const std::uint64_t now = status_kib("VmHWM:");
    return now > start_kib_ ? (now - start_kib_) * 1024 : 0;
}

}  // namespace corvanite::test_support
