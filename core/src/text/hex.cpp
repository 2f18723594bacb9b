#include "corvanite/text/hex.hpp"

#include <array>
#include <charconv>

#include "corvanite/text/utf8.hpp"

namespace corvanite {
namespace {

constexpr std::array<bool, 256> lower_hex_digits = [] {
    std::array<bool, 256> table{};
    for (char c : std::string_view("0123456789abcdef")) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

// A byte shown as the character of that code point, quoted and escaped like a character literal.
std::string quoted_char(unsigned char c) {
    switch (c) {
        case 0: return "'\\0'";
        case '\t': return "'\\t'";
        case '\n': return "'\\n'";
        case '\r': return "'\\r'";
        case '\'': return "'\\''";
        case '\\': return "'\\\\'";
        default: break;
    }
    if (c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0xad) {
        char buf[8];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(c), 16);
        (void)ec;
        return "'\\u{" + std::string(buf, end) + "}'";
    }
    std::string out = "'";
    utf8::append(out, c);
    out += '\'';
    return out;
}

}  // namespace

// Every chunk hash of a manifest passes here, so no branch per character: random hex digits would
// mispredict a digit-or-letter test about half the time.
bool is_lower_hex(std::string_view text) {
    bool all = true;
    for (char c : text) all &= lower_hex_digits[static_cast<unsigned char>(c)];
    return all;
}

Result<Bytes> decode_hex(std::string_view text) {
    if (text.size() % 2 != 0) return Error::message("Odd number of digits");
    Bytes out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_digit_value(text[i]);
        const int lo = hex_digit_value(text[i + 1]);
        const std::size_t bad = hi < 0 ? i : lo < 0 ? i + 1 : text.size();
        if (bad < text.size()) {
            return Error::message("Invalid character " + quoted_char(static_cast<unsigned char>(text[bad])) +
                                  " at position " + std::to_string(bad));
        }
        out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
    }
    return out;
}

std::string encode_hex(ByteView bytes, HexDigits letters) {
    const char* digits = letters == HexDigits::upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text(2 * bytes.size(), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return text;
}

}  // namespace corvanite
