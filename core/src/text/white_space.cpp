/*
 * Recognises the Unicode White_Space code points in UTF-8 text and trims them from both ends of a
 * view, without copying.
 */
#include "corvanite/text/white_space.hpp"

#include "corvanite/text/utf8.hpp"

namespace corvanite {

namespace {

bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// Precondition: i < text.size(). Returns 0 both for invalid UTF-8 and for any other character.
std::size_t white_space_length(std::string_view text, std::size_t i) {
    std::uint32_t code_point = 0;
    const std::size_t length = utf8::sequence_length(text, i, code_point);
    return length != 0 && is_white_space(code_point) ? length : 0;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t n = white_space_length(text, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // The last character starts at most three continuation bytes before the end.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::uint32_t cp = 0;
        const std::size_t n = utf8::sequence_length(text, start, cp);
        // A stray continuation byte or a broken sequence decodes to a different length, which ends
        // the trim.
        if (n != end - start || !is_white_space(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace corvanite
