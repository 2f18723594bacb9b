#pragma once
// The background run that installs, updates or verifies the game, and the commands that
// start and cancel it.

#include "corvanite/launcher/app_state.hpp"
#include "corvanite/launcher/commands/command_result.hpp"
#include "corvanite/launcher/shell_host.hpp"

namespace corvanite::launcher {

// At once: refuses while the game or a patch runs, else sets busy and starts the run.
CommandResult start_patch(const AppHandle& app, AppState& state, bool verify);
// At once: asks the running patch to stop; does not fail.
CommandResult cancel_patch(AppState& state);

}  // namespace corvanite::launcher
