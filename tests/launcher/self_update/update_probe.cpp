// The launcher's real shell and page with the real update commands and single-instance
// callback, for the hand-over and second-start tests. Only what the page needs before its
// update check is answered here (bootstrap, window_show, auth_state); a sign-in view ends
// the page's start. Observations are printed one per line on standard output.
//
//   update_probe --backend URL [--stay-hidden]   the first instance
//   update_probe --restart-once                   the first instance, which restarts itself once
//   update_probe <args…>                          any later start: hands over and exits 0

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvanite/backend/client.hpp"
#include "corvanite/config/shell_config.hpp"
#include "corvanite/launcher/app_state.hpp"
#include "corvanite/launcher/commands/focus_main_window.hpp"
#include "corvanite/launcher/commands/update_commands.hpp"
#include "corvanite/platform/shell.hpp"
#include "corvanite/platform/xdg_desktop.hpp"
#include "corvanite/self_update/facility.hpp"
#include "corvanite_icon_assets.hpp"
#include "corvanite_ui_assets.hpp"
#include "corvanite/fixture/fixture_backend.hpp"
#include "corvanite/test_support/probe_program.hpp"
#include "corvanite/fixture/test_keys.hpp"

using namespace corvanite;
using test_support::say;
using json::Value;

namespace {

// Matches whole arguments only, so "--stay-hidden=1" does not count.
bool has_flag(const std::vector<std::string>& args, const std::string& name) {
    for (const auto& a : args) {
        if (a == name) return true;
    }
    return false;
}

// An update command as the dispatcher runs it: a task of its own, answered when it ends.
void run_task(std::shared_ptr<launcher::AppState> state, launcher::AppHandle app, launcher::Responder responder,
              launcher::CommandResult (*command)(const launcher::AppHandle&, launcher::AppState&), std::string name) {
    // The copy of the shared_ptr keeps the AppState alive in the detached thread. mutable lets the
    // moved-in responder be used.
    std::thread([=, r = std::move(responder)]() mutable {
        auto result = command(app, *state);
        // The observation is printed before the page gets its answer.
        say((result ? "REPLY " + name + " " + json::to_text(*result) : "REJECT " + name + " " + result.error().text()));
        if (result)
            r.reply(*result);
        else
            r.reject(result.error().text());
    }).detach();
}

// Returns false for any command not listed here, marking it as not handled.
bool dispatch(const std::shared_ptr<launcher::AppState>& state, bool stay_hidden, const std::string& command,
              const launcher::WindowHandle& window, const launcher::AppHandle& app, launcher::Responder responder) {
    say("CALL " + command);
    if (command == "bootstrap") {
        // Fixed settings give the page what it needs at start. autoUpdate true makes the page move
        // on to its update check.
        responder.reply(json::Object{{"appName", "Corvanite"},
                                     {"launcherVersion", app.version()},
                                     {"backendUrl", state->client->base_url()},
                                     {"settings", json::Object{{"installDir", "/nowhere"},
                                                               {"displayName", ""},
                                                               {"extraArgs", ""},
                                                               {"minimizeOnLaunch", true},
                                                               {"autoUpdate", true}}},
                                     {"gameRunning", false},
                                     {"busy", false}});
    } else if (command == "window_show") {
        // With --stay-hidden the window is never shown, though the page's call is still answered.
        if (!stay_hidden) {
            window.show();
            window.focus();
        }
        responder.reply(nullptr);
    } else if (command == "auth_state") {
        // required true sends the page to its sign-in view, which ends its start.
        responder.reply(json::Object{{"username", nullptr}, {"required", true}, {"reachable", true}});
    } else if (command == "check_launcher_update") {
        // Update commands run on threads of their own, so the dispatcher returns at once and
        // answers later.
        run_task(state, app, std::move(responder), &launcher::check_launcher_update, command);
    } else if (command == "install_launcher_update") {
        run_task(state, app, std::move(responder), &launcher::install_launcher_update, command);
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    auto context = test_support::value_or_report(
        config::generate_context(embedded::corvanite_ui_assets(), embedded::corvanite_icon_assets()), "context");
    // test_support::probe_failed is returned when the context cannot be built.
    if (!context) return test_support::probe_failed;
    const bool stay_hidden = has_flag(args, "--stay-hidden");
    auto state = std::make_shared<launcher::AppState>();
    state->desktop = std::make_shared<platform::XdgDesktop>();
    // The update facility shares the same desktop object as the app state.
    state->self_update = std::make_shared<self_update::Facility>(state->desktop);
    const std::string backend = test_support::option_value(args, "--backend").value_or("");
    Error e =
        platform::ShellBuilder(args)
            .single_instance([](launcher::AppHandle app, std::vector<std::string> second, std::filesystem::path cwd) {
                std::string line = "SECOND-START";
                // Prints the second start's arguments, skipping the program name at index 0.
                for (std::size_t i = 1; i < second.size(); ++i) line += " [" + second[i] + "]";
                // The window is focused before the line is printed, so SECOND-START appears only
                // after the focus.
                launcher::focus_main_window(std::move(app), std::move(second), std::move(cwd));
                say(line);
            })
            .dialogs()
            .self_update()
            .dispatcher([state, stay_hidden](std::string command, Value, launcher::WindowHandle w,
                                             launcher::AppHandle app, launcher::Responder r) {
                return dispatch(state, stay_hidden, command, w, app, std::move(r));
            })
            .setup([state, backend,
                    restart_once = has_flag(args, "--restart-once")](launcher::AppHandle app) -> Result<void> {
                // Without --backend, the client points at port 1 on loopback, where nothing needs
                // to answer.
                CV_TRY_ASSIGN(state->client,
                              backend::new_backend_client(backend.empty() ? "http://127.0.0.1:1" : backend,
                                                          fixture::dev_manifest_public_key()));
                // The variable set before restarting is what marks the new process as restarted,
                // so the restart happens only once.
                const bool restarted = getenv("UPDATE_PROBE_RESTARTED") != nullptr;
                say("SETUP " + app.version() + " pid " + std::to_string(getpid()) + (restarted ? " restarted" : ""));
                if (restart_once && !restarted) {
                    setenv("UPDATE_PROBE_RESTARTED", "1", 1);
                    // From a task, as the update command does.
                    std::thread([app] { app.restart(); }).detach();
                }
                return {};
            })
            .run(std::move(*context));
    // Reached only if the shell fails to start.
    return test_support::shell_did_not_start(e);
}
