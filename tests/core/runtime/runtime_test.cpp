/*
 * Exercises the Runtime job pool through its public calls: run_blocking for a job's value or
 * error, spawn with Task handles joined later, join_all, wait_any, TaskSet and a stoppable
 * sleep_for. Gate is a one-shot latch built from a mutex, a condition variable and a flag. With it
 * a test holds a job until it chooses to release it, which fixes the order in which jobs finish.
 * Several tests check the worker threads growing and shrinking through thread_count, and one
 * destroys the runtime while a job still runs to see how new jobs are refused.
 */
#include "corvanite/runtime/runtime.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace corvanite {
namespace {

using namespace std::chrono_literals;
using testing::MatchesRegex;

// A gate a test opens to let a waiting job go on.
class Gate {
public:
    // Once open, the gate stays open: the flag is never reset, so every later wait returns at
    // once.
    void open() {
        std::lock_guard lock(mutex_);  // notified under the lock: the waiter may destroy the gate
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        // The predicate form guards against spurious wakeups, and it returns at once if open ran
        // before wait began.
        cv_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

TEST(Runtime, JobsGiveTheirValuesAndErrors) {
    Runtime runtime;
    EXPECT_EQ(*runtime.run_blocking([] { return 42; }), 42);
    EXPECT_TRUE(runtime.run_blocking([] {}).ok());
    EXPECT_EQ(*runtime.run_blocking([]() -> Result<std::string> { return std::string("x"); }), "x");
    // The error carries a context layer, and chain_text puts the outer context before the inner
    // message with a colon, giving "outer: no".
    auto failed = runtime.run_blocking([]() -> Result<int> { return Error::message("no").context("outer"); });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().chain_text(), "outer: no");
}

TEST(Runtime, JoinErrorTexts) {
    EXPECT_EQ(join_error(7, JoinFailure::panicked).text(), "task 7 panicked");
    EXPECT_EQ(join_error(7, JoinFailure::cancelled).text(), "task 7 was cancelled");
    EXPECT_FALSE(join_error(7, JoinFailure::cancelled).is_cancelled());  // not a patch cancel
}

TEST(Runtime, AThrowingJobPanics) {
    Runtime runtime;
    // The exception leaves the job, but join reports it as a panic error instead of letting it
    // reach the test thread.
    auto task = runtime.spawn([]() -> int { throw std::runtime_error("boom"); });
    const auto id = task.id();
    auto result = task.join();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), join_error(id, JoinFailure::panicked).text());
    // Ids keep rising after a panic, so the next task gets a larger id than the failed one.
    EXPECT_GT(runtime.spawn([] {}).id(), id);
}

TEST(Runtime, JobsStartedWhileShuttingDownAreCancelled) {
    auto runtime = std::make_unique<Runtime>();
    Runtime& rt = *runtime;
    Gate started;
    // The outer job loops on nested run_blocking calls until one fails, then returns that
    // failure's text so the test can read it after shutdown.
    auto outer = rt.spawn([&rt, &started]() -> std::string {
        started.open();
        for (;;) {
            auto inner = rt.run_blocking([] { return 1; });
            if (!inner.ok()) return inner.error().text();
            std::this_thread::sleep_for(1ms);
        }
    });
    // Waiting here makes sure the outer job is already running when the runtime is destroyed, so
    // the shutdown meets it inside its loop.
    started.wait();
    runtime.reset();  // waits for `outer`, which meets the shutdown
    // The Task handle outlives the runtime it came from, and joining it still gives the outer
    // job's string.
    auto text = outer.join();
    ASSERT_TRUE(text.ok());
    EXPECT_THAT(*text, MatchesRegex("task [0-9]+ was cancelled"));
}

TEST(Runtime, FireAndForgetRunsWithoutItsHandle) {
    Runtime runtime;
    std::atomic<bool> ran{false};
    Gate done;
    // The returned Task is dropped at once; the Gate, not a join, tells the test the job has run.
    runtime.spawn([&] {
        ran = true;
        done.open();
    });
    done.wait();
    EXPECT_TRUE(ran);
}

TEST(Runtime, GrowsSoThatTasksWaitingOnEachOtherNeverDeadlock) {
    Runtime runtime;
    constexpr int count = 64;
    std::latch all_started(count);
    std::vector<Task<void>> tasks;
    // Each job blocks on the latch until all 64 have arrived, so the runtime must have all 64
    // running at the same time for any of them to finish.
    for (int i = 0; i < count; ++i) tasks.push_back(runtime.spawn([&] { all_started.arrive_and_wait(); }));
    for (auto& result : join_all(std::move(tasks))) EXPECT_TRUE(result.ok());
    EXPECT_GE(runtime.thread_count(), 1u);

    // A chain of tasks each waiting for the next.
    std::function<int(int)> nest = [&](int depth) -> int {
        if (depth == 0) return 0;
        // Each level blocks a worker on the next level's run_blocking, so nest(30) keeps about 31
        // jobs waiting at once and adds one per level to reach 30.
        return *runtime.run_blocking([&, depth] { return nest(depth - 1); }) + 1;
    };
    EXPECT_EQ(*runtime.run_blocking([&] { return nest(30); }), 30);
}

