#include "corvanite/backend/utf8_lossy.hpp"

namespace corvanite::backend {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the sequence a lead byte announces and the allowed range of its second byte;
// 0 for a byte that starts no sequence.
struct Lead {
    std::size_t length;
    std::uint8_t low;
    std::uint8_t high;
};

Lead lead_of(std::uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// How many bytes from `i` form a valid sequence (>0), or minus the length of the invalid subpart.
long sequence_at(ByteView bytes, std::size_t i) {
    std::uint8_t b = bytes[i];
    if (b < 0x80) return 1;
    Lead lead = lead_of(b);
    if (lead.length == 0) return -1;
    std::size_t k = 1;
    for (; k < lead.length && i + k < bytes.size(); ++k) {
        std::uint8_t c = bytes[i + k];
        std::uint8_t low = k == 1 ? lead.low : 0x80;
        std::uint8_t high = k == 1 ? lead.high : 0xBF;
        if (c < low || c > high) break;
    }
    if (k == lead.length) return static_cast<long>(k);
    return -static_cast<long>(k);
}

}  // namespace

std::string utf8_lossy(ByteView bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        long n = sequence_at(bytes, i);
        if (n > 0) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), static_cast<std::size_t>(n));
            i += static_cast<std::size_t>(n);
        } else {
            out += replacement;
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

}  // namespace corvanite::backend
