/*
 * Builds the error texts used when JSON input has the wrong shape and checks whether a parsed
 * Number fits an integer field. Values are described in a fixed wording (null, boolean `true`,
 * integer `5`, a quoted string, sequence, map) that the message builders wrap as "invalid type: X,
 * expected Y" and similar. visit_unsigned and visit_signed return an empty string on success and
 * such a message otherwise, which TextReader::accept turns into a failure.
 */
#include "corvanite/json/reader.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

#include "corvanite/json/record.hpp"
#include "corvanite/text/hex.hpp"
#include "corvanite/text/utf8.hpp"
#include "number_check.hpp"
#include "number_format.hpp"

namespace corvanite::json {

// ---- descriptions and messages ---------------------------------------------------------

std::string describe_unexpected_string(std::string_view text) {
    std::string out = "string \"";
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = c;
        std::size_t len = 1;
        if (c >= 0x80) {
            len = utf8::sequence_length(text, i, cp);
            if (len == 0) {  // not UTF-8: shown as the replacement character
                out += "\xEF\xBF\xBD";
                ++i;
                continue;
            }
        }
        switch (cp) {
            case 0: out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            default:
                if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || cp == 0xad) {
                    char buf[16];
                    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, cp, 16);
                    (void)ec;
                    out += "\\u{";
                    out.append(buf, static_cast<std::size_t>(end - buf));
                    out += '}';
                } else {
                    // Printable characters keep their original bytes, all len of them for a
                    // multibyte sequence.
                    out.append(text, i, len);
                }
        }
        i += len;
    }
    out += '"';
    return out;
}

// Floating values use the plain decimal form, so 1e3 is described as floating point `1000.0`.
std::string describe_unexpected(const Number& number) {
    switch (number.kind()) {
        case Number::Kind::unsigned_integer: return "integer `" + std::to_string(number.as_unsigned()) + "`";
        case Number::Kind::signed_integer: return "integer `" + std::to_string(number.as_signed()) + "`";
        case Number::Kind::floating: return "floating point `" + detail::plain_float_text(number.as_double()) + "`";
    }
    return {};
}

std::string describe_unexpected(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::null: return "null";
        case Value::Kind::boolean: return value.as_bool() ? "boolean `true`" : "boolean `false`";
        case Value::Kind::number: return describe_unexpected(value.as_number());
        case Value::Kind::string: return describe_unexpected_string(value.as_string());
        case Value::Kind::array: return "sequence";
        case Value::Kind::object: return "map";
    }
    return {};
}

std::string invalid_type_message(std::string_view unexpected, std::string_view expected) {
    return std::string("invalid type: ").append(unexpected).append(", expected ").append(expected);
}

std::string invalid_value_message(std::string_view unexpected, std::string_view expected) {
    return std::string("invalid value: ").append(unexpected).append(", expected ").append(expected);
}

std::string invalid_length_message(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field_message(std::string_view field) {
    return std::string("missing field `").append(field).append("`");
}

std::string duplicate_field_message(std::string_view field) {
    return std::string("duplicate field `").append(field).append("`");
}

namespace detail {
std::string record_length_expectation(std::string_view name, std::size_t fields) {
    // Example: name Point with 1 field gives "struct Point with 1 element"; with 2 fields, "struct
    // Point with 2 elements".
    return "struct " + std::string(name) + " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}
}  // namespace detail

namespace detail {

// A signed integer is an invalid value and a float an invalid type whatever their size; out is
// written only on success. Example: max 255 and 300 give "invalid value: integer `300`, expected "
// followed by expected.
std::string visit_unsigned(const Number& n, std::uint64_t max, std::string_view expected, std::uint64_t& out) {
    switch (n.kind()) {
        case Number::Kind::unsigned_integer:
            if (n.as_unsigned() > max) return invalid_value_message(describe_unexpected(n), expected);
            out = n.as_unsigned();
            return {};
        case Number::Kind::signed_integer: return invalid_value_message(describe_unexpected(n), expected);
        case Number::Kind::floating: return invalid_type_message(describe_unexpected(n), expected);
    }
    return {};
}

// An unsigned integer needs only the upper bound, a signed one is checked against both. Example:
// with min -128 and max 127, unsigned 200 and signed -200 are invalid values, signed -5 sets out
// to -5.
std::string visit_signed(const Number& n, std::int64_t min, std::int64_t max, std::string_view expected,
                         std::int64_t& out) {
    switch (n.kind()) {
        case Number::Kind::unsigned_integer:
            if (n.as_unsigned() > static_cast<std::uint64_t>(max))
                return invalid_value_message(describe_unexpected(n), expected);
            out = static_cast<std::int64_t>(n.as_unsigned());
            return {};
        case Number::Kind::signed_integer:
            if (n.as_signed() < min || n.as_signed() > max)
                return invalid_value_message(describe_unexpected(n), expected);
            out = n.as_signed();
            return {};
        case Number::Kind::floating: return invalid_type_message(describe_unexpected(n), expected);
    }
    return {};
}

}  // namespace detail

}  // namespace corvanite::json
