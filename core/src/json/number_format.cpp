/*
 * Turns a double into decimal text from its shortest round-trip digits. shortest_digits splits the
 * scientific to_chars form into sign, digit string and point position; plain_float_text always
 * writes those digits positionally, while append_json_float does so only for moderate magnitudes
 * and uses exponent form beyond them.
 */
#include "number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace corvanite::json::detail {
namespace {

// The shortest round-trip digits of |d| and the decimal exponent of the first digit:
// |d| = 0.d1d2d3... * 10^point.
struct Digits {
    bool negative = false;
    std::string digits;
    int point = 0;
};

// Example: 1234.5 prints as 1.2345e+03, giving digits 12345, exponent 3 and point 4; zero prints
// as 0e+00, giving digits 0.
Digits shortest_digits(double d) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    (void)ec;  // 64 bytes always hold a shortest scientific form
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    Digits out;
    if (!text.empty() && text.front() == '-') {
        out.negative = true;
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    for (char c : text.substr(0, e)) {
        if (c != '.') out.digits.push_back(c);
    }
    int exponent = 0;
    std::string_view exp_text = text.substr(e + 1);
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    out.point = exponent + 1;
    return out;
}

}  // namespace

std::string plain_float_text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    const Digits s = shortest_digits(d);
    std::string out = s.negative ? "-" : "";
    const int n = static_cast<int>(s.digits.size());
    if (s.digits == "0") {
        out += "0.0";
    } else if (s.point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-s.point), '0');
        out += s.digits;
    } else if (s.point >= n) {
        out += s.digits;
        out.append(static_cast<std::size_t>(s.point - n), '0');
        out += ".0";
    } else {
        out.append(s.digits, 0, static_cast<std::size_t>(s.point));
        out += '.';
        out.append(s.digits, static_cast<std::size_t>(s.point));
    }
    return out;
}

void append_json_float(std::string& out, double d) {
    const Digits s = shortest_digits(d);
    if (s.negative) out += '-';
    const int n = static_cast<int>(s.digits.size());
    // Zero is given point 1 so it takes the first branch and prints as 0.0, or -0.0.
    const int point = s.digits == "0" ? 1 : s.point;
    // Points up to 16 stay positional: 1e15 is 1000000000000000.0 but 1e16 becomes 1e16; below 1,
    // points down to -4 stay positional, so 0.00001 is written out while 0.000001 becomes 1e-6.
    if (point >= n && point <= 16) {
        out += s.digits;
        out.append(static_cast<std::size_t>(point - n), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        out.append(s.digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(s.digits, static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += s.digits;
    } else {
        out += s.digits[0];
        if (n > 1) {
            out += '.';
            out.append(s.digits, 1);
        }
        // The exponent is point - 1 because the digits are read as d1.d2d3: digits 15 with point
        // -6 give 1.5e-7.
        out += 'e';
        out += std::to_string(point - 1);
    }
}

}  // namespace corvanite::json::detail
