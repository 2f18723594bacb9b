/*
 * Shows the embedded page in one GTK window with a WebKit view. The bridge script posts {id, cmd,
 * args} messages to a script-message handler, and each becomes a PageCall passed to the owner's
 * callback. Answers and events go back by running script that calls the bridge's settle or deliver
 * with JSON the page parses. Navigation anywhere but the launcher's own page is refused. Button
 * presses are recorded so a command can start a window drag. When GTK destroys the window, the
 * widget pointers are cleared and the owner is told through on_closed_.
 */
#include "web_window.hpp"

#include <cstdio>
#include <memory>

#include "corvanite/json/writer.hpp"
#include "page_origin.hpp"

namespace corvanite::platform {
namespace {

// The message handler the page script posts to (window.webkit.messageHandlers.<name>).
constexpr std::string_view channel_name = "corvaniteShell";

// The whole text of a string value as UTF-8, NUL characters included: read as a C string it
// would end at the first of them, and "window_close\u0000x" would be taken for "window_close".
std::string text_of(JSCValue* value) {
    g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(value);
    // A value that cannot be turned into a string gives empty text.
    if (bytes == nullptr) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    return data != nullptr ? std::string(data, size) : std::string();
}

std::string id_text(double id) {
    char buf[32];
    // %.17g prints enough digits for the double to read back unchanged, so the page matches its
    // id: 3 prints "3", 0.1 prints "0.10000000000000001".
    std::snprintf(buf, sizeof buf, "%.17g", id);
    return buf;
}

// A script literal holding `json` as text; the page parses it, so a reply can never run code.
std::string parsed(const std::string& json) {
    // For example, the JSON {"a":1} becomes JSON.parse("{\"a\":1}").
    std::string out = "JSON.parse(";
    json::append_string(out, json);
    out += ")";
    return out;
}

GdkWMFunction window_functions(const context::WindowConfig& c) {
    // Moving is always allowed; maximizing also needs a resizable window.
    int f = GDK_FUNC_MOVE;
    if (c.resizable) f |= GDK_FUNC_RESIZE;
    if (c.resizable && c.maximizable) f |= GDK_FUNC_MAXIMIZE;
    if (c.minimizable) f |= GDK_FUNC_MINIMIZE;
    if (c.closable) f |= GDK_FUNC_CLOSE;
    return static_cast<GdkWMFunction>(f);
}

// The window's own ground shows until the web view has painted.
void paint_window_background(GtkWidget* window, const context::Rgba& c) {
    char css[96];
    // Alpha is scaled to 0–1: 128 gives 0.502. The longest possible rule stays well under the 96
    // bytes.
    std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.3f); }", c.r, c.g, c.b, c.a / 255.0);
    g_autoptr(GtkCssProvider) provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

WebWindow::WebWindow(GtkApplication* app, const context::WindowConfig& config, const context::AppContext& context,
                     const std::vector<std::string>& injected_scripts, CallHandler on_call, ClosedHandler on_closed)
    : config_(config), on_call_(std::move(on_call)), on_closed_(std::move(on_closed)) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, config_.title.c_str());
    gtk_window_set_decorated(window_, config_.decorations);
    gtk_window_set_resizable(window_, config_.resizable);
    gtk_window_set_deletable(window_, config_.closable);
    gtk_window_set_default_size(window_, config_.width, config_.height);
    gtk_window_set_skip_taskbar_hint(window_, config_.skip_taskbar);
    gtk_window_set_keep_above(window_, config_.always_on_top);
    gtk_window_set_accept_focus(window_, true);
    gtk_window_set_focus_on_map(window_, config_.focus);
    if (config_.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    set_icons(context.icon_files);

    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    // Scripts are added before the view exists, so they are injected at document start of the
    // first load too.
    for (const std::string& source : injected_scripts) {
        g_autoptr(WebKitUserScript) script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
    }
    const std::string channel(channel_name);
    // The signal's detail is the channel name, so only messages posted to that handler arrive
    // here.
    g_signal_connect(content, ("script-message-received::" + channel).c_str(), G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(content, channel.c_str());

    // Automation is allowed only in test builds started for it (automation.hpp).
    const bool automated = webkit_web_context_is_automation_allowed(webkit_web_context_get_default());
    // The content manager and the automation flag are passed as properties at construction.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                         "is-controlled-by-automation", automated, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    // Developer tools are turned off.
    webkit_settings_set_enable_developer_extras(settings, false);
    if (config_.background_color) {
        const context::Rgba& c = *config_.background_color;
        // Each channel is scaled from 0–255 to 0–1.
        const GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
        webkit_web_view_set_background_color(view_, &rgba);
        paint_window_background(GTK_WIDGET(window_), c);
    }
    // A fixed-size GTK window takes its child's request as its size.
    if (!config_.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), config_.width, config_.height);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    // A file or link dropped on the window would be opened in place of the page.
    gtk_drag_dest_unset(GTK_WIDGET(view_));
    // Presses and releases both go to on_button, which keeps the last held press for
    // start_dragging.
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));

    // Window-manager functions can be set only once the GdkWindow exists, which is at realize.
    g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    // Keeps the application running while the window is open.
    gtk_application_add_window(app, window_);
    if (config_.visible) gtk_widget_show(GTK_WIDGET(window_));
    // The page is loaded after the signals are connected, so decide-policy checks the first
    // navigation too.
    webkit_web_view_load_uri(view_, page_url(config_.url).c_str());
}

