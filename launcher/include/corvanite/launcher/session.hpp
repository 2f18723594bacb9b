#pragma once
// The signed-in player's session, kept in the credential store between runs: one entry per
// backend, service "Corvanite Launcher", account the client's base URL, secret
// "{username}\n{token}". Store failures are dropped.

#include <optional>
#include <string>
#include <string_view>

#include "corvanite/launcher/app_state.hpp"

namespace corvanite::launcher {

struct StoredSession {
    std::string username;
    std::string token;
    bool operator==(const StoredSession&) const = default;
};

// The restore rule's split: the text before the first line feed unchanged, the rest trimmed
// of Unicode white space; none without a line feed.
std::optional<StoredSession> parse_session_secret(std::string_view secret);

void store_session(AppState& state, const std::string& username, const std::string& token);
void clear_session(AppState& state);
// Set-up only: the stored entry into the client's token and the cached user name.
void restore_session(AppState& state);

}  // namespace corvanite::launcher
