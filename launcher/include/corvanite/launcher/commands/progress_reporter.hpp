#pragma once
// Turns the patch engine's frequent progress calls into a throttled stream of
// "patch-progress" events with a smoothed speed.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "corvanite/json/record.hpp"
#include "corvanite/json/value.hpp"
#include "corvanite/launcher/shell_host.hpp"
#include "corvanite/patch/plan.hpp"
#include "corvanite/runtime/runtime.hpp"

namespace corvanite::launcher {

// One per patch run, shared by the task, the planning job and apply_patch.
class ProgressReporter {
public:
    ProgressReporter(AppHandle app, std::shared_ptr<Clock> clock);

    // Callable from any thread. Holds the reporter's lock while it emits, so events leave in
    // the order the reports were taken; takes no other lock of the launcher.
    void report(const Progress& progress);

private:
    void start_phase(const Progress& progress, Clock::time_point now);
    void sample_speed(const Progress& progress, Clock::time_point now);
    bool due(const Progress& progress, Clock::time_point now) const;

    const AppHandle app_;
    const std::shared_ptr<Clock> clock_;
    std::mutex mutex_;
    Clock::time_point last_emit_;
    Clock::time_point sample_at_;
    std::uint64_t sample_done_ = 0;
    double speed_ = 0.0;
    std::optional<Phase> phase_;
};

// A reporter with no phase yet; the clock is the monotonic time it reads.
std::shared_ptr<ProgressReporter> new_progress_reporter(AppHandle app, std::shared_ptr<Clock> clock);

// The progress callback handed to plan_patch and apply_patch; it shares the reporter.
ProgressFn report_progress(std::shared_ptr<ProgressReporter> reporter);

// The "patch-progress" payload.
struct ProgressEvent {
    Phase phase = Phase::verifying;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    double speed = 0.0;  // bytes a second, smoothed
};

inline auto json_record(json::Tag<ProgressEvent>) {
    using namespace corvanite::json;
    return record<ProgressEvent>("ProgressEvent", field("phase", &ProgressEvent::phase),
                                 field("done", &ProgressEvent::done), field("total", &ProgressEvent::total),
                                 field("speed", &ProgressEvent::speed));
}

json::Value write_progress(const Progress& progress, double speed);

}  // namespace corvanite::launcher
