#pragma once
// Waiting on a condition of the outside world (a file a child writes, a window that maps, a flag
// another thread sets) with a bound, for tests that cannot be told when it holds.

#include <chrono>
#include <functional>
#include <thread>

namespace corvanite::test_support {

// True as soon as `condition` holds, checked every `interval`; false when it still does not
// after `bound`.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds bound = std::chrono::seconds(20),
                       std::chrono::milliseconds interval = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}

}  // namespace corvanite::test_support
