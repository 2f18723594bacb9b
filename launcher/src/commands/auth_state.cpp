#include "corvanite/launcher/commands/auth_state.hpp"

#include "corvanite/backend/api.hpp"
#include "corvanite/launcher/commands/account_commands.hpp"
#include "corvanite/launcher/session.hpp"

namespace corvanite::launcher {

json::Value write_auth_state(const AuthState& state) { return json::to_value(state); }

namespace {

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

}  // namespace corvanite::launcher
