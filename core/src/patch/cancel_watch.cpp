/*
 * Mirrors a polled cancel flag into a stop source. A runtime task checks the flag every
 * `cancel_poll` and requests a stop on `target` once it is set. The destructor ends that task and
 * joins it.
 */
#include "corvanite/patch/cancel_watch.hpp"

#include <condition_variable>
#include <mutex>

namespace corvanite {

namespace {

void watch(const CancelFlag& flag, std::stop_source& target, const std::stop_token& done) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    while (!done.stop_requested()) {
        if (flag.load()) {
            target.request_stop();
            return;
        }
        // The predicate is never true, so this only waits out `cancel_poll` or returns early once
        // `done` is requested.
        wake.wait_for(lock, done, cancel_poll, [] { return false; });
    }
}

}  // namespace

CancelWatch::CancelWatch(Runtime& runtime, const CancelFlag& flag, std::stop_source target)
    : task_(runtime.spawn([&flag, target, done = done_.get_token()]() mutable { watch(flag, target, done); })) {}

CancelWatch::~CancelWatch() {
    // Requesting `done` wakes the wait at once, so the join does not sit out a full poll interval.
    done_.request_stop();
    (void)task_.join();
}

}  // namespace corvanite
