/*
 * Implements the parts of the shell API that any thread may use. StateRegistry keeps one shared
 * value per type under a mutex. AppHandle answers from the host and the application context.
 * Responder gives each page call at most one answer, however many copies of it made with twin
 * exist.
 */
#include "corvanite/platform/shell_api.hpp"

#include <atomic>

#include "corvanite/json/writer.hpp"
#include "corvanite/platform/known_folders.hpp"

namespace corvanite::platform {

void StateRegistry::put(std::type_index type, std::shared_ptr<void> value) {
    std::lock_guard lock(mutex_);
    // Replaces any earlier value stored for the same type.
    values_[type] = std::move(value);
}

std::shared_ptr<void> StateRegistry::get(std::type_index type) const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(type);
    // Null when nothing was stored for the type.
    return it == values_.end() ? nullptr : it->second;
}

Result<std::filesystem::path> AppHandle::app_data_dir() const {
    return app_data_folder(FolderEnvironment::from_process(), identifier());
}

Result<context::UpdaterSettings> AppHandle::updater_settings() const {
    if (!host_->has_self_update()) return Error::message("the self-update facility was not added to the shell");
    return context().facilities.updater;
}

std::optional<WindowHandle> AppHandle::window(std::string_view label) const {
    if (!host_->has_window(label)) return std::nullopt;
    return WindowHandle(host_, std::string(label));
}

struct Responder::Call {
    Sink sink;
    // Shared by all twins; exchange makes the first reply or reject win, even across threads.
    std::atomic<bool> answered{false};
};

Responder::Responder(Sink sink) : call_(std::make_shared<Call>()) { call_->sink = std::move(sink); }

void Responder::reply(const json::Value& value) {
    // A responder with no call does nothing.
    if (!call_ || call_->answered.exchange(true)) return;
    call_->sink(Answer{true, json::to_text(value)});
}

void Responder::reject(std::string_view message) {
    if (!call_ || call_->answered.exchange(true)) return;
    std::string text;
    // The message is encoded as a quoted JSON string, so the sink always receives JSON text.
    json::append_string(text, message);
    call_->sink(Answer{false, std::move(text)});
}

Responder Responder::twin() const {
    Responder r;
    r.call_ = call_;
    return r;
}

bool Responder::answered() const { return call_ && call_->answered.load(); }

}  // namespace corvanite::platform
