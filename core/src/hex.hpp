#pragma once
// Hexadecimal text to bytes.

#include <string_view>

#include "corvanite/bytes.hpp"
#include "corvanite/result.hpp"

namespace corvanite {

// Upper- and lowercase digits; errors "Odd number of digits" and
// "Invalid character 'g' at position 3" (the position counts bytes from 0).
Result<Bytes> decode_hex(std::string_view text);

}  // namespace corvanite
