// Placeholder until the launcher's self-update is built.
#include "corvanite/launcher/commands/update_commands.hpp"

namespace corvanite::launcher {
// Replies null, the same reply the real check gives when nothing is offered.
CommandResult check_launcher_update(const shell::AppHandle&, AppState&) { return json::Value(nullptr); }
CommandResult install_launcher_update(const shell::AppHandle&, AppState&) {
    return Error::message("No launcher update is pending.");
}
// Brings the window labelled main forward by unminimizing, showing and focusing it. Does nothing
// when there is no such window, and ignores the other arguments.
void focus_main_window(shell::AppHandle app, std::vector<std::string>, std::filesystem::path) {
    if (auto window = app.window("main")) {
        window->unminimize();
        window->show();
        window->focus();
    }
}
}  // namespace corvanite::launcher
