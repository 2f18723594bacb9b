#pragma once
// Letter case of text: the full Unicode mapping for manifest paths, and ASCII-only forms for
// protocol words (URL schemes, header names, file extensions) where only A-Z fold.

#include <string>
#include <string_view>

namespace corvanite {

// The full Unicode default lower-case mapping of the whole text: one character may become several,
// a final capital sigma becomes a final small sigma. Bytes that are not valid UTF-8 stay as they are.
std::string lower_case(std::string_view text);
// The same, written into `out` (its earlier content replaced, its capacity reused).
void lower_case_into(std::string_view text, std::string& out);

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// A-Z become a-z; every other byte stays as it is.
std::string ascii_lower(std::string_view text);
bool ascii_equal_no_case(std::string_view a, std::string_view b);
bool ascii_starts_with_no_case(std::string_view text, std::string_view prefix);

}  // namespace corvanite
