#pragma once
// The two sources typed reading works on: a pull reader over JSON text that knows where it
// stands (every error ends with " at line {} column {}"), and a cursor over a parsed Value
// (errors without position). Both offer the same operations, so one record reader serves both.
//
// Every operation returns false once an error is recorded; the first error is kept.
// Errors raised by a reader of a value (type, length, missing or duplicate field) are first
// recorded without position; `fix_position` gives them the place where that value's reading
// ended, as the innermost reader that sees them calls it.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "corvanite/error.hpp"
#include "corvanite/json/value.hpp"

namespace corvanite::json {

// What a compound value turned out to be when opened.
enum class Shape { failed, seq, map };

// The expectation of a compound value, joined only when an error needs it
// ("a sequence", or "struct " and a record's name).
struct Expected {
    std::string_view prefix;
    std::string_view name;
    std::string text() const { return std::string(prefix).append(name); }
};

// The description of an unexpected value in "invalid type: {}, expected {}" messages.
std::string describe_unexpected(const Value& value);
std::string describe_unexpected(const Number& number);
// "string \"...\"" with the string quoted and escaped.
std::string describe_unexpected_string(std::string_view text);

// Messages of the errors a value's reader raises.
std::string invalid_type_message(std::string_view unexpected, std::string_view expected);
std::string invalid_value_message(std::string_view unexpected, std::string_view expected);
std::string invalid_length_message(std::size_t length, std::string_view expected);
std::string missing_field_message(std::string_view field);
std::string duplicate_field_message(std::string_view field);

// What a source of typed reading offers; the record readers of record.hpp take any.
// `Compound` is the source's state for one open array or object: `open` starts it as an array
// (a record or list is expected) or an object (when `allow_map`); `next_element` and
// `next_key` step through it (a key's view lives until the next reading call); `member_value`
// comes before a named member's value and `skip_member` passes over one that is no field;
// `close_seq` and `close_map` end it, given whether reading its contents went well.
// `read_null` consumes a null and sets its flag, or leaves anything else unread.
template <class S>
concept Source = requires(S& s, typename S::Compound& c, const Expected& expected, bool& flag, std::string_view& key,
                          std::string& text, std::uint64_t& u, std::int64_t& i, double& d, Value& value,
                          std::string message) {
    { s.open(c, expected, flag) } -> std::same_as<Shape>;
    { s.next_element(c, flag) } -> std::same_as<bool>;
    { s.next_key(c, key, flag) } -> std::same_as<bool>;
    { s.member_value(c) } -> std::same_as<bool>;
    { s.skip_member(c) } -> std::same_as<bool>;
    { s.close_seq(c, flag) } -> std::same_as<bool>;
    { s.close_map(c, flag) } -> std::same_as<bool>;
    { s.read_string(text) } -> std::same_as<bool>;
    { s.read_bool(flag) } -> std::same_as<bool>;
    { s.read_unsigned(u, u, key) } -> std::same_as<bool>;
    { s.read_signed(i, i, i, key) } -> std::same_as<bool>;
    { s.read_double(d, key) } -> std::same_as<bool>;
    { s.read_null(flag) } -> std::same_as<bool>;
    { s.read_value(value) } -> std::same_as<bool>;
    { s.skip_value() } -> std::same_as<bool>;
    { s.finish() } -> std::same_as<bool>;
    { s.fail(message) } -> std::same_as<bool>;
    { s.fix_position() } -> std::same_as<bool>;
    { std::as_const(s).failed() } -> std::same_as<bool>;
    { std::as_const(s).error() } -> std::same_as<Error>;
};

class TextReader {
public:
    // Nesting levels of arrays and objects allowed: the 128th fails.
    static constexpr int max_depth = 128;

    explicit TextReader(std::string_view input)
        : begin_(input.data()), p_(input.data()), end_(input.data() + input.size()) {}

    struct Compound {
        bool first = true;
    };

