#include "corvanite/text/text_case.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include <algorithm>
#include <climits>

namespace corvanite {

namespace {

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

void lower_case_into(std::string_view text, std::string& out) {
    out.clear();
    // Most paths are plain ASCII, where the full mapping is exactly A-Z to a-z; skip ICU for them.
    if (is_ascii(text)) {
        out.resize(text.size());
        std::transform(text.begin(), text.end(), out.begin(), [](char c) { return ascii_lower(c); });
        return;
    }
    // ICU takes lengths as int32_t; no path comes near that, but never cut a text short.
    if (text.size() > INT32_MAX) {
        out.assign(text);
        return;
    }
    const auto length = static_cast<int32_t>(text.size());
    icu::StringByteSink<std::string> sink(&out, length);
    UErrorCode status = U_ZERO_ERROR;
    // The root locale ("") gives the default mapping, free of any language's special rules.
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), length), sink, nullptr, status);
    // Only allocation failures are left; the text is then compared as it stands.
    if (U_FAILURE(status)) out.assign(text);
}

std::string lower_case(std::string_view text) {
    std::string out;
    lower_case_into(text, out);
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool ascii_equal_no_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool ascii_starts_with_no_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_equal_no_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace corvanite