WebWindow::~WebWindow() {
    // window_ is null when GTK has already destroyed the window. The handlers are disconnected
    // first so on_destroy does not call on_closed_ for a window being torn down here.
    if (window_ != nullptr) {
        g_signal_handlers_disconnect_by_data(window_, this);
        g_signal_handlers_disconnect_by_data(view_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

void WebWindow::set_icons(const context::AssetTable& icons) {
    // g_autolist releases the list and each pixbuf in it.
    g_autolist(GdkPixbuf) list = nullptr;
    // Sizes missing from the table are skipped.
    for (const char* key : {"/32x32.png", "/128x128.png", "/128x128@2x.png"}) {
        auto bytes = icons.read(key);
        if (!bytes) continue;
        g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
        const bool written =
            gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr);
        const bool closed = gdk_pixbuf_loader_close(loader, nullptr);  // always closed, even after a failed write
        GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        // The pixbuf belongs to the loader, which is released at the end of the iteration, so the
        // list takes its own reference.
        if (pixbuf != nullptr) list = g_list_append(list, g_object_ref(pixbuf));
    }
    // Without icons the window simply has none of its own.
    if (list != nullptr) gtk_window_set_icon_list(window_, list);
}

bool WebWindow::shows_own_page() const {
    // Judged by the address the view currently shows.
    const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    return uri != nullptr && is_own_page(uri);
}

void WebWindow::show() {
    if (window_ != nullptr) gtk_widget_show(GTK_WIDGET(window_));
}

void WebWindow::focus() {
    if (window_ != nullptr) gtk_window_present(window_);
}

void WebWindow::minimize() {
    if (window_ != nullptr) gtk_window_iconify(window_);
}

void WebWindow::unminimize() {
    if (window_ != nullptr) gtk_window_deiconify(window_);
}

Result<void> WebWindow::start_dragging() {
    if (window_ == nullptr) return Error::message("the window is closed");
    if (!press_.held) return Error::message("no pointer button is held on the window");
    gtk_window_begin_move_drag(window_, static_cast<gint>(press_.button), static_cast<gint>(press_.x_root),
                               static_cast<gint>(press_.y_root), press_.time);
    press_.held = false;  // the window manager (or GDK) owns the pointer from here
    return {};
}

void WebWindow::toggle_maximize() {
    // A fixed-size window is never maximized or unmaximized; a maximized window can still be
    // restored even when maximize is not allowed.
    if (window_ == nullptr || !config_.resizable) return;
    if (gtk_window_is_maximized(window_)) {
        gtk_window_unmaximize(window_);
    } else if (config_.maximizable) {
        gtk_window_maximize(window_);
    }
}

void WebWindow::settle(double id, bool ok, const std::string& json) {
    // For id 7, ok, and the JSON [1], this runs
    // window.__corvaniteShellNative.settle(7,true,JSON.parse("[1]")).
    evaluate("window.__corvaniteShellNative.settle(" + id_text(id) + "," + (ok ? "true" : "false") + "," +
             parsed(json) + ")");
}

void WebWindow::deliver(const std::string& event, const std::string& payload_json) {
    std::string name;
    json::append_string(name, event);
    // The && check drops an event that reaches a page before the bridge has defined its object.
    evaluate("window.__corvaniteShellNative&&window.__corvaniteShellNative.deliver(" + name + "," +
             parsed(payload_json) + ")");
}

void WebWindow::evaluate(const std::string& script) {
    if (view_ == nullptr) return;
    // Fire and forget: no cancellable, no callback, and the result is never read.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void WebWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    auto& w = *static_cast<WebWindow*>(self);
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    // Only an object with a numeric id and a string cmd becomes a call; anything else is ignored
    // without an answer.
    if (!jsc_value_is_object(message)) return;
    g_autoptr(JSCValue) id = jsc_value_object_get_property(message, "id");
    g_autoptr(JSCValue) cmd = jsc_value_object_get_property(message, "cmd");
    g_autoptr(JSCValue) args = jsc_value_object_get_property(message, "args");
    if (!jsc_value_is_number(id) || !jsc_value_is_string(cmd)) return;
    PageCall call{jsc_value_to_double(id), text_of(cmd), std::nullopt};
    // The bridge sends the arguments as JSON text; anything else did not come from it.
    if (jsc_value_is_string(args)) call.args_json = text_of(args);
    w.on_call_(w, std::move(call));
}

gboolean WebWindow::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto& w = *static_cast<WebWindow*>(self);
    // Double-click presses are recorded too, so a drag can start from either.
    if (event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS) {
        w.press_ = HeldPress{true, event->button, event->x_root, event->y_root, event->time};
    } else if (event->type == GDK_BUTTON_RELEASE) {
        w.press_.held = false;
    }
    return false;  // the page handles the press as usual
}

// The window shows the embedded page and nothing else: a navigation to any other address
// (a link, a script, a dropped file) is refused and the page stays as it is.
gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
    // Only navigation actions are checked; other decisions get WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return false;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && is_own_page(uri)) return false;
    webkit_policy_decision_ignore(decision);
    return true;
}

void WebWindow::on_realize(GtkWidget* widget, gpointer self) {
    const auto& w = *static_cast<WebWindow*>(self);
    gdk_window_set_functions(gtk_widget_get_window(widget), window_functions(w.config_));
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
    auto& w = *static_cast<WebWindow*>(self);
    // Cleared before notifying the owner, so later calls see a closed window and the destructor
    // does not destroy it again.
    w.window_ = nullptr;
    w.view_ = nullptr;
    w.on_closed_(w);
}

}  // namespace corvanite::platform
