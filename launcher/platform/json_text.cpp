/*
 * Builds JSON text: fixed texts for null and the empty object, and quoted strings escaped byte by
 * byte, where multi-byte UTF-8 passes through except U+2028 and U+2029.
 */
#include "platform/json_text.hpp"

#include <cstdio>

namespace corvanite::shell {

JsonText JsonText::null() { return JsonText("null"); }

JsonText JsonText::empty_object() { return JsonText("{}"); }

JsonText JsonText::string(std::string_view value) {
    std::string out;
    append_json_string(out, value);
    return JsonText(std::move(out));
}

void append_json_string(std::string& out, std::string_view value) {
    out += '"';
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            default: break;
        }
        // U+2028 / U+2029 are E2 80 A8 / E2 80 A9 in UTF-8.
        if (c == 0xE2 && i + 2 < value.size() && static_cast<unsigned char>(value[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(value[i + 2]) & 0xFE) == 0xA8) {
            out += static_cast<unsigned char>(value[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            continue;
        }
        // Bytes 0x20 and above, including other UTF-8 sequences, are copied as they are.
        out += static_cast<char>(c);
    }
    out += '"';
}

}  // namespace corvanite::shell
