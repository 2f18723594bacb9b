#pragma once
// Pieces of the backend client that its tests check on their own; other modules use the
// client (client.hpp) instead.

#include <string>
#include <string_view>

namespace corvanite::backend {

// A header value may carry any byte but CR, LF, NUL and the other control characters (tab aside).
bool is_valid_header_value(std::string_view value);

// The message of a rejected reply from its status and body text.
std::string rejection_message(long status, std::string_view body_text);

}  // namespace corvanite::backend
