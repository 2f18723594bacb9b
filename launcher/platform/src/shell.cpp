/*
 * Runs the launcher as a GTK application. ShellBuilder gathers the options, and GtkShellHost
 * registers the application id. A later start sends its command line to the running instance over
 * the session bus and exits; the first start runs the main loop. On activate the host creates one
 * WebWindow per configured window and runs the setup hook. Each page call then goes either to a
 * built-in shell command, after a grant check, or to the program's dispatcher, and is answered
 * through a Responder that settles it on the main thread. Work asked for from other threads is
 * posted to the main loop with a weak pointer to the host. Only the list of open labels is shared
 * across threads, under a mutex. After the loop ends, run ends the process with the exit code or
 * replaces it for a restart.
 */
#include "corvanite/platform/shell.hpp"

#include <gtk/gtk.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>

#include "asset_scheme.hpp"
#include "automation.hpp"
#include "corvanite/c_handle.hpp"
#include "corvanite/context/grant.hpp"
#include "corvanite/process/failure_exit.hpp"
#include "main_thread.hpp"
#include "shell_scripts.hpp"
#include "web_window.hpp"

namespace corvanite::platform {
namespace {

// Starts the program again in this process, with `args` (program path first).
[[noreturn]] void replace_process(const std::vector<std::string>& args) {
    // execv wants mutable char pointers and a terminating null; the pointers borrow from `args`,
    // which outlives the call because execv either replaces the image or returns here.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    // errno is read at once, since building the message below may allocate and overwrite it.
    const int err = errno;
    exit_with_failure(std::string("Failed to restart: ") + std::strerror(err));
}

// A later start hands its command line and working folder to the running launcher through this
// action of the application, exported on the session bus: GLib never reads that command line, so
// no argument of it (such as --gapplication-service) is taken for one of GLib's own options.
constexpr const char* second_start_action = "second-start";

// The arguments go as an array of byte strings and the folder as a byte string, matching the
// "(aayay)" type the primary declares. Byte strings carry paths that are not valid UTF-8
// unchanged.
void hand_over_to_running_instance(GApplication* app, const std::vector<std::string>& args) {
    // The ^aay format reads a null-terminated array, so the terminator is required.
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    g_autofree gchar* cwd = g_get_current_dir();
    // On a remote instance GLib forwards the activation to the primary instance over the bus
    // instead of running it here.
    g_action_group_activate_action(G_ACTION_GROUP(app), second_start_action,
                                   g_variant_new("(^aay^ay)", argv.data(), cwd));
    // The request is sent without waiting for an answer: it must be on the bus before the exit.
    if (GDBusConnection* bus = g_application_get_dbus_connection(app))
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

// The GTK implementation behind the application and window handles.
class GtkShellHost final : public launcher::ShellHost, public std::enable_shared_from_this<GtkShellHost> {
public:
    // The state registry is made once here and shared by every AppHandle that app_handle creates,
    // so state stored by the setup hook is seen by later dispatcher calls.
    GtkShellHost(context::AppContext context, ShellOptions options, std::vector<std::string> scripts)
        : context_(std::move(context)),
          options_(std::move(options)),
          scripts_(std::move(scripts)),
          state_(std::make_shared<launcher::StateRegistry>()) {}

    Error run();

    const context::AppContext& context() const override { return context_; }
    bool has_window(std::string_view label) const override;
    bool window_op(std::string_view label, launcher::WindowOp op) override;
    void emit(const std::string& event, const json::Value& payload) override;
    void exit(int code) override;
    void restart() override;
    Result<std::optional<std::filesystem::path>> pick_folder(const launcher::FolderPickRequest& request) override;
    bool has_self_update() const override { return options_.self_update; }

private:
    static void on_startup(GApplication*, gpointer self);
    static void on_activate(GApplication*, gpointer self);
    static void on_second_start(GSimpleAction*, GVariant* parameter, gpointer self);
    void add_second_start_action();
    void start_windows_and_setup();
    void on_page_call(WebWindow& window, PageCall call);
    void run_shell_command(WebWindow& window, const std::string& command, launcher::Responder responder);
    launcher::Responder responder_for(const WebWindow& window, double id);
    WebWindow* find_window(std::string_view label);
    // shared_from_this requires the host to be owned by a shared_ptr, as ShellBuilder::run does.
    launcher::AppHandle app_handle() { return launcher::AppHandle(shared_from_this(), state_); }
    GApplication* application() const { return G_APPLICATION(app_.get()); }

    const context::AppContext context_;
    const ShellOptions options_;
    const std::vector<std::string> scripts_;
    std::shared_ptr<launcher::StateRegistry> state_;
    // Owns the application; resetting it drops the registration of the id before a restart.
    CHandle<GtkApplication, g_object_unref> app_;
    // Makes the window creation and the setup hook run once even if activate is emitted again.
    bool started_ = false;
    // Set by exit on the main thread and passed to std::exit once the main loop has returned.
    int exit_code_ = 0;
    bool ending_ = false;                              // an exit or restart was asked for (main thread only)
    bool restarting_ = false;                          // ... and it was the restart
    std::unique_ptr<AutomationControl> automation_;    // test builds started with --automation
    std::vector<std::unique_ptr<WebWindow>> windows_;  // main thread only
    mutable std::mutex labels_mutex_;
    // Mirrors the labels of windows GTK has not destroyed yet, so has_window can answer from any
    // thread without touching windows_.
    std::vector<std::string> open_labels_;  // readable from any thread
};

Error GtkShellHost::run() {
    // Unlike gtk_init, this returns false instead of aborting when no display can be opened.
    if (!gtk_init_check(nullptr, nullptr)) return Error::message("cannot open the display");
    // NON_UNIQUE lets several launchers run side by side; with the default flags, a start while
    // another holds the id registers as remote.
    const auto flags = options_.single_instance ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
    app_.reset(gtk_application_new(context_.identity.identifier.c_str(), flags));
    // Connected before registering, because registering the primary instance emits startup.
    g_signal_connect(application(), "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(application(), "activate", G_CALLBACK(on_activate), this);
    // Added before registering, so the primary instance has the action from the moment it
    // registers.
    if (options_.single_instance) add_second_start_action();
    g_autoptr(GError) error = nullptr;
    if (!g_application_register(application(), nullptr, &error)) {
        return Error::message(std::string("the application could not register: ") + error->message);
    }
    // Known only while registered: a second start hands over to the running launcher and ends.
    if (g_application_get_is_remote(application())) {
        hand_over_to_running_instance(application(), options_.args);
        std::fflush(nullptr);
        std::exit(0);
    }
    // The program's arguments are its own: GLib gets the program name alone.
    char* argv[] = {const_cast<char*>(options_.args.empty() ? "" : options_.args.front().c_str()), nullptr};
    // Returns only after g_application_quit; startup and activate run inside this call.
    g_application_run(application(), 1, argv);
    std::fflush(nullptr);
    // Set only by restart, on the main thread.
    if (restarting_) {
        // Gives up the application id before the new image registers it again.
        app_.reset();
        replace_process(options_.args);
    }
    // The code is 0 unless exit set another.
    std::exit(exit_code_);
}

// The page scheme is registered at startup, before activate creates any window that loads a page.
void GtkShellHost::on_startup(GApplication*, gpointer self) {
    register_page_scheme(static_cast<GtkShellHost*>(self)->context_.assets,
                         static_cast<GtkShellHost*>(self)->context_.content_security_policy);
}

void GtkShellHost::on_activate(GApplication*, gpointer self) {
    static_cast<GtkShellHost*>(self)->start_windows_and_setup();
}

void GtkShellHost::add_second_start_action() {
    // The parameter type is the tuple that hand_over_to_running_instance sends.
    g_autoptr(GSimpleAction) action = g_simple_action_new(second_start_action, G_VARIANT_TYPE("(aayay)"));
    g_signal_connect(action, "activate", G_CALLBACK(on_second_start), this);
    g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(action));
}

void GtkShellHost::on_second_start(GSimpleAction*, GVariant* parameter, gpointer self) {
    auto& host = *static_cast<GtkShellHost*>(self);
    // Without a callback, a handed-over start is ignored and the running instance stays as it is.
    if (!host.options_.second_start || parameter == nullptr) return;
    g_auto(GStrv) argv = nullptr;
    g_autofree gchar* cwd = nullptr;
    // ^aay yields a null-terminated string vector and ^ay a string; g_auto and g_autofree free
    // both on return.
    g_variant_get(parameter, "(^aay^ay)", &argv, &cwd);
    std::vector<std::string> args;
    for (gchar** a = argv; a != nullptr && *a != nullptr; ++a) args.emplace_back(*a);
    // A missing folder becomes an empty path.
    const std::filesystem::path folder = cwd != nullptr ? std::filesystem::path(cwd) : std::filesystem::path();
    host.options_.second_start(host.app_handle(), std::move(args), folder);
}

void GtkShellHost::start_windows_and_setup() {
    if (started_) return;
    started_ = true;
    // The control looks up the main window lazily through the lambda, since the windows are
    // created below, after it.
    if (automation_requested(options_.args)) {
        automation_ = std::make_unique<AutomationControl>(context_.identity, context_.package.version, [this] {
            WebWindow* w = find_window("main");
            return w != nullptr ? w->web_view() : nullptr;
        });
    }
    for (const context::WindowConfig& config : context_.windows) {
        // One window per configuration entry, in configuration order.
        windows_.push_back(std::make_unique<WebWindow>(
            app_.get(), config, context_, scripts_,
            [this](WebWindow& w, PageCall call) { on_page_call(w, std::move(call)); },
            [this](WebWindow& w) {
                // Runs when GTK destroys the window: has_window turns false, while windows_ keeps
                // the object and find_window skips it through open().
                std::lock_guard lock(labels_mutex_);
                std::erase(open_labels_, w.label());
            }));
        std::lock_guard lock(labels_mutex_);
        open_labels_.push_back(config.label);
    }
    // Page calls wait in the main loop's queue until the hook has returned.
    if (options_.setup) {
        // Runs on the main thread inside activate; if the hook fails, exit_with_failure ends the
        // process before any window is used.
        Result<void> r = options_.setup(app_handle());
        if (!r) exit_with_failure("Failed to setup app: " + r.error().text());
    }
}

launcher::Responder GtkShellHost::responder_for(const WebWindow& window, double id) {
    // The answer may arrive on any thread. It is posted to the main loop, and the window is looked
    // up again by label there, so an answer after the host is gone or the window has closed is
    // dropped.
    return launcher::Responder(
        [weak = weak_from_this(), label = window.label(), id](launcher::Responder::Answer answer) {
            run_on_main([weak, label, id, answer = std::move(answer)] {
                const auto host = weak.lock();
                if (WebWindow* w = host ? host->find_window(label) : nullptr) w->settle(id, answer.ok, answer.json);
            });
        });
}

void GtkShellHost::on_page_call(WebWindow& window, PageCall call) {
    launcher::Responder responder = responder_for(window, call.id);
    // A call without arguments fails here and is rejected like one whose arguments are not JSON.
    auto args = call.args_json ? json::parse(*call.args_json) : Error::message("no arguments");
    if (!args) {
        responder.reject("the arguments of command " + call.command + " are not JSON");
        return;
    }
    if (context::is_shell_command(call.command)) {
        // A shell command needs a grant matching this window's label and whether it shows the
        // launcher's own page.
        if (!context::grant_admits(context_.grants, call.command, window.label(), window.shows_own_page())) {
            responder.reject("shell command " + call.command + " is not granted to window " + window.label());
            return;
        }
        run_shell_command(window, call.command, std::move(responder));
        return;
    }
    // The program's commands act for the player (files, game, account): only its own page may call them.
    if (!window.shows_own_page()) {
        responder.reject("command " + call.command + " is not available to this page");
        return;
    }
    // The twin shares the call with the responder the dispatcher receives. If the dispatcher
    // declines, the reject goes through the twin, and it does nothing if the dispatcher already
    // answered.
    launcher::Responder watch = responder.twin();
    const bool handled =
        options_.dispatcher &&
        options_.dispatcher(call.command, std::move(*args), launcher::WindowHandle(shared_from_this(), window.label()),
                            app_handle(), std::move(responder));
    if (!handled) watch.reject("Command " + call.command + " not found");
}

void GtkShellHost::run_shell_command(WebWindow& window, const std::string& command, launcher::Responder responder) {
    // Only these two shell commands are carried out here; any other is rejected even when granted.
    if (command == "plugin:window|start_dragging") {
        // Succeeds only while a button press recorded by the window is still held.
        Result<void> r = window.start_dragging();
        if (r)
            responder.reply(nullptr);
        else
            responder.reject(r.error().text());
    } else if (command == "plugin:window|toggle_maximize") {
        window.toggle_maximize();
        responder.reply(nullptr);
    } else {
        responder.reject("shell command " + command + " is not available");
    }
}

// Main thread only; windows already destroyed by GTK are skipped.
WebWindow* GtkShellHost::find_window(std::string_view label) {
    for (auto& w : windows_) {
        if (w->label() == label && w->open()) return w.get();
    }
    return nullptr;
}

bool GtkShellHost::has_window(std::string_view label) const {
    std::lock_guard lock(labels_mutex_);
    // The answer can be stale by the time posted work runs, which is why that work looks the
    // window up again.
    return std::find(open_labels_.begin(), open_labels_.end(), label) != open_labels_.end();
}

bool GtkShellHost::window_op(std::string_view label, launcher::WindowOp op) {
    // True means the window was open at the time of the call; the operation itself runs later on
    // the main thread.
    if (!has_window(label)) return false;
    run_on_main([weak = weak_from_this(), label = std::string(label), op] {
        const auto host = weak.lock();
        WebWindow* w = host ? host->find_window(label) : nullptr;
        if (w == nullptr) return;
        switch (op) {
            case launcher::WindowOp::show: w->show(); break;
            case launcher::WindowOp::focus: w->focus(); break;
            case launcher::WindowOp::minimize: w->minimize(); break;
            case launcher::WindowOp::unminimize: w->unminimize(); break;
        }
    });
    return true;
}

void GtkShellHost::emit(const std::string& event, const json::Value& payload) {
    // The payload is turned into text once, on the calling thread, and the same text reaches every
    // open window.
    run_on_main([weak = weak_from_this(), event, text = json::to_text(payload)] {
        const auto host = weak.lock();
        if (!host) return;
        for (auto& w : host->windows_) {
            if (w->open()) w->deliver(event, text);
        }
    });
}

// Quitting makes g_application_run return, and run then exits with the stored code.
void GtkShellHost::exit(int code) {
    run_on_main([weak = weak_from_this(), code] {
        if (const auto host = weak.lock()) {
            host->exit_code_ = code;
            host->ending_ = true;
            g_application_quit(host->application());
        }
    });
}

void GtkShellHost::restart() {
    run_on_main([weak = weak_from_this()] {
        const auto host = weak.lock();
        // Ignored once any exit or restart is pending.
        if (!host || host->ending_) return;
        host->ending_ = true;
        host->restarting_ = true;
        g_application_quit(host->application());
    });
    // On the main thread it returns so the posted work can run; any other thread blocks here until
    // the process ends or is replaced.
    if (on_main_thread()) return;
    // The main loop ends the process or replaces it; this thread only waits for that.
    for (;;) ::pause();
}

// Allocated on the heap and handed through the signal's user data; on_folder_chosen takes it back
// and deletes it.
struct FolderPick {
    std::promise<std::optional<std::filesystem::path>> result;
};

// The folder the dialog's answer names, if any; the dialog is dropped here, its last use.
std::optional<std::filesystem::path> folder_chosen(GtkNativeDialog* dialog, gint response) {
    // Takes over the reference from gtk_file_chooser_native_new, releasing it on every return
    // path.
    g_autoptr(GtkNativeDialog) owned = dialog;
    if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
    g_autofree gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (name == nullptr) return std::nullopt;
    return std::filesystem::path(name);
}

void on_folder_chosen(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Retakes ownership of the pick released in pick_folder and fulfils its promise, which wakes
    // the waiting thread.
    std::unique_ptr<FolderPick> pick(static_cast<FolderPick*>(data));
    pick->result.set_value(folder_chosen(dialog, response));
}

Result<std::optional<std::filesystem::path>> GtkShellHost::pick_folder(const launcher::FolderPickRequest& request) {
    if (!options_.dialogs) return Error::message("the dialog facility was not added to the shell");
    // The dialog needs the main loop running while the pick waits.
    if (on_main_thread()) return Error::message("the folder picker cannot wait on the main thread");
    auto pick = std::make_unique<FolderPick>();
    auto future = pick->result.get_future();
    // From here the pick belongs to the dialog's response handler.
    run_on_main([weak = weak_from_this(), request, pick = pick.release()] {
        const auto host = weak.lock();
        // The dialog is parented to the main window while that window is open, and shown without a
        // parent otherwise.
        WebWindow* parent_window = host ? host->find_window("main") : nullptr;
        GtkWindow* parent = parent_window ? parent_window->gtk_window() : nullptr;
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), true);
        if (request.start_folder) {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), request.start_folder->c_str());
        }
        g_signal_connect(dialog, "response", G_CALLBACK(on_folder_chosen), pick);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
    // Blocks the calling thread until the dialog answers.
    return future.get();
}

Result<std::vector<std::string>> injected_scripts() {
    const context::AssetTable scripts = embedded::shell_scripts();
    std::vector<std::string> out;
    // A missing or unreadable script fails the whole list through CV_TRY_ASSIGN.
    for (const char* key : {"/bridge.js", "/drag_region.js"}) {  // the bridge first: the drag script uses it
        CV_TRY_ASSIGN(std::string text, scripts.read(key));
        out.push_back(std::move(text));
    }
    return out;
}

}  // namespace

