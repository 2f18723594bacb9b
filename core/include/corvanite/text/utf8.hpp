#pragma once
// Decoding, checking and encoding UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvanite/bytes.hpp"

namespace corvanite::utf8 {

// One sequence read from the text: when well-formed, its length and code point; when not,
// `length` is that of the maximal invalid subpart (at least 1), the bytes one U+FFFD stands for.
struct Sequence {
    std::size_t length = 0;
    std::uint32_t code_point = 0;
    bool valid = false;
};
// The sequence starting at `i` (which must be inside the text).
Sequence decode(std::string_view text, std::size_t i);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid(std::string_view text);
// Length of the well-formed sequence starting at `i` and its code point, or 0 if none starts there.
std::size_t sequence_length(std::string_view text, std::size_t i, std::uint32_t& code_point);
// Appends the encoding of a code point that is no surrogate.
void append(std::string& out, std::uint32_t code_point);

// Bytes decoded as UTF-8 text where each maximal invalid subpart becomes one U+FFFD; valid text
// is copied unchanged.
std::string decode_lossy(ByteView bytes);

}  // namespace corvanite::utf8
