/*
 * Stands in for the launcher's shell host in command tests. Each override stores what a command
 * asked of it (events, window operations, the exit code, restarts, folder-pick requests) in fields
 * guarded by one mutex, then notifies one condition variable. Tests read copies through the
 * getters, or block in a wait method until the recorded state matches, with a timeout that
 * defaults to twenty seconds. Folder picks get whatever answer was stored last. AnswerBox does the
 * same for a command's responder answers, in a state shared with the responder's closure.
 */
#pragma once
// A shell host for tests of the launcher's commands: records events, window operations and
// exit requests, and answers folder picks from a script. Thread-safe; waits are bounded.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvanite/json/value.hpp"
#include "corvanite/launcher/shell_host.hpp"

namespace corvanite::fakes {

struct RecordedEvent {
    std::string name;
    json::Value payload;
    std::string payload_json() const { return json::to_text(payload); }
};

class FakeShellHost final : public launcher::ShellHost {
public:
    explicit FakeShellHost(context::AppContext context = {}) : context_(std::move(context)) {}

    const context::AppContext& context() const override { return context_; }
    bool has_window(std::string_view label) const override { return label == "main"; }
    bool window_op(std::string_view label, launcher::WindowOp op) override {
        // Any label other than main gets false and is not recorded, so window_ops only ever lists
        // operations on main.
        if (label != "main") return false;
        std::lock_guard lock(mutex_);
        window_ops_.push_back(op);
        changed_.notify_all();
        return true;
    }
    void emit(const std::string& event, const json::Value& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({event, payload});
        // The hook runs while mutex_ is held, so it must not call this host's locking methods,
        // which would lock the same mutex again.
        if (on_emit_) on_emit_(events_.back());
        changed_.notify_all();
    }
    void exit(int code) override {
        std::lock_guard lock(mutex_);
        // A later call overwrites the earlier code, and nothing here ends the process.
        exit_code_ = code;
        changed_.notify_all();
    }
    // Recorded only; the test process goes on.
    void restart() override {
        std::lock_guard lock(mutex_);
        ++restarts_;
        changed_.notify_all();
    }
    Result<std::optional<std::filesystem::path>> pick_folder(const launcher::FolderPickRequest& request) override {
        std::lock_guard lock(mutex_);
        pick_requests_.push_back(request);
        // A copy of the stored answer goes back, and the same answer serves every later pick until
        // set_pick_answer replaces it.
        return pick_answer_;
    }
    bool has_self_update() const override { return true; }

    // Called under the host's lock for every event as it is emitted.
    void on_emit(std::function<void(const RecordedEvent&)> hook) {
        std::lock_guard lock(mutex_);
        on_emit_ = std::move(hook);
    }
    void set_pick_answer(Result<std::optional<std::filesystem::path>> answer) {
        std::lock_guard lock(mutex_);
        pick_answer_ = std::move(answer);
    }

    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<launcher::WindowOp> window_ops() const {
        std::lock_guard lock(mutex_);
        return window_ops_;
    }
    std::optional<int> exit_code() const {
        std::lock_guard lock(mutex_);
        return exit_code_;
    }
    int restart_count() const {
        std::lock_guard lock(mutex_);
        return restarts_;
    }
    std::vector<launcher::FolderPickRequest> pick_requests() const {
        std::lock_guard lock(mutex_);
        return pick_requests_;
    }

    // Waits until an event named `name` has been emitted `count` times; false on timeout.
    bool wait_for_event(const std::string& name, std::size_t count = 1,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        std::unique_lock lock(mutex_);
        // The predicate is checked again after each notify and counts every matching event,
        // including those emitted before the wait began. For example, a count of 2 returns true
        // once the second event of that name is recorded.
        return changed_.wait_for(lock, timeout, [&] {
            std::size_t seen = 0;
            for (const auto& e : events_) seen += e.name == name ? 1 : 0;
            return seen >= count;
        });
    }
    // Waits until `op` has been asked of the window `main`; false on timeout.
    bool wait_for_window_op(launcher::WindowOp op, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            // Any operation recorded earlier also matches, not only one asked for after the wait
            // began.
            for (auto seen : window_ops_) {
                if (seen == op) return true;
            }
            return false;
        });
    }
    // Waits until `predicate` holds over the events (called under the host's lock); false on timeout.
    bool wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& predicate,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return predicate(events_); });
    }

private:
    context::AppContext context_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
    std::vector<launcher::WindowOp> window_ops_;
    std::optional<int> exit_code_;
    int restarts_ = 0;
    std::vector<launcher::FolderPickRequest> pick_requests_;
    // By default a pick succeeds with an empty optional, that is, with no path.
    Result<std::optional<std::filesystem::path>> pick_answer_{std::optional<std::filesystem::path>{}};
    std::function<void(const RecordedEvent&)> on_emit_;
};

// The answer a command gave through its responder, waited for with a bound.
class AnswerBox {
public:
    launcher::Responder responder() {
        // The closure holds its own shared_ptr to the state, so the responder can still store an
        // answer after this box is destroyed.
        auto self = state_;
        return launcher::Responder([self](launcher::Responder::Answer answer) {
            std::lock_guard lock(self->mutex);
            self->answers.push_back(std::move(answer));
            self->cv.notify_all();
        });
    }
    std::optional<launcher::Responder::Answer> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(state_->mutex);
        if (!state_->cv.wait_for(lock, timeout, [&] { return !state_->answers.empty(); })) return std::nullopt;
        // Only the first answer is returned; answers after it show up only in count().
        return state_->answers.front();
    }
    std::size_t count() const {
        std::lock_guard lock(state_->mutex);
        return state_->answers.size();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<launcher::Responder::Answer> answers;
    };
    // Created with the box, so every responder from one box writes into the same list.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace corvanite::fakes
