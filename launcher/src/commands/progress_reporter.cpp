/*
 * Thins the patch engine's progress into "patch-progress" events carrying a smoothed speed. Each
 * report takes the mutex, so calls from several threads are handled one at a time. A new phase
 * resets the timing and the speed. The speed is resampled at most every half second. An event goes
 * out when 80 ms have passed or the phase is complete.
 */
#include "corvanite/launcher/commands/progress_reporter.hpp"

#include <chrono>

namespace corvanite::launcher {

namespace {

constexpr std::chrono::milliseconds emit_interval{80};
constexpr double sample_window_seconds = 0.5;
// Each new rate is blended in: an old speed of 100 and a rate of 200 give 0.7·100 + 0.3·200 = 130.
constexpr double speed_keep = 0.7;
constexpr double speed_take = 0.3;

}  // namespace

ProgressReporter::ProgressReporter(AppHandle app, std::shared_ptr<Clock> clock)
    : app_(std::move(app)), clock_(std::move(clock)), last_emit_(clock_->now()), sample_at_(clock_->now()) {}

void ProgressReporter::report(const Progress& progress) {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = clock_->now();
    if (phase_ != progress.phase) start_phase(progress, now);
    sample_speed(progress, now);
    if (!due(progress, now)) return;
    last_emit_ = now;
    app_.emit("patch-progress", write_progress(progress, speed_));
}

// The first report of a phase is always emitted: its last emit lies a second back.
void ProgressReporter::start_phase(const Progress& progress, Clock::time_point now) {
    last_emit_ = now - std::chrono::seconds(1);
    sample_at_ = now;
    sample_done_ = progress.done;
    speed_ = 0.0;
    phase_ = progress.phase;
}

void ProgressReporter::sample_speed(const Progress& progress, Clock::time_point now) {
    // A clock that goes backwards counts as no time passed, so no sample is taken.
    const double elapsed = now < sample_at_ ? 0.0 : std::chrono::duration<double>(now - sample_at_).count();
    if (elapsed < sample_window_seconds) return;
    // A drop in `done` counts as no gain rather than wrapping the unsigned subtraction. For
    // example, 1,000,000 bytes over 0.5 s gives a rate of 2,000,000 per second.
    const std::uint64_t gained = progress.done > sample_done_ ? progress.done - sample_done_ : 0;
    const double rate = static_cast<double>(gained) / elapsed;
    // A speed of 0 means no sample yet, so the first rate is taken as it is.
    speed_ = speed_ == 0.0 ? rate : speed_keep * speed_ + speed_take * rate;
    sample_at_ = now;
    sample_done_ = progress.done;
}

bool ProgressReporter::due(const Progress& progress, Clock::time_point now) const {
    // A finished phase, or one with a total of 0, is always emitted, so the final count is never
    // dropped by the interval.
    if (progress.done >= progress.total) return true;
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - last_emit_) >= emit_interval;
}

std::shared_ptr<ProgressReporter> new_progress_reporter(AppHandle app, std::shared_ptr<Clock> clock) {
    return std::make_shared<ProgressReporter>(std::move(app), std::move(clock));
}

ProgressFn report_progress(std::shared_ptr<ProgressReporter> reporter) {
    return [reporter = std::move(reporter)](const Progress& progress) { reporter->report(progress); };
}

json::Value write_progress(const Progress& progress, double speed) {
    return json::to_value(ProgressEvent{progress.phase, progress.done, progress.total, speed});
}

}  // namespace corvanite::launcher
