/*
 * Turns on WebDriver automation for the launcher's one window when the build setting allows it.
 * automation_requested reads the command line. AutomationControl allows automation on the default
 * web context and listens for new sessions. Each session is told the product name and version, and
 * any request for a new view returns the existing main view. Without the build setting, the
 * constructor does nothing and the handler id stays 0.
 */
#include "automation.hpp"

#include <algorithm>

namespace corvanite::platform {

bool automation_requested([[maybe_unused]] const std::vector<std::string>& args) {
#ifdef CORVANITE_WEB_AUTOMATION
    // The first argument is the program itself, so the search starts at the second.
    return args.size() > 1 && std::find(args.begin() + 1, args.end(), "--automation") != args.end();
#else
    return false;
#endif
}

AutomationControl::AutomationControl(const context::AppIdentity& identity, const context::SemanticVersion& version,
                                     std::function<WebKitWebView*()> main_view)
    : name_(identity.product_name), version_(version), main_view_(std::move(main_view)) {
#ifdef CORVANITE_WEB_AUTOMATION
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_set_automation_allowed(context, true);
    started_handler_ = g_signal_connect(context, "automation-started", G_CALLBACK(on_started), this);
#endif
}

AutomationControl::~AutomationControl() {
    // started_handler_ is 0 when nothing was connected, so only a real connection is removed.
    if (started_handler_ != 0) g_signal_handler_disconnect(webkit_web_context_get_default(), started_handler_);
}

void AutomationControl::on_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto& control = *static_cast<AutomationControl*>(self);
    g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
    webkit_application_info_set_name(info, control.name_.c_str());
    // SemanticVersion's parts are widened to the guint64 that WebKit's setter takes.
    webkit_application_info_set_version(info, static_cast<guint64>(control.version_.major),
                                        static_cast<guint64>(control.version_.minor),
                                        static_cast<guint64>(control.version_.patch));
    webkit_automation_session_set_application_info(session, info);
    // `self` is this control, so each session calls back into the object that created it.
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

// The one window's view: a session drives the launcher as it is, it opens no window of its own.
WebKitWebView* AutomationControl::on_create_web_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<AutomationControl*>(self)->main_view_();
}

}  // namespace corvanite::platform
