#pragma once
// The watcher of one started game: when the game ends it clears the running mark, tells the
// page and brings the launcher's window back.

#include <memory>

#include "corvanite/launcher/app_state.hpp"
#include "corvanite/launcher/shell_host.hpp"
#include "game_process.hpp"

namespace corvanite::launcher {

// Waits for the game to end on a detached thread of its own, then clears the mark, sends
// "game-exited" (null) to every web view and un-minimizes `main`. When no thread can be created, a task
// of the run time waits instead, so the game is still watched and the mark still cleared.
void start_exit_watcher(Runtime& runtime, GameProcess game, std::shared_ptr<Flag> game_running, AppHandle app);

}  // namespace corvanite::launcher
