#pragma once
// The reply of auth_state: who is signed in as far as the launcher knows, and whether playing
// needs an account.

#include <optional>
#include <string>

#include "corvanite/json/record.hpp"
#include "corvanite/json/value.hpp"

namespace corvanite::launcher {

struct AuthState {
    std::optional<std::string> username;
    bool required = true;  // the backend's private flag; true when it cannot be reached
    bool reachable = false;
};

inline auto json_record(json::Tag<AuthState>) {
    using namespace corvanite::json;
    return record<AuthState>("AuthState", field("username", &AuthState::username),
                             field("required", &AuthState::required), field("reachable", &AuthState::reachable));
}

json::Value write_auth_state(const AuthState& state);

}  // namespace corvanite::launcher
