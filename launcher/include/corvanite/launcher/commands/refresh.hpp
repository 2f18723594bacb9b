#pragma once
// The command that fetches what the home, news and updates pages draw, and the play button's
// action. Runs as a task on the run time.

#include "corvanite/launcher/app_state.hpp"
#include "corvanite/launcher/commands/command_result.hpp"
#include "corvanite/launcher/shell_host.hpp"

namespace corvanite::launcher {

CommandResult refresh(const AppHandle& app, AppState& state);

}  // namespace corvanite::launcher
