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

// The value of one digit in either case, or -1 for any other character.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Every character a lowercase digit (true for the empty text).
bool is_lower_hex(std::string_view text);

enum class HexDigits { lower, upper };

// Two digits a byte, most significant nibble first; lowercase unless asked otherwise.
std::string encode_hex(ByteView bytes, HexDigits digits = HexDigits::lower);

}  // namespace corvanite
