#include "corvanite/launcher/commands/game_launch.hpp"

#include <system_error>

#include "corvanite/backend/api.hpp"
#include "corvanite/launcher/commands/launch_args.hpp"
#include "corvanite/patch/install_state.hpp"
#include "exit_watch.hpp"
#include "game_process.hpp"

namespace corvanite::launcher {

namespace {

// The game's executable inside the install folder, or the refusal that stops the launch.
Result<std::filesystem::path> find_executable(const std::filesystem::path& install_dir, const Launch& launch) {
    auto resolved = resolve_entry_path(install_dir, launch.exe);
    if (!resolved) return Error::message(resolved.error().text());
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*resolved, ec)) {
        return Error::message(launch.exe + " is missing. Use Verify in Settings to repair the install.");
    }
    // The child changes folder before it starts the program: a relative path would then miss.
    auto absolute = std::filesystem::absolute(*resolved, ec);
    return ec ? std::move(resolved).value() : absolute;
}

// With a cached user name: a ticket when the backend gives one, then the launch report; both
// awaited, neither able to stop the launch.
void append_ticket_args(AppState& state, const std::optional<std::string>& username, std::vector<std::string>& args) {
    if (!username) return;
    const backend::BackendClient& client = *state.client;
    // A ticket with a NUL in it could only reach the game cut short, so it counts as none.
    auto ticket = backend::request_ticket(client);
    if (ticket && ticket->ticket.find('\0') == std::string::npos) {
        args.insert(args.end(), {"-ticket", ticket->ticket, "-backend", client.base_url()});
    }
    (void)backend::report_event(client, backend::EventRequest{"launch"});
}

std::vector<std::string> game_arguments(AppState& state, const Launch& launch, const Settings& settings) {
    std::vector<std::string> args = launch.args;
    for (std::string& extra : split_launch_args(settings.extra_args)) args.push_back(std::move(extra));
    const std::optional<std::string> username = cached_username(state);
    std::string name = player_name(username, settings.display_name);
    if (!name.empty()) args.insert(args.end(), {"-name", std::move(name)});
    append_ticket_args(state, username, args);
    return args;
}

struct StartedGame {
    GameProcess process;
    bool minimize = true;
};

// From the installed build to the running process; every failure is the command's refusal.
Result<StartedGame> start_installed_game(AppState& state) {
    const std::filesystem::path install_dir(settings_snapshot(state).install_dir);
    const std::optional<Manifest> installed = read_installed(install_dir);
    if (!installed) return Error::message("The game is not installed.");
    CV_TRY_ASSIGN(const std::filesystem::path program, find_executable(install_dir, installed->launch));

    const Settings settings = settings_snapshot(state);
    const std::vector<std::string> args = game_arguments(state, installed->launch, settings);

    auto game = start_game_process(state.desktop, program, args, install_dir);
    if (!game) return Error::message("Could not start the game: " + game.error().text());
    return StartedGame{*game, settings.minimize_on_launch};
}

}  // namespace

CommandResult launch_game(const AppHandle& app, const WindowHandle& window, AppState& state) {
    if (state.busy->load()) return Error::message("Wait for the update to finish.");
    // Taken before the ticket and the start rather than after them, so that a second call
    // meanwhile is refused instead of starting a second game; given back on every refusal.
    if (state.game_running->exchange(true)) return Error::message("The game is already running.");
    auto started = start_installed_game(state);
    if (!started) {
        state.game_running->store(false);
        return std::move(started).error();
    }
    if (started->minimize) (void)window.minimize();
    start_exit_watcher(*state.runtime, started->process, state.game_running, app);
    return json::Value(nullptr);
}

}  // namespace corvanite::launcher
