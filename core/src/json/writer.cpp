/*
 * Builds JSON text into one buffer through chained calls. Every value, key and container opening
 * first passes through before_value, which emits the separating comma and, when indented, a
 * newline with two spaces per depth level. need_comma_ records whether the current container
 * already holds something, and after_key_ lets the value after a key skip the separator. value
 * walks a Value tree recursively onto the same calls. Callers must pair begin and end calls and
 * alternate key and value inside objects.
 */
#include "corvanite/json/writer.hpp"

#include <cmath>
#include <utility>

#include "corvanite/json/value.hpp"
#include "number_format.hpp"

namespace corvanite::json {

void append_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes 0x20 and above, other than quote and backslash, pass through unchanged, UTF-8
        // sequences included; runs of them are copied in one append when the next escape is met.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, start, i - start);
        start = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xf];
        }
    }
    // Flushes the run after the last escaped byte, or the whole text if nothing needed escaping.
    out.append(text, start, std::string_view::npos);
    out += '"';
}

void Writer::before_value() {
    // A value right after a key follows the colon directly, with no comma and no break, and the
    // flag is cleared for the next item.
    if (std::exchange(after_key_, false)) return;
    if (need_comma_) out_ += ',';
    need_comma_ = true;
    // Top-level values get no break, so indented output does not begin with a newline.
    if (indented_ && depth_ > 0) line_break();
}

void Writer::line_break() {
    out_ += '\n';
    out_.append(2 * depth_, ' ');
}

void Writer::open(char bracket) {
    before_value();
    out_ += bracket;
    ++depth_;
    // A new container starts empty, so its first item gets no comma.
    need_comma_ = false;
}

void Writer::close(char bracket) {
    // An unmatched close leaves depth at 0 instead of wrapping around.
    if (depth_ > 0) --depth_;
    // need_comma_ still set: the container holds something, so its end goes on a line of its own.
    if (indented_ && need_comma_) line_break();
    // For example, indented begin_object, key a, number 1, end_object gives an opening brace, a
    // newline, two spaces, "a": 1, a newline and a closing brace, while an empty container closes
    // as {} with no break.
    out_ += bracket;
    // The closed container counts as an item of its parent, so a following sibling gets a comma.
    need_comma_ = true;
}

Writer& Writer::begin_object() {
    open('{');
    return *this;
}

Writer& Writer::end_object() {
    close('}');
    return *this;
}

Writer& Writer::begin_array() {
    open('[');
    return *this;
}

Writer& Writer::end_array() {
    close(']');
    return *this;
}

Writer& Writer::key(std::string_view name) {
    before_value();
    append_string(out_, name);
    out_ += indented_ ? ": " : ":";
    after_key_ = true;
    return *this;
}

Writer& Writer::null() {
    before_value();
    out_ += "null";
    return *this;
}

Writer& Writer::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
    return *this;
}

Writer& Writer::string(std::string_view text) {
    before_value();
    append_string(out_, text);
    return *this;
}

Writer& Writer::number(std::uint64_t n) {
    before_value();
    out_ += std::to_string(n);
    return *this;
}

Writer& Writer::number(std::int64_t n) {
    before_value();
    out_ += std::to_string(n);
    return *this;
}

Writer& Writer::number(double d) {
    // NaN and infinities have no JSON form, so they are written as null.
    if (!std::isfinite(d)) return null();
    before_value();
    detail::append_json_float(out_, d);
    return *this;
}

Writer& Writer::raw(std::string_view json_text) {
    before_value();
    // The text is inserted as given, so the caller must pass one complete JSON value for the
    // output to stay well formed.
    out_ += json_text;
    return *this;
}

Writer& Writer::value(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::null: return null();
        case Value::Kind::boolean: return boolean(v.as_bool());
        case Value::Kind::number: {
            const Number& n = v.as_number();
            switch (n.kind()) {
                case Number::Kind::unsigned_integer: return number(n.as_unsigned());
                case Number::Kind::signed_integer: return number(n.as_signed());
                case Number::Kind::floating: return number(n.as_double());
            }
            // Reached only if the number's kind matches no listed case.
            return *this;
        }
        case Value::Kind::string: return string(v.as_string());
        case Value::Kind::array:
            begin_array();
            for (const Value& e : v.as_array()) value(e);
            return end_array();
        case Value::Kind::object:
            begin_object();
            for (const Member& m : v.as_object()) {
                key(m.first);
                value(m.second);
            }
            return end_object();
    }
    return *this;
}

}  // namespace corvanite::json
