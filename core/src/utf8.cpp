/*
 * Checks and encodes UTF-8 strictly: sequence_length accepts one well-formed sequence or reports
 * 0, is_valid walks a whole text with it while skipping ASCII eight bytes at a time, and append
 * writes one code point in its shortest form.
 */
#include "corvanite/utf8.hpp"

#include <cstring>

namespace corvanite::utf8 {

// Precondition: i < text.size(). When 0 is returned, for an invalid or truncated sequence,
// code_point is left untouched.
std::size_t sequence_length(std::string_view text, std::size_t i, std::uint32_t& code_point) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char b = byte(0);
    if (b < 0x80) {
        code_point = b;
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Checked before any continuation byte is read, so a sequence cut off by the end of the text
    // is rejected without reading past it.
    if (text.size() - i < length) return 0;
    std::uint32_t cp = b & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char c = byte(k);
        // The second-byte bounds set after E0, ED, F0 and F4 reject overlong forms, surrogates and
        // values above 10FFFF; later bytes need only lie in 80 to BF.
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return 0;
        cp = (cp << 6) | (c & 0x3Fu);
    }
    code_point = cp;
    return length;
}

bool is_valid(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        // ASCII runs eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            // Any byte with its top bit set makes the mask nonzero; memcpy reads the eight bytes
            // with no alignment requirement.
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= n) break;
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        std::uint32_t cp = 0;
        const std::size_t length = sequence_length(text, i, cp);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

void append(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // Example: E9 gives C0 | 03 = C3, then 80 | 29 = A9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace corvanite::utf8
