/*
 * Parses, orders and prints semantic versions. Parsing cuts off the build metadata at the first
 * '+' and the pre-release at the first '-', then splits the rest into three numbers.
 * compare_precedence ranks by the three numbers, then by pre-release identifiers, and ignores
 * build metadata; text() rebuilds the string from the parts.
 */
#include "corvanite/context/semantic_version.hpp"

#include <charconv>
#include <vector>

namespace corvanite::context {
namespace {

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = s.find(sep, start);
        // A doubled or trailing separator yields an empty part: "1..2" splits into "1", "" and
        // "2". Every caller rejects empty parts.
        parts.push_back(s.substr(start, end == std::string_view::npos ? s.size() - start : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

Result<std::uint64_t> numeric_part(std::string_view s, std::string_view full) {
    // Rejects empty parts, non-digits and leading zeros such as "01"; a lone "0" passes.
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) {
        return Error::message("invalid semantic version `" + std::string(full) + "`");
    }
    std::uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Digits beyond the uint64 range, such as twenty nines, fail here.
    if (ec != std::errc() || ptr != s.data() + s.size()) {
        return Error::message("invalid semantic version `" + std::string(full) + "`: number too large");
    }
    return value;
}

// Pre-release identifiers may not be numeric with a leading zero; build identifiers may.
bool valid_identifiers(std::string_view s, bool numeric_leading_zero_allowed) {
    for (std::string_view id : split(s, '.')) {
        if (id.empty()) return false;
        for (char c : id) {
            if (!is_identifier_char(c)) return false;
        }
        if (!numeric_leading_zero_allowed && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
    }
    return true;
}

template <class T>
int three_way(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Numeric identifiers (no leading zeros) compare by value, which may exceed 64 bits.
int compare_identifier(std::string_view a, std::string_view b) {
    const bool a_num = is_digits(a), b_num = is_digits(b);
    // Numbers without leading zeros compare by length first, then by text: "9" is below "10"
    // because it is shorter, and "12" is below "19" by text.
    if (a_num && b_num) return a.size() != b.size() ? three_way(a.size(), b.size()) : three_way(a, b);
    // A numeric identifier ranks below an alphanumeric one.
    if (a_num != b_num) return a_num ? -1 : 1;
    return three_way(a, b);
}

int compare_pre_release(std::string_view a, std::string_view b) {
    // An empty pre-release means a release, which outranks any pre-release: 1.0.0 is above
    // 1.0.0-alpha.
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    const auto as = split(a, '.'), bs = split(b, '.');
    for (std::size_t i = 0; i < as.size() && i < bs.size(); ++i) {
        if (const int c = compare_identifier(as[i], bs[i]); c != 0) return c;
    }
    // When all shared identifiers tie, the longer list wins: alpha is below alpha.1.
    return three_way(as.size(), bs.size());
}

}  // namespace

int compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
    if (a.major != b.major) return three_way(a.major, b.major);
    if (a.minor != b.minor) return three_way(a.minor, b.minor);
    if (a.patch != b.patch) return three_way(a.patch, b.patch);
    return compare_pre_release(a.pre_release, b.pre_release);
}

std::string SemanticVersion::text() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) out += "-" + pre_release;
    if (!build_metadata.empty()) out += "+" + build_metadata;
    return out;
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    const Error invalid = Error::message("invalid semantic version `" + std::string(text) + "`");
    SemanticVersion v;
    std::string_view core = text;
    // '+' is split off first, so a hyphen inside build metadata, as in 1.0.0+build-5, stays in the
    // metadata. The core then splits at its first '-', so later hyphens stay in the pre-release.
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        v.build_metadata = core.substr(plus + 1);
        core = core.substr(0, plus);
        if (!valid_identifiers(v.build_metadata, true)) return invalid;
    }
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        v.pre_release = core.substr(dash + 1);
        core = core.substr(0, dash);
        if (!valid_identifiers(v.pre_release, false)) return invalid;
    }
    const auto numbers = split(core, '.');
    if (numbers.size() != 3) return invalid;
    CV_TRY_ASSIGN(v.major, numeric_part(numbers[0], text));
    CV_TRY_ASSIGN(v.minor, numeric_part(numbers[1], text));
    CV_TRY_ASSIGN(v.patch, numeric_part(numbers[2], text));
    return v;
}

}  // namespace corvanite::context
