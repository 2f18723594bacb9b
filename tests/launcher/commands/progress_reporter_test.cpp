// The progress reporter on a clock the test moves: which reports become "patch-progress"
// events and with what speed.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "fakes/fake_shell.hpp"
#include "corvanite/launcher/commands/progress_reporter.hpp"

namespace corvanite::launcher {
namespace {

using namespace std::chrono_literals;

// Monotonic time that moves only when the test says so.
class ManualClock final : public Clock {
public:
    // Reads under the same lock that set() writes under.
    time_point now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // Returns at once without waiting, so time moves only when the test calls set().
    bool sleep_for(duration, const std::stop_token&) override { return true; }
    void set(std::chrono::milliseconds since_start) {
        std::lock_guard lock(mutex_);
        // Test times are offsets from a start one hour past the clock's epoch. set(0ms) returns to
        // that start, and a smaller offset than the last makes the clock go back.
        now_ = time_point{} + 1h + since_start;
    }

private:
    std::mutex mutex_;
    time_point now_ = time_point{} + 1h;
};

// One call to the reporter's callback, made `at` after the start.
struct Report {
    std::chrono::milliseconds at;
    Progress progress;
};

// One "patch-progress" event, decoded.
struct Emitted {
    Phase phase;
    std::uint64_t done;
    std::uint64_t total;
    double speed;
};

class ProgressReporterTest : public testing::Test {
protected:
    // Feeds the reports in order, each at its own time, and gives the events that went out.
    std::vector<Emitted> run(const std::vector<Report>& reports) {
        auto host = std::make_shared<fakes::FakeShellHost>();
        launcher::AppHandle app(host, std::make_shared<launcher::StateRegistry>());
        // The clock is shared by every run() in a test, so each run resets it to the start before
        // making its reporter.
        clock_->set(0ms);
        const ProgressFn callback = report_progress(new_progress_reporter(app, clock_));
        for (const Report& r : reports) {
            clock_->set(r.at);
            callback(r.progress);
        }
        std::vector<Emitted> out;
        for (const auto& event : host->events()) {
            EXPECT_EQ(event.name, "patch-progress");
            const json::Object& o = event.payload.as_object();
            EXPECT_EQ(o.size(), 4u);
            // Fields are read by position: phase, done, total, speed. This relies on the key order
            // that PayloadKeysInOrder checks.
            const std::string phase = o.at(0).second.as_string();
            Phase p = Phase::verifying;
            // Maps the name back to its enum value. An unknown name stays verifying, and the
            // EXPECT_EQ below then fails.
            for (Phase candidate : {Phase::verifying, Phase::downloading, Phase::installing, Phase::finalizing})
                if (phase_name(candidate) == phase) p = candidate;
            EXPECT_EQ(phase, phase_name(p));
            out.push_back({p, o.at(1).second.as_number().as_unsigned(), o.at(2).second.as_number().as_unsigned(),
                           o.at(3).second.as_number().to_double()});
        }
        return out;
    }

    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

// Traces one downloading phase through the throttle and the speed estimate.
TEST_F(ProgressReporterTest, WorkedExampleOfOnePhase) {
    const auto events = run({{0ms, {Phase::downloading, 0, 1000}},
                             {30ms, {Phase::downloading, 50, 1000}},
                             {600ms, {Phase::downloading, 600, 1000}},
                             {1200ms, {Phase::downloading, 1500, 2000}}});
    // The 30 ms report is dropped: it comes too soon after the first event.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].done, 0u);
    EXPECT_EQ(events[0].speed, 0.0);
    EXPECT_EQ(events[1].done, 600u);
    // 600 bytes over the 600 ms since the first report is 1000 per second. The first measured rate
    // is taken as is, not smoothed with the starting 0.
    EXPECT_DOUBLE_EQ(events[1].speed, 1000.0);
    EXPECT_EQ(events[2].done, 1500u);
    // The next window adds 900 in 600 ms, a rate of 1500, blended with the old speed at weights
    // 0.7 and 0.3: 700 + 450 = 1150.
    EXPECT_DOUBLE_EQ(events[2].speed, 0.7 * 1000 + 0.3 * 1500);
}

TEST_F(ProgressReporterTest, PayloadKeysInOrder) {
    auto host = std::make_shared<fakes::FakeShellHost>();
    launcher::AppHandle app(host, std::make_shared<launcher::StateRegistry>());
    new_progress_reporter(app, clock_)->report({Phase::finalizing, 0, 1});
    ASSERT_EQ(host->events().size(), 1u);
    // Even the first report goes out at once, and a speed of zero is written as 0.0.
    EXPECT_EQ(host->events()[0].payload_json(), R"({"phase":"finalizing","done":0,"total":1,"speed":0.0})");
}

TEST_F(ProgressReporterTest, ThrottleAndCompletionRules) {
    struct Case {
        const char* name;
        std::vector<Report> reports;
        std::vector<std::uint64_t> emitted_done;
    };
    // In "79 ms", 10 at 79 ms and 30 at 159 ms are each 79 ms after the last event that went out
    // and are dropped, while 20 and 40 are 80 ms after it and go out. In the clock-going-back
    // case, only the completion goes out.
    const std::vector<Case> cases = {
        {"a report reaching its total goes out 1 ms after the last",
         {{0ms, {Phase::installing, 0, 100}}, {1ms, {Phase::installing, 100, 100}}},
         {0, 100}},
        {"a total of 0 always goes out",
         {{0ms, {Phase::verifying, 0, 0}}, {1ms, {Phase::verifying, 0, 0}}, {2ms, {Phase::verifying, 0, 0}}},
         {0, 0, 0}},
        {"finalizing's two reports both go out",
         {{0ms, {Phase::finalizing, 0, 1}}, {0ms, {Phase::finalizing, 1, 1}}},
         {0, 1}},
        {"79 ms is too soon, 80 ms is not",
         {{0ms, {Phase::installing, 0, 100}},
          {79ms, {Phase::installing, 10, 100}},
          {80ms, {Phase::installing, 20, 100}},
          {159ms, {Phase::installing, 30, 100}},
          {160ms, {Phase::installing, 40, 100}}},
         {0, 20, 40}},
        {"a new phase goes out at once, whatever the time since the last event",
         {{0ms, {Phase::verifying, 0, 100}}, {1ms, {Phase::downloading, 0, 100}}, {2ms, {Phase::installing, 5, 100}}},
         {0, 0, 5}},
        {"a clock that went back emits nothing but completions",
         {{500ms, {Phase::installing, 0, 100}},
          {100ms, {Phase::installing, 10, 100}},
          {100ms, {Phase::installing, 100, 100}}},
         {0, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint64_t> done;
        for (const Emitted& e : run(c.reports)) done.push_back(e.done);
        EXPECT_EQ(done, c.emitted_done);
    }
}

TEST_F(ProgressReporterTest, SpeedRules) {
    struct Case {
        const char* name;
        std::vector<Report> reports;
        std::vector<double> speeds;  // of the events that went out
    };
    // In "windows shorter", 499 ms is too short for a measurement, so the speed stays 0. At 600
    // ms, 600 bytes over 600 ms gives 1000. At 1000 ms the window is only 400 ms, so 1000 is kept.
    const std::vector<Case> cases = {
        {"done going backwards is a rate of 0, not a wrapped one",
         {{0ms, {Phase::downloading, 500, 1000}}, {500ms, {Phase::downloading, 100, 1000}}},
         {0.0, 0.0}},
        {"backwards after a measured speed smooths towards 0",
         {{0ms, {Phase::downloading, 0, 10000}},
          {500ms, {Phase::downloading, 1000, 10000}},
          {1000ms, {Phase::downloading, 900, 10000}}},
         {0.0, 2000.0, 0.7 * 2000.0}},
        {"windows shorter than half a second keep the speed",
         {{0ms, {Phase::downloading, 0, 10000}},
          {499ms, {Phase::downloading, 499, 10000}},
          {600ms, {Phase::downloading, 600, 10000}},
          {1000ms, {Phase::downloading, 900, 10000}}},
         {0.0, 0.0, 1000.0, 1000.0}},
        {"a new phase starts again from 0",
         {{0ms, {Phase::downloading, 0, 10000}},
          {500ms, {Phase::downloading, 500, 10000}},
          {600ms, {Phase::installing, 0, 10000}},
          {1100ms, {Phase::installing, 2000, 10000}}},
         {0.0, 1000.0, 0.0, 4000.0}},
        {"a clock that went back counts as no time",
         {{1000ms, {Phase::downloading, 0, 100}}, {0ms, {Phase::downloading, 100, 100}}},
         {0.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto events = run(c.reports);
        // Compares the speeds index by index only after checking that the same number of events
        // went out.
        ASSERT_EQ(events.size(), c.speeds.size());
        for (std::size_t i = 0; i < events.size(); ++i) EXPECT_DOUBLE_EQ(events[i].speed, c.speeds[i]) << i;
    }
}

}  // namespace
}  // namespace corvanite::launcher
