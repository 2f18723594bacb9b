#include "exit_watch.hpp"

#include <system_error>
#include <thread>

namespace corvanite::launcher {

namespace {

// Waits without a limit, then game_running false, "game-exited" (null) to every web view, and
// `main` un-minimized, on every exit.
void watch_game_exit(GameProcess game, std::shared_ptr<Flag> game_running, AppHandle app) {
    wait_for_exit(game);
    game_running->store(false);
    app.emit("game-exited", nullptr);
    if (auto main = app.window("main")) (void)main->unminimize();
}

}  // namespace

void start_exit_watcher(Runtime& runtime, GameProcess game, std::shared_ptr<Flag> game_running, AppHandle app) {
    try {
        std::thread(watch_game_exit, game, game_running, app).detach();
    } catch (const std::system_error&) {
        runtime.spawn([game, game_running, app] { watch_game_exit(game, game_running, app); });
    }
}

}  // namespace corvanite::launcher
