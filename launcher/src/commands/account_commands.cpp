#include "corvanite/launcher/commands/account_commands.hpp"

#include "corvanite/backend/api.hpp"
#include "corvanite/launcher/session.hpp"
#include "corvanite/text/white_space.hpp"

namespace corvanite::launcher {

namespace {

// The client holds the new token once the reply decoded; the session follows it.
CommandResult signed_in(AppState& state, Result<backend::AuthResponse> response) {
    if (!response) return std::move(response).error();
    store_session(state, response->username, response->token);
    return json::Value(response->username);
}

}  // namespace

CommandResult sign_in(AppState& state, const std::string& username, const std::string& password) {
    return signed_in(state, backend::request_login(*state.client, trim_white_space(username), password));
}

CommandResult sign_up(AppState& state, const std::string& username, const std::string& password,
                      const std::string& invite) {
    return signed_in(
        state, backend::request_signup(*state.client, trim_white_space(username), password, trim_white_space(invite)));
}

CommandResult sign_out(AppState& state) {
    backend::request_logout(*state.client);
    state.client->set_token(std::nullopt);
    clear_session(state);
    return json::Value(nullptr);
}

}  // namespace corvanite::launcher
