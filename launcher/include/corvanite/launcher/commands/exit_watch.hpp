#pragma once
// The watcher of one started game: when the game ends it clears the running mark, tells the
// page and brings the launcher's window back.

#include <memory>

#include "corvanite/launcher/app_state.hpp"
#include "corvanite/launcher/commands/game_process.hpp"
#include "platform/shell_api.hpp"

namespace corvanite::launcher {

// The watcher's body: waits without a limit, then game_running false, "game-exited" (null) to
// every web view, and `main` un-minimized, on every exit.
void watch_game_exit(GameProcess game, std::shared_ptr<Flag> game_running, shell::AppHandle app);

// Runs watch_game_exit on a detached thread of its own. When no thread can be created, a task
// of the run time waits instead, so the game is still watched and the mark still cleared.
void start_exit_watcher(Runtime& runtime, GameProcess game, std::shared_ptr<Flag> game_running, shell::AppHandle app);

}  // namespace corvanite::launcher
