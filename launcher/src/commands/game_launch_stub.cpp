// Placeholder until the game launch is built.
#include "corvanite/launcher/commands/game_launch.hpp"

namespace corvanite::launcher {
CommandResult launch_game(const shell::AppHandle&, const shell::WindowHandle&, AppState&) {
    return Error::message("not available yet");
}
}  // namespace corvanite::launcher
