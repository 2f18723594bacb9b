#pragma once
// The one rule that turns a backend reply into a usable reply or an error.

#include <string>

#include "corvanite/backend/http.hpp"

namespace corvanite::backend {

// The path of the sign-in request, whose 401 replies carry the backend's own message.
inline constexpr std::string_view login_path = "/api/v1/auth/login";

// 2xx passes unread; 401 is Error::unauthorized() unless the final URL's path is the sign-in
// path; any other reply becomes the body's string member "error", else "the server answered …".
Result<HttpReply> check_response(HttpReply reply);

}  // namespace corvanite::backend
