#pragma once
// The shell's one command handler for the page's calls.

#include <string>

#include "corvanite/json/value.hpp"
#include "corvanite/launcher/shell_host.hpp"

namespace corvanite::launcher {

// True when `command` is one of the launcher's commands; the call is then answered by it,
// now or from a task. False leaves the call unanswered for the shell's "Command {} not found".
bool dispatch_command(std::string command, json::Value args, WindowHandle window, AppHandle app, Responder responder);

}  // namespace corvanite::launcher
