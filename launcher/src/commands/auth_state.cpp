/*
 * Serializes AuthState through its json_record field list.
 */
#include "auth_state.hpp"

namespace corvanite::launcher {

json::Value write_auth_state(const AuthState& state) { return json::to_value(state); }

}  // namespace corvanite::launcher
