#pragma once
// WebDriver control of the window, for the end-to-end tests. Built only with the CMake setting
// CORVANITE_WEB_AUTOMATION (off by default, refused for release builds); even then it is off
// unless the program was started with --automation. Main thread only.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "corvanite/context/app_context.hpp"

namespace corvanite::platform {

// True when this build allows automation and `args` (the whole command line) asks for it.
bool automation_requested(const std::vector<std::string>& args);

// While it lives, the default web context accepts automation sessions: each one learns the
// application's name and version and gets `main_view()` as its browsing context. Create it
// before the first web view, so that views are made as controlled by automation.
class AutomationControl {
public:
    AutomationControl(const context::AppIdentity& identity, const context::SemanticVersion& version,
                      std::function<WebKitWebView*()> main_view);
    ~AutomationControl();
    AutomationControl(const AutomationControl&) = delete;
    AutomationControl& operator=(const AutomationControl&) = delete;

private:
    static void on_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);

    std::string name_;
    context::SemanticVersion version_;
    std::function<WebKitWebView*()> main_view_;
    gulong started_handler_ = 0;
};

}  // namespace corvanite::platform
