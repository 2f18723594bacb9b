/*
 * Decodes, checks and encodes UTF-8 under the standard's well-formedness rules. decode is the one
 * decoder: it reports a sequence's length, code point and validity, and on bad input how many
 * bytes form the broken prefix. sequence_length and is_valid build on it for strict checks, while
 * decode_lossy uses the reported lengths to replace each broken run with U+FFFD and keep going.
 */
#include "corvanite/text/utf8.hpp"

#include <cstring>

namespace corvanite::utf8 {

// Precondition: i < text.size(). An invalid result's length is at least 1 and counts the lead byte
// plus each continuation byte accepted before the failure, so callers step past exactly the broken
// prefix.
Sequence decode(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char b = byte(0);
    if (b < 0x80) return {1, b, true};
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Lead bytes C0, C1 and F5 to FF, and stray continuation bytes, fall to the last branch; C0
    // and C1 could only start overlong forms.
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        // Narrowing the second byte rules out overlong forms after E0 and the surrogates D800 to
        // DFFF after ED.
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        // After F0 this excludes overlong forms; after F4 it keeps the result at or below 10FFFF.
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return {1, 0, false};
    }
    // Keeps the lead byte's payload bits. Example: C3 A9 gives C3 & 1F = 03, then (03 << 6) | 29 =
    // E9.
    std::uint32_t cp = b & (0x7Fu >> length);
    std::size_t k = 1;
    // Stops at the end of the text, so a truncated sequence reports the bytes it had without
    // reading past them.
    for (; k < length && i + k < text.size(); ++k) {
        const unsigned char c = byte(k);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) break;
        cp = (cp << 6) | (c & 0x3Fu);
    }
    if (k < length) return {k, 0, false};
    return {length, cp, true};
}

std::size_t sequence_length(std::string_view text, std::size_t i, std::uint32_t& code_point) {
    const Sequence sequence = decode(text, i);
    if (!sequence.valid) return 0;
    code_point = sequence.code_point;
    return sequence.length;
}

bool is_valid(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        // ASCII runs eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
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

// Each broken run becomes one replacement and valid sequences are copied as they are; the reserve
// is only a guess, since each replaced byte grows to three.
std::string decode_lossy(ByteView bytes) {
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Sequence sequence = decode(text, i);
        if (sequence.valid) {
            out.append(text.substr(i, sequence.length));
        } else {
            out += replacement;
        }
        i += sequence.length;
    }
    return out;
}

}  // namespace corvanite::utf8
