#include "corvanite/launcher/commands/focus_main_window.hpp"

namespace corvanite::launcher {

// The second start's arguments and folder are not needed: it only asks for the window.
void focus_main_window(AppHandle app, std::vector<std::string>, std::filesystem::path) {
    const auto window = app.window("main");
    if (!window) return;
    window->unminimize();
    window->show();
    window->focus();
}

}  // namespace corvanite::launcher
