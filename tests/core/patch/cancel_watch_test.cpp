// The watch that turns a raised cancel flag into a stop request.

#include "corvanite/patch/cancel_watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace corvanite {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The flag raised before the watch begins, or while it runs: the stop follows within a few polls.
// A watch that ends first requests nothing.
TEST(CancelWatch, TurnsARaisedFlagIntoAStopAndNothingElse) {
    Runtime runtime;
    for (const bool raised_first : {true, false}) {
        SCOPED_TRACE(raised_first ? "raised before the watch" : "raised while it watches");
        CancelFlag flag{raised_first};
        std::stop_source stop;
        const CancelWatch watch(runtime, flag, stop);
        std::this_thread::sleep_for(3 * cancel_poll);
        const auto raised_at = Clock::now();
        flag = true;
        while (!stop.stop_requested() && Clock::now() - raised_at < 5s) std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(stop.stop_requested());
        EXPECT_LT(Clock::now() - raised_at, 1s);
    }

    CancelFlag never{false};
    std::stop_source untouched;
    const auto started = Clock::now();
    { const CancelWatch watch(runtime, never, untouched); }
    EXPECT_FALSE(untouched.stop_requested());
    EXPECT_LT(Clock::now() - started, 1s) << "the watch did not end promptly";
}

}  // namespace
}  // namespace corvanite
