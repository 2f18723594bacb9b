#pragma once
// Standard reason phrases of HTTP status codes, in their wording from before RFC 9110.

#include <string_view>

namespace corvanite::backend {

// The phrase for `code`, or "<unknown status code>" when the code has none.
std::string_view reason_phrase(long code);

}  // namespace corvanite::backend
