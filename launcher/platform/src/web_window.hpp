#pragma once
// One window of the shell: a GTK window holding a WebKit web view, the page bridge's native
// end and the window operations. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <string>

#include "corvanite/context/app_context.hpp"
#include "corvanite/result.hpp"

namespace corvanite::platform {

// One call as the page's bridge posted it.
struct PageCall {
    double id;
    std::string command;
    std::optional<std::string> args_json;  // the arguments' JSON text; nullopt when the message carried none
};

class WebWindow {
public:
    using CallHandler = std::function<void(WebWindow&, PageCall)>;
    using ClosedHandler = std::function<void(WebWindow&)>;

    // Creates the window hidden unless `config.visible`; the page loads at once.
    WebWindow(GtkApplication* app, const context::WindowConfig& config, const context::AppContext& context,
              const std::vector<std::string>& injected_scripts, CallHandler on_call, ClosedHandler on_closed);
    ~WebWindow();
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    const std::string& label() const { return config_.label; }
    bool open() const { return window_ != nullptr; }
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }
    // True while the web view shows a document of the embedded page.
    bool shows_own_page() const;

    void show();
    void focus();
    void minimize();
    void unminimize();
    // Starts moving the window with the pointer button that is held on it.
    Result<void> start_dragging();
    // Maximizes or restores a resizable window; nothing happens on a fixed-size one.
    void toggle_maximize();

    // Resolves (ok) or rejects the page's pending call `id` with the value of `json`.
    void settle(double id, bool ok, const std::string& json);
    // Calls the page's listeners of `event` with {payload}.
    void deliver(const std::string& event, const std::string& payload_json);

private:
    struct HeldPress {
        bool held = false;
        guint button = 0;
        double x_root = 0, y_root = 0;
        guint32 time = 0;
    };

    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static void on_realize(GtkWidget* widget, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    void evaluate(const std::string& script);
    void set_icons(const context::AssetTable& icons);

    context::WindowConfig config_;
    CallHandler on_call_;
    ClosedHandler on_closed_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    HeldPress press_;
};

}  // namespace corvanite::platform