TEST(Runtime, IdleThreadsLeave) {
    // The 20ms idle timeout lets idle threads leave well within the five-second polling bound
    // below.
    Runtime runtime(Runtime::Options{.idle_timeout = 20ms, .clock = nullptr});
    // The threads are counted while all eight jobs still run, so a slow machine cannot let
    // them go idle before the count.
    std::latch all_started(9), release(1);
    std::vector<Task<void>> tasks;
    for (int i = 0; i < 8; ++i) {
        tasks.push_back(runtime.spawn([&] {
            all_started.arrive_and_wait();
            release.wait();
        }));
    }
    all_started.arrive_and_wait();
    EXPECT_GE(runtime.thread_count(), 8u);
    release.count_down();
    join_all(std::move(tasks));
    // Polls up to 500 times at 10ms, about five seconds, for every thread to pass its idle timeout
    // and exit.
    for (int i = 0; i < 500 && runtime.thread_count() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(runtime.thread_count(), 0u);
    EXPECT_EQ(*runtime.run_blocking([] { return 5; }), 5);  // and new ones start again
}

TEST(Runtime, SleepIsCutShortByItsStopSource) {
    Runtime runtime;
    EXPECT_TRUE(runtime.sleep_for(5ms));
    std::stop_source stop;
    const auto start = std::chrono::steady_clock::now();
    // The sleeper asks for a minute but is stopped 20ms later; sleep_for returns false when cut
    // short and true after a full sleep.
    auto sleeper = runtime.spawn([&] { return runtime.sleep_for(60s, stop.get_token()); });
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
    EXPECT_FALSE(*sleeper.join());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_FALSE(runtime.sleep_for(60s, stop.get_token()));  // already stopped: no wait at all
}

TEST(Runtime, WaitAnyGivesTheFirstToFinish) {
    Runtime runtime;
    Gate gate;
    auto slow = runtime.spawn([&] {
        gate.wait();
        return 1;
    });
    auto fast = runtime.spawn([] { return std::string("fast"); });
    // wait_any returns the index of the first finished task among its arguments, here 1 for fast,
    // while slow still waits at its gate.
    EXPECT_EQ(wait_any(slow, fast), 1u);
    EXPECT_FALSE(slow.finished());
    gate.open();
    EXPECT_EQ(*slow.join(), 1);
}

TEST(Runtime, TaskSetGivesResultsInFinishingOrder) {
    Runtime runtime;
    TaskSet<int> set(runtime);
    Gate gates[3];
    for (int i = 0; i < 3; ++i) {
        set.spawn([&gates, i] {
            gates[i].wait();
            return i * 10;
        });
    }
    EXPECT_EQ(set.outstanding(), 3u);
    std::vector<std::pair<std::size_t, int>> seen;
    // Opening the gates in the order 2, 0, 1 and taking one result after each fixes the finishing
    // order, so next must give that order with each result paired with its spawn index.
    for (int i : {2, 0, 1}) {
        gates[i].open();
        auto next = set.next();
        ASSERT_TRUE(next.has_value());
        seen.emplace_back(next->first, *next->second);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, int>>{{2, 20}, {0, 0}, {1, 10}}));
    // Once every result has been taken, next returns none instead of blocking.
    EXPECT_FALSE(set.next().has_value());
}

// A stop ends the wait for the next finished task with none, the task still outstanding.
TEST(Runtime, TaskSetWaitGivesUpOnAStop) {
    Runtime runtime;
    TaskSet<int> tasks(runtime);
    std::latch go(1);
    tasks.spawn([&go] {
        go.wait();
        return 7;
    });
    std::stop_source stop;
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
    });
    // The task is held on the latch, so only the stop after 50ms ends this wait, and the task
    // stays outstanding.
    EXPECT_FALSE(tasks.next(stop.get_token()).has_value());
    stopper.join();
    EXPECT_EQ(tasks.outstanding(), 1u);
    go.count_down();
    // A default stop_token can never be stopped, so this call waits until the task finishes.
    auto finished = tasks.next(std::stop_token());
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(*finished->second, 7);
    EXPECT_FALSE(tasks.next(stop.get_token()).has_value()) << "none outstanding";
}

TEST(Runtime, DroppingATaskSetLeavesItsTasksRunning) {
    Runtime runtime;
    Gate gate;
    std::atomic<bool> finished{false};
    {
        TaskSet<void> set(runtime);
        set.spawn([&] {
            gate.wait();
            finished = true;
        });
    }  // does not wait
    EXPECT_FALSE(finished);
    gate.open();
    // Polls for about 2.5 seconds for the task, which outlived its set, to finish.
    for (int i = 0; i < 500 && !finished; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace corvanite
