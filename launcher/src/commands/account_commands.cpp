#include "corvanite/launcher/commands/account_commands.hpp"

#include "auth_state.hpp"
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

// The name the backend knows the token by; the cached one when it could not be asked, none
// when it rejected the session (which is then cleared).
std::optional<std::string> signed_in_name(AppState& state, const std::optional<std::string>& cached) {
    if (!state.client->has_token()) return std::nullopt;
    auto me = backend::fetch_me(*state.client);
    if (me) return std::move(me).value().username;
    if (!me.error().is_unauthorized()) return cached;
    clear_session(state);
    return std::nullopt;
}

}  // namespace

CommandResult auth_state(AppState& state) {
    const std::optional<std::string> cached = cached_username(state);
    auto status = backend::fetch_status(*state.client);
    if (!status) return write_auth_state(AuthState{cached, true, false});

    std::optional<std::string> name = signed_in_name(state, cached);
    set_cached_username(state, name);
    return write_auth_state(AuthState{std::move(name), status->private_, true});
}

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
