/*
 * Keeps the signed-in session in the credential store under session_service, keyed by the
 * backend's base URL, as the single secret "username\ntoken". store_session writes it and caches
 * the username. clear_session deletes it and clears both the client's token and the cached name.
 * restore_session reads it back and, if it parses, sets the token on the client. Store failures
 * are ignored, and without a credential store only the cached username changes.
 */
#include "corvanite/launcher/session.hpp"

#include "corvanite/text/white_space.hpp"

namespace corvanite::launcher {

namespace {

struct StoredSession {
    std::string username;
    std::string token;
};

// The restore rule's split: the text before the first line feed unchanged, the rest trimmed of
// Unicode white space; none without a line feed.
std::optional<StoredSession> parse_session_secret(std::string_view secret) {
    // The split uses the first line feed; for example, "ada\n tok \n" gives the username "ada" and
    // the token "tok".
    const auto lf = secret.find('\n');
    if (lf == std::string_view::npos) return std::nullopt;
    return StoredSession{std::string(secret.substr(0, lf)), std::string(trim_white_space(secret.substr(lf + 1)))};
}

}  // namespace

void store_session(AppState& state, const std::string& username, const std::string& token) {
    if (state.credentials) {
        (void)state.credentials->write_secret(session_service, state.client->base_url(), username + "\n" + token);
    }
    set_cached_username(state, username);
}

void clear_session(AppState& state) {
    if (state.credentials) (void)state.credentials->delete_secret(session_service, state.client->base_url());
    state.client->set_token(std::nullopt);
    set_cached_username(state, std::nullopt);
}

void restore_session(AppState& state) {
    if (!state.credentials) return;
    auto secret = state.credentials->read_secret(session_service, state.client->base_url());
    // A failed read and an absent secret both leave the client without a token.
    if (!secret || !secret.value()) return;
    auto session = parse_session_secret(*secret.value());
    if (!session) return;
    state.client->set_token(session->token);
    set_cached_username(state, session->username);
}

}  // namespace corvanite::launcher
