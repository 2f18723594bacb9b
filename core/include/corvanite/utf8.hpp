#pragma once
// UTF-8 checks and encoding used by the JSON reader and the signature check.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvanite::utf8 {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid(std::string_view text);
// Length of the well-formed sequence starting at `i` and its code point, or 0 if none starts there.
std::size_t sequence_length(std::string_view text, std::size_t i, std::uint32_t& code_point);
// Appends the encoding of a code point that is no surrogate.
void append(std::string& out, std::uint32_t code_point);

}  // namespace corvanite::utf8
