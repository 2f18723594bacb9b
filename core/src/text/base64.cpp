/*
 * Encodes and decodes standard Base64 with the + and / alphabet and = padding.
 */
#include "corvanite/text/base64.hpp"

#include <array>

namespace corvanite {
namespace {

constexpr int invalid = -1;
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte value maps to -1 except the 64 alphabet characters, which map to their index. '=' is
// invalid too, so padding is accepted only at the end.
constexpr std::array<int, 256> decoding_table() {
    std::array<int, 256> table{};
    for (int& v : table) v = invalid;
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return table;
}

constexpr std::array<int, 256> table = decoding_table();

}  // namespace

Result<Bytes> decode_base64(std::string_view text) {
    // An empty string passes this check and decodes to no bytes.
    if (text.size() % 4 != 0) return Error::message("invalid Base64: the length is not a multiple of 4");
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    const std::size_t data_chars = text.size() - padding;
    for (std::size_t i = 0; i < data_chars; ++i) {
        const int v = table[static_cast<unsigned char>(text[i])];
        if (v == invalid) return Error::message("invalid Base64: unexpected character at offset " + std::to_string(i));
        // Four 6-bit values fill 24 bits, which are written as three bytes at each fourth
        // character.
        group = (group << 6) | static_cast<std::uint32_t>(v);
        if (i % 4 == 3) {
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
        }
    }
    // Example: for "TWE=" the group is 0x13584 after three characters, and shifting left by 6
    // gives 0x4D6100, which yields the bytes 0x4D and 0x61.
    if (padding == 1) {
        group <<= 6;
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        out.push_back(static_cast<std::uint8_t>(group >> 8));
    } else if (padding == 2) {
        group <<= 12;
        out.push_back(static_cast<std::uint8_t>(group >> 16));
    }
    return out;
}

std::string encode_base64(ByteView bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Full 3-byte groups become four characters each. Any remainder of one or two bytes is handled
    // below.
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(group >> shift) & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) return out;
    // Example: "Ma" gives the group 0x4D6100. Its 6-bit fields 19, 22 and 4 become "TWE", followed
    // by a single '='.
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
    out += alphabet[(group >> 18) & 0x3F];
    out += alphabet[(group >> 12) & 0x3F];
    // A single leftover byte fills only two characters, so it gets two '=' signs.
    out += rest == 2 ? alphabet[(group >> 6) & 0x3F] : '=';
    out += '=';
    return out;
}

}  // namespace corvanite
