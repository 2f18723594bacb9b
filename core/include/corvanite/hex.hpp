#pragma once
// Hexadecimal text and bytes.

#include <string>
#include <string_view>

#include "corvanite/bytes.hpp"
#include "corvanite/result.hpp"

namespace corvanite {

// Upper- and lowercase digits; errors "Odd number of digits" and
// "Invalid character 'g' at position 3" (the position counts bytes from 0).
Result<Bytes> decode_hex(std::string_view text);

// Lowercase digits, most significant nibble first.
std::string encode_hex(ByteView bytes);

}  // namespace corvanite
