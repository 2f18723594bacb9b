#include "corvanite/launcher/commands/exit_watch.hpp"

#include <system_error>
#include <thread>

namespace corvanite::launcher {

void watch_game_exit(GameProcess game, std::shared_ptr<Flag> game_running, shell::AppHandle app) {
    wait_for_exit(game);
    game_running->store(false);
    app.emit("game-exited", nullptr);
    if (auto main = app.window("main")) (void)main->unminimize();
}

void start_exit_watcher(Runtime& runtime, GameProcess game, std::shared_ptr<Flag> game_running, shell::AppHandle app) {
    try {
        std::thread(watch_game_exit, game, game_running, app).detach();
    } catch (const std::system_error&) {
        runtime.spawn([game, game_running, app] { watch_game_exit(game, game_running, app); });
    }
}

}  // namespace corvanite::launcher
