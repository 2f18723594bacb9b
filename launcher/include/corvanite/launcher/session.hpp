#pragma once
// The signed-in player's session, kept in the credential store between runs: one entry per
// backend, service "Corvanite Launcher", account the client's base URL, secret
// "{username}\n{token}". Store failures are dropped.

#include <string>

#include "corvanite/launcher/app_state.hpp"

namespace corvanite::launcher {

void store_session(AppState& state, const std::string& username, const std::string& token);
void clear_session(AppState& state);
// Set-up only: the stored entry into the client's token and the cached user name.
void restore_session(AppState& state);

}  // namespace corvanite::launcher
