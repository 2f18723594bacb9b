#pragma once
// Starting the game and watching it end.

#include "corvanite/launcher/app_state.hpp"
#include "corvanite/launcher/commands/command_result.hpp"
#include "corvanite/launcher/shell_host.hpp"

namespace corvanite::launcher {

// A task: starts the installed game with its command line and a detached exit watcher.
CommandResult launch_game(const AppHandle& app, const WindowHandle& window, AppState& state);

}  // namespace corvanite::launcher
