#pragma once
// The commands that talk to the backend about the player: sign-in state, sign-in, sign-up,
// sign-out. Each runs as a task on the run time.

#include <string>

#include "corvanite/launcher/app_state.hpp"
#include "corvanite/launcher/commands/command_result.hpp"

namespace corvanite::launcher {

CommandResult auth_state(AppState& state);
CommandResult sign_in(AppState& state, const std::string& username, const std::string& password);
CommandResult sign_up(AppState& state, const std::string& username, const std::string& password,
                      const std::string& invite);
CommandResult sign_out(AppState& state);

}  // namespace corvanite::launcher