// The arguments include the program path first, which run and replace_process both rely on.
ShellBuilder::ShellBuilder(std::vector<std::string> args) { options_.args = std::move(args); }

ShellBuilder& ShellBuilder::single_instance(launcher::SecondStartCallback callback) {
    options_.single_instance = true;
    // Without a callback, single-instance still holds, but second starts are ignored.
    options_.second_start = std::move(callback);
    return *this;
}

ShellBuilder& ShellBuilder::dialogs() {
    options_.dialogs = true;
    return *this;
}

ShellBuilder& ShellBuilder::self_update() {
    options_.self_update = true;
    return *this;
}

ShellBuilder& ShellBuilder::dispatcher(launcher::Dispatcher dispatcher) {
    options_.dispatcher = std::move(dispatcher);
    return *this;
}

ShellBuilder& ShellBuilder::setup(launcher::SetupHook hook) {
    options_.setup = std::move(hook);
    return *this;
}

Error ShellBuilder::run(context::AppContext context) {
    auto scripts = injected_scripts();
    // Without both embedded scripts the shell does not start.
    if (!scripts) return scripts.error().context("the shell's scripts are damaged");
    // Made shared because the host hands out shared_from_this and weak_from_this; the options are
    // moved out, so the builder serves one run.
    auto host = std::make_shared<GtkShellHost>(std::move(context), std::move(options_), std::move(*scripts));
    return host->run();
}

}  // namespace corvanite::platform