    // Opens an array (when a record or list is expected) or an object (when `allow_map`),
    // or fails with EOF, "invalid type: {}, expected {expected}" or the recursion limit.
    Shape open(Compound& c, const Expected& expected, bool allow_map);
    // Whether the array holds another element; fails on a missing comma or a trailing comma.
    bool next_element(Compound& c, bool& has);
    // The next member name of an object, or has = false at its end. The view lives until the
    // next reading call.
    bool next_key(Compound& c, std::string_view& key, bool& has);
    // Before the value of a member whose name was read.
    bool member_value(Compound& c);
    // Skips the value of a member that is no field; it must still be well formed.
    bool skip_member(Compound& c);
    // Closes what `open` opened. `ok` is the result of reading its contents: the closing bracket
    // is still consumed when it failed, and a position-less error gets its position.
    bool close_seq(Compound& c, bool ok);
    bool close_map(Compound& c, bool ok);

    bool read_string(std::string& out);
    bool read_bool(bool& out);
    bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected);
    bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected);
    bool read_double(double& out, std::string_view expected);
    // Consumes `null` and sets is_null, or leaves anything else unread.
    bool read_null(bool& is_null);
    bool read_value(Value& out);
    bool skip_value();

    // Only white space may follow the document.
    bool finish();

    // Records an error without position (a value reader's own error).
    bool fail(std::string message);
    // Gives a recorded position-less error the current position; returns false.
    bool fix_position();

    bool failed() const { return failed_; }
    // The recorded error: the message followed by " at line {} column {}".
    Error error() const;

    // Internal: syntax errors of the reader itself.
    enum class Code : std::uint8_t;

private:
    int peek_ws();
    int peek() const { return p_ < end_ ? static_cast<unsigned char>(*p_) : -1; }
    bool fail_here(Code code);
    bool fail_peek(Code code);
    bool fail_at(Code code, const char* at);
    bool enter(const char* at);
    bool parse_ident(std::string_view rest);
    bool parse_str(std::string& out, std::string_view& view);
    bool parse_escape(std::string& out);
    bool parse_unicode_escape(std::string& out);
    bool decode_hex_escape(std::uint16_t& out);
    bool ignore_str();
    bool ignore_escape();
    bool parse_number(Number& out, bool negative);
    bool read_number(Number& out, std::string_view expected);
    bool accept(std::string message);
    bool scan_number(bool ignoring, bool& is_float, std::uint64_t& integer, bool& overflow);
    bool ignore_number();
    bool invalid_type_at_peek(std::string_view expected);
    bool skip_key_and_colon();
    bool end_seq();
    bool end_map();

    const char* begin_;
    const char* p_;
    const char* end_;
    int depth_left_ = max_depth;
    std::string scratch_;
    bool failed_ = false;
    bool positioned_ = false;
    std::string message_;
    const char* error_at_ = nullptr;
};

class ValueSource {
public:
    explicit ValueSource(const Value& root) : cur_(&root) {}

    struct Compound {
        const Value* container = nullptr;
        std::size_t index = 0;
    };

    Shape open(Compound& c, const Expected& expected, bool allow_map);
    bool next_element(Compound& c, bool& has);
    bool next_key(Compound& c, std::string_view& key, bool& has);
    bool member_value(Compound& c);
    bool skip_member(Compound& c);
    // More elements than were read fail with "invalid length {}, expected fewer elements in array".
    bool close_seq(Compound& c, bool ok);
    bool close_map(Compound& c, bool ok);

    bool read_string(std::string& out);
    bool read_bool(bool& out);
    bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected);
    bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected);
    bool read_double(double& out, std::string_view expected);
    bool read_null(bool& is_null);
    bool read_value(Value& out);
    bool skip_value() { return true; }

    bool finish() { return !failed_; }
    bool fail(std::string message);
    bool fix_position() { return false; }
    bool failed() const { return failed_; }
    Error error() const { return Error::message(message_); }

private:
    bool invalid_type(std::string_view expected);
    bool accept(std::string message);
    const Value* cur_;
    bool failed_ = false;
    std::string message_;
};

static_assert(Source<TextReader>);
static_assert(Source<ValueSource>);

}  // namespace corvanite::json
