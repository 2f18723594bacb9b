#pragma once
// JSON writer: compact (no white space at all) or indented; commas are placed by the writer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvanite::json {

class Value;

// compact: no white space. indented: each member and element on a line of its own, two spaces
// deeper per level, ": " after keys, empty containers as {} and [], no line break at the end.
enum class Layout { compact, indented };

// Appends `text` as a JSON string in double quotes. Escaped are only the quotation mark,
// the backslash, \b \t \n \f \r by name and other characters below U+0020 as \u00xx
// (lowercase hex); everything else, '/' and non-ASCII included, is copied byte for byte.
void append_string(std::string& out, std::string_view text);

// Builds one JSON value. Keys and values are appended in call order, e.g.
//   Writer w; w.begin_object().member("ok", true).key("list").begin_array().end_array().end_object();
// Records with a field table, vectors, optionals (null when empty) and Values go through `value`
// (declared in record.hpp).
class Writer {
public:
    explicit Writer(Layout layout = Layout::compact) : indented_(layout == Layout::indented) {}

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    // The name of the next object member; its value follows with any value call.
    Writer& key(std::string_view name);

    Writer& null();
    Writer& boolean(bool b);
    Writer& string(std::string_view text);
    Writer& number(std::uint64_t n);
    Writer& number(std::int64_t n);
    Writer& number(std::uint32_t n) { return number(static_cast<std::uint64_t>(n)); }
    Writer& number(std::int32_t n) { return number(static_cast<std::int64_t>(n)); }
    // Shortest text that reads back to the same double; non-finite values are written as null.
    Writer& number(double d);
    // A value that is already JSON text, copied unchanged.
    Writer& raw(std::string_view json_text);
    Writer& value(const Value& v);

    // Any value with a codec (record.hpp): records, strings, numbers, lists, optionals.
    template <class T>
    Writer& value(const T& v);
    template <class T>
    Writer& member(std::string_view name, const T& v) {
        key(name);
        return value(v);
    }

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    void line_break();
    void open(char bracket);
    void close(char bracket);
    std::string out_;
    bool indented_ = false;
    bool need_comma_ = false;  // a value came before in this container: the next one needs a comma
    bool after_key_ = false;   // the next value is a member's, on the key's line
    std::size_t depth_ = 0;
};

}  // namespace corvanite::json
