#pragma once
// What the application sees of the running shell: the application handle, the window handles
// and the signatures of what it hands the shell (the command dispatcher, the setup hook, the
// second start's callback). The platform's web-view shell implements `ShellHost`; tests may
// provide another.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "corvanite/context/app_context.hpp"
#include "corvanite/json/value.hpp"
#include "corvanite/launcher/responder.hpp"
#include "corvanite/result.hpp"

namespace corvanite::launcher {

enum class WindowOp { show, focus, minimize, unminimize };

struct FolderPickRequest {
    std::string title;
    std::optional<std::filesystem::path> start_folder;
};

// The running shell behind the handles. Every operation may be called from any thread;
// the implementation does its GTK work on the main thread.
class ShellHost {
public:
    virtual ~ShellHost() = default;
    virtual const context::AppContext& context() const = 0;
    virtual bool has_window(std::string_view label) const = 0;
    // Queues the operation on the window's thread; false when no such window exists.
    virtual bool window_op(std::string_view label, WindowOp op) = 0;
    // Delivers `payload` to every listener of `event` in every web view.
    virtual void emit(const std::string& event, const json::Value& payload) = 0;
    // Asks the application to end with `code`.
    virtual void exit(int code) = 0;
    // Asks the application to end and start again with the same command line. An end asked for
    // earlier wins. Off the main thread it returns only where the host cannot end the process.
    virtual void restart() = 0;
    // Blocks the calling (non-main) thread while the dialog runs; nullopt = closed without choosing.
    virtual Result<std::optional<std::filesystem::path>> pick_folder(const FolderPickRequest& request) = 0;
    virtual bool has_self_update() const = 0;
};

// Application state registered with the shell, found again by its type.
class StateRegistry {
public:
    void put(std::type_index type, std::shared_ptr<void> value);
    std::shared_ptr<void> get(std::type_index type) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

class WindowHandle;

// A copyable handle to the running application; safe to hand to other threads.
class AppHandle {
public:
    AppHandle(std::shared_ptr<ShellHost> host, std::shared_ptr<StateRegistry> state)
        : host_(std::move(host)), state_(std::move(state)) {}

    const context::AppContext& context() const { return host_->context(); }
    const std::string& version() const { return context().identity.version; }
    const std::string& identifier() const { return context().identity.identifier; }
    // The self-update facility's settings; an error when that facility was not added.
    Result<context::UpdaterSettings> updater_settings() const;

    std::optional<WindowHandle> window(std::string_view label) const;
    void emit(const std::string& event, const json::Value& payload) const { host_->emit(event, payload); }
    void exit(int code) const { host_->exit(code); }
    void restart() const { host_->restart(); }
    Result<std::optional<std::filesystem::path>> pick_folder(const FolderPickRequest& request) const {
        return host_->pick_folder(request);
    }

    template <class T>
    void manage(std::shared_ptr<T> value) const {
        state_->put(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
    }
    // The registered value of type T, or nullptr.
    template <class T>
    std::shared_ptr<T> state() const {
        return std::static_pointer_cast<T>(state_->get(std::type_index(typeid(T))));
    }

private:
    std::shared_ptr<ShellHost> host_;
    std::shared_ptr<StateRegistry> state_;
};

// A copyable handle to one window by its label.
class WindowHandle {
public:
    WindowHandle(std::shared_ptr<ShellHost> host, std::string label)
        : host_(std::move(host)), label_(std::move(label)) {}

    const std::string& label() const { return label_; }
    // Each returns false when the window no longer exists; the change itself happens on
    // the main thread and its failure is not reported.
    bool show() const { return host_->window_op(label_, WindowOp::show); }
    bool focus() const { return host_->window_op(label_, WindowOp::focus); }
    bool minimize() const { return host_->window_op(label_, WindowOp::minimize); }
    bool unminimize() const { return host_->window_op(label_, WindowOp::unminimize); }

private:
    std::shared_ptr<ShellHost> host_;
    std::string label_;
};

// The program's command handler: called on the main thread for every page call that is not
// one of the shell's own commands. Returns whether it knows the name; for an unknown name it
// leaves the responder unanswered and the shell rejects the call with "Command {} not found".
using Dispatcher =
    std::function<bool(std::string command, json::Value args, WindowHandle window, AppHandle app, Responder responder)>;

// Called once on the main thread after the hidden main window exists and before any page
// call is delivered. An error ends the program.
using SetupHook = std::function<Result<void>(AppHandle app)>;

// Called on the main thread of the running launcher when the launcher is started again.
using SecondStartCallback =
    std::function<void(AppHandle app, std::vector<std::string> args, std::filesystem::path working_folder)>;

}  // namespace corvanite::launcher
