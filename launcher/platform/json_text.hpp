#pragma once
// A JSON document carried as its text between the page and the program's commands.
// The shell never looks inside: the page's values pass through as the web view wrote them.

#include <string>
#include <string_view>

namespace corvanite::shell {

class JsonText {
public:
    // `text` must already be one complete JSON value.
    explicit JsonText(std::string text) : text_(std::move(text)) {}

    static JsonText null();
    static JsonText empty_object();
    // A JSON string holding `value` (UTF-8), quoted and escaped.
    static JsonText string(std::string_view value);

    const std::string& text() const { return text_; }
    bool operator==(const JsonText&) const = default;

private:
    std::string text_;
};

// Appends `value` to `out` as a quoted JSON string. Besides the escapes JSON requires,
// U+2028 and U+2029 are escaped so the text is also a safe script literal.
void append_json_string(std::string& out, std::string_view value);

}  // namespace corvanite::shell
