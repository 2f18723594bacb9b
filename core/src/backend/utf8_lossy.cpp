/*
 * Copies the bytes as UTF-8 text and puts U+FFFD in place of each sequence the decoder marks
 * invalid.
 */
#include "corvanite/backend/utf8_lossy.hpp"

#include "corvanite/utf8.hpp"

namespace corvanite::backend {

std::string utf8_lossy(ByteView bytes) {
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Sequence sequence = utf8::decode(text, i);
        if (sequence.valid) {
            out.append(text.substr(i, sequence.length));
        } else {
            out += replacement;
        }
        // Both branches advance by the decoder's length, so each invalid sequence is replaced
        // exactly once.
        i += sequence.length;
    }
    return out;
}

}  // namespace corvanite::backend
