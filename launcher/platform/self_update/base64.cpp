/*
 * Decodes padded standard Base64 into bytes: a table maps each alphabet character to its 6-bit
 * value, each four characters become three bytes, and one or two trailing '=' shorten the last
 * group.
 */
#include "platform/self_update/base64.hpp"

#include <array>

namespace corvanite::self_update {
namespace {

constexpr int invalid = -1;

// Every byte outside the 64 characters maps to invalid, '=' included, so an '=' is accepted only
// among the trailing ones that are counted and cut off.
constexpr std::array<int, 256> decoding_table() {
    std::array<int, 256> table{};
    for (int& v : table) v = invalid;
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return table;
}

constexpr std::array<int, 256> table = decoding_table();

}  // namespace

Result<Bytes> decode_base64(std::string_view text) {
    // Empty text passes and gives no bytes.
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
        group = (group << 6) | static_cast<std::uint32_t>(v);
        if (i % 4 == 3) {
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
        }
    }
    // One '=' leaves 18 bits from three characters; shifting by 6 fills 24 bits and the top two
    // bytes are kept, so "TWE=" gives "Ma".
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

}  // namespace corvanite::self_update
