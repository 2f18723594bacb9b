#pragma once
// Letter case of UTF-8 text, for comparing manifest paths without regard to it.

#include <string>
#include <string_view>

namespace corvanite {

// The full Unicode default lower-case mapping of the whole text: one character may become several,
// a final capital sigma becomes a final small sigma. Bytes that are not valid UTF-8 stay as they are.
std::string lower_case(std::string_view text);
// The same, written into `out` (its earlier content replaced, its capacity reused).
void lower_case_into(std::string_view text, std::string& out);

}  // namespace corvanite
