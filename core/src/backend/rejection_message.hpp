#pragma once
// The text a rejected backend reply becomes.

#include <string>
#include <string_view>

namespace corvanite::backend {

// The body's string member "error", else "the server answered {status} {reason phrase}".
std::string rejection_message(long status, std::string_view body_text);

}  // namespace corvanite::backend
