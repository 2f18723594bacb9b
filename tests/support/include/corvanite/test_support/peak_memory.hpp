#pragma once
// How far the process's resident-set peak rises over a stretch of a test, for the tests that
// bound what a hostile peer can make the launcher hold.

#include <cstdint>

namespace corvanite::test_support {

inline constexpr std::uint64_t mib = 1024ull * 1024;

// Starts the kernel's peak (VmHWM) over from what is resident now. Memory the allocator keeps
// for reuse is given back first, so that the stretch measured cannot hide in it.
class PeakMemory {
public:
    PeakMemory();
    // How far the peak rose since construction, in bytes.
    std::uint64_t growth() const;

private:
    std::uint64_t start_kib_ = 0;
};

}  // namespace corvanite::test_support
