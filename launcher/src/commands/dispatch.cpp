/*
 * Routes a page call by name, through a fixed table, to its command. dispatch_command returns
 * false for an unknown name, leaving it to the caller. Otherwise it fetches the AppState when the
 * entry needs it and rejects the call if there is none. It then either runs the command and
 * answers at once, or spawns a runtime task that owns the call and responder and answers when
 * done. Each answer is the result as JSON or the error's text.
 */
#include "corvanite/launcher/commands/dispatch.hpp"

#include <array>
#include <memory>
#include <string_view>

#include "bootstrap.hpp"
#include "command_args.hpp"
#include "corvanite/launcher/app_state.hpp"
#include "corvanite/launcher/commands/account_commands.hpp"
#include "corvanite/launcher/commands/game_launch.hpp"
#include "corvanite/launcher/commands/local_commands.hpp"
#include "corvanite/launcher/commands/refresh.hpp"
#include "corvanite/launcher/commands/update_commands.hpp"
#include "patch_task.hpp"

namespace corvanite::launcher {

namespace {

// One page call as the command sees it. `state` is set for every command that takes it.
struct Call {
    std::string command;
    json::Value args;
    WindowHandle window;
    AppHandle app;
    std::shared_ptr<AppState> state;
};

// at_once commands run on the dispatching thread, while task commands run on the state's runtime.
enum class Runs { at_once, task };

struct CommandEntry {
    std::string_view name;
    Runs runs;
    // When set, dispatch fetches AppState before running the command. Entries with false must not
    // touch call.state, which stays null.
    bool takes_state;
    CommandResult (*run)(Call& call);
};

CommandResult run_sign_in(Call& c) {
    CV_TRY_ASSIGN(std::string username, read_string_arg(c.command, c.args, "username"));
    CV_TRY_ASSIGN(std::string password, read_string_arg(c.command, c.args, "password"));
    return sign_in(*c.state, username, password);
}

CommandResult run_sign_up(Call& c) {
    CV_TRY_ASSIGN(std::string username, read_string_arg(c.command, c.args, "username"));
    CV_TRY_ASSIGN(std::string password, read_string_arg(c.command, c.args, "password"));
    CV_TRY_ASSIGN(std::string invite, read_string_arg(c.command, c.args, "invite"));
    return sign_up(*c.state, username, password, invite);
}

CommandResult run_start_patch(Call& c) {
    CV_TRY_ASSIGN(bool verify, read_bool_arg(c.command, c.args, "verify"));
    return start_patch(c.app, *c.state, verify);
}

CommandResult run_save_settings(Call& c) {
    CV_TRY_ASSIGN(Settings settings, read_settings_arg(c.command, c.args, "settings"));
    return save_settings(*c.state, settings);
}

// The array size must match the entry count, 18 here. Names match exactly, and with duplicate
// names the first entry wins.
constexpr std::array<CommandEntry, 18> command_table{{
    {"bootstrap", Runs::at_once, true, [](Call& c) { return bootstrap(c.app, *c.state); }},
    {"auth_state", Runs::task, true, [](Call& c) { return auth_state(*c.state); }},
    {"sign_in", Runs::task, true, run_sign_in},
    {"sign_up", Runs::task, true, run_sign_up},
    {"sign_out", Runs::task, true, [](Call& c) { return sign_out(*c.state); }},
    {"refresh", Runs::task, true, [](Call& c) { return refresh(c.app, *c.state); }},
    {"start_patch", Runs::at_once, true, run_start_patch},
    {"cancel_patch", Runs::at_once, true, [](Call& c) { return cancel_patch(*c.state); }},
    {"launch_game", Runs::task, true, [](Call& c) { return launch_game(c.app, c.window, *c.state); }},
    {"save_settings", Runs::at_once, true, run_save_settings},
    {"open_install_dir", Runs::at_once, true, [](Call& c) { return open_install_dir(*c.state); }},
    {"pick_install_dir", Runs::task, true, [](Call& c) { return pick_install_dir(c.app, *c.state); }},
    {"uninstall_game", Runs::task, true, [](Call& c) { return uninstall_game(*c.state); }},
    {"check_launcher_update", Runs::task, true, [](Call& c) { return check_launcher_update(c.app, *c.state); }},
    {"install_launcher_update", Runs::task, true, [](Call& c) { return install_launcher_update(c.app, *c.state); }},
    {"window_show", Runs::at_once, false, [](Call& c) { return window_show(c.window); }},
    {"window_minimize", Runs::at_once, false, [](Call& c) { return window_minimize(c.window); }},
    {"window_close", Runs::at_once, false, [](Call& c) { return window_close(c.app); }},
}};

const CommandEntry* find_command(std::string_view name) {
    for (const CommandEntry& entry : command_table) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

// A success replies with the JSON value; a failure rejects with only the error's text, not its
// cause chain.
void answer(Responder& responder, const CommandResult& result) {
    if (result)
        responder.reply(*result);
    else
        responder.reject(result.error().text());
}

std::string state_missing_message(std::string_view command) {
    return "the application state is not ready for command `" + std::string(command) + "`";
}

}  // namespace

bool dispatch_command(std::string command, json::Value args, WindowHandle window, AppHandle app, Responder responder) {
    const CommandEntry* entry = find_command(command);
    if (entry == nullptr) return false;
    // app is copied rather than moved because its state is read right after.
    Call call{std::move(command), std::move(args), std::move(window), app, nullptr};
    if (entry->takes_state) {
        call.state = app.state<AppState>();
        if (!call.state) {
            responder.reject(state_missing_message(call.command));
            return true;
        }
    }
    // Only entries that take state can run as tasks, since the runtime comes from the state. Every
    // task entry in the table sets takes_state.
    if (entry->runs == Runs::at_once) {
        answer(responder, entry->run(call));
        return true;
    }
    // The task keeps the call and its responder; no handle of it is kept here.
    Runtime& runtime = *call.state->runtime;
    // The entry pointer stays valid inside the task because it points into the static table.
    runtime.spawn([entry, call = std::move(call), responder = std::move(responder)]() mutable {
        answer(responder, entry->run(call));
    });
    return true;
}

}  // namespace corvanite::launcher
