/*
 * A pull-style JSON reader over the bytes from begin_ to end_, whose cursor p_ only moves forward.
 * Record readers drive it: open enters an array or object, next_element or next_key with
 * member_value walks it, close_seq or close_map leaves it, and the read_* methods take scalars;
 * skip_value passes over unwanted values and read_value builds a generic Value tree. Every error
 * goes through fail_at or fail and only the first is kept, so callers simply return false upward;
 * error() later turns the saved position into a line and column. enter decrements depth_left_ and
 * each close gives the level back, which bounds nesting.
 */
#include "corvanite/json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include "corvanite/json/record.hpp"
#include "corvanite/text/hex.hpp"
#include "corvanite/text/utf8.hpp"
#include "number_check.hpp"
#include "number_format.hpp"

namespace corvanite::json {

enum class TextReader::Code : std::uint8_t {
    eof_while_parsing_list,
    eof_while_parsing_object,
    eof_while_parsing_string,
    eof_while_parsing_value,
    expected_colon,
    expected_list_comma_or_end,
    expected_object_comma_or_end,
    expected_some_ident,
    expected_some_value,
    invalid_escape,
    invalid_number,
    number_out_of_range,
    invalid_unicode_code_point,
    control_character_while_parsing_string,
    key_must_be_a_string,
    lone_leading_surrogate_in_hex_escape,
    trailing_comma,
    trailing_characters,
    unexpected_end_of_hex_escape,
    recursion_limit_exceeded,
};

namespace {

using Code = TextReader::Code;

// The final return is reached only for a value outside the enumerators.
std::string_view code_text(Code code) {
    switch (code) {
        case Code::eof_while_parsing_list: return "EOF while parsing a list";
        case Code::eof_while_parsing_object: return "EOF while parsing an object";
        case Code::eof_while_parsing_string: return "EOF while parsing a string";
        case Code::eof_while_parsing_value: return "EOF while parsing a value";
        case Code::expected_colon: return "expected `:`";
        case Code::expected_list_comma_or_end: return "expected `,` or `]`";
        case Code::expected_object_comma_or_end: return "expected `,` or `}`";
        case Code::expected_some_ident: return "expected ident";
        case Code::expected_some_value: return "expected value";
        case Code::invalid_escape: return "invalid escape";
        case Code::invalid_number: return "invalid number";
        case Code::number_out_of_range: return "number out of range";
        case Code::invalid_unicode_code_point: return "invalid unicode code point";
        case Code::control_character_while_parsing_string:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case Code::key_must_be_a_string: return "key must be a string";
        case Code::lone_leading_surrogate_in_hex_escape: return "lone leading surrogate in hex escape";
        case Code::trailing_comma: return "trailing comma";
        case Code::trailing_characters: return "trailing characters";
        case Code::unexpected_end_of_hex_escape: return "unexpected end of hex escape";
        case Code::recursion_limit_exceeded: return "recursion limit exceeded";
    }
    return "invalid JSON";
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// A byte that ends the fast scan of a string: quotation mark, backslash or control character.
bool is_string_stop(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// The bytes of a string up to the next stop byte. Manifests are mostly long hash texts and paths,
// so eight bytes are tested at once; each test below tells exactly whether a byte of the word is
// a quotation mark, a backslash or below 0x20.
const char* skip_to_string_stop(const char* p, const char* end) {
    // memcpy loads the eight bytes without any alignment demand. has_zero_byte is nonzero when
    // some byte of its argument is zero, so XOR with a repeated quotation mark or backslash zeroes
    // each matching byte; the third term flags bytes below 0x20, and ~word keeps bytes of 0x80 and
    // above out. On a hit, or with fewer than eight bytes left, the byte loop finds the exact
    // stop.
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const auto has_zero_byte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        const std::uint64_t stops = has_zero_byte(word ^ (ones * '"')) | has_zero_byte(word ^ (ones * '\\')) |
                                    ((word - ones * 0x20) & ~word & highs);
        if (stops != 0) break;
        p += 8;
    }
    while (p < end && !is_string_stop(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// Keys of an object without duplicates; a later value replaces the earlier one in its place.
void remove_duplicate_keys(Object& object) {
    // Indices are stably sorted by key, so in a run of equal keys the first index is the earliest
    // member and the last the latest. Example: keys a, b, a give order 0, 2, 1; member 0 takes
    // member 2's value, member 2 is dropped, leaving a (second value), b.
    if (object.size() < 2) return;
    std::vector<std::size_t> order(object.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return object[a].first < object[b].first; });
    std::vector<bool> drop(object.size(), false);
    bool any = false;
    // After a run ending at j, setting i to j lets the loop's ++i compare order[j+1] with
    // order[j], the first index of the next run.
    for (std::size_t i = 1; i < order.size(); ++i) {
        std::size_t j = i;
        while (j < order.size() && object[order[j]].first == object[order[i - 1]].first) ++j;
        if (j == i) continue;
        // order[i-1] is the first occurrence, order[j-1] the last.
        object[order[i - 1]].second = std::move(object[order[j - 1]].second);
        for (std::size_t k = i; k < j; ++k) drop[order[k]] = true;
        any = true;
        i = j;
    }
    if (!any) return;
    // Compaction keeps the surviving members in their input order.
    std::size_t w = 0;
    for (std::size_t r = 0; r < object.size(); ++r) {
        if (drop[r]) continue;
        if (w != r) object[w] = std::move(object[r]);
        ++w;
    }
    object.resize(w);
}

// Magnitude of a decimal number text as the exponent of its leading digit; only its sign is used.
long long decimal_magnitude(std::string_view text) {
    // Example: 1e400 has one integer digit plus exponent 400, giving 401 (too large); 0.0001e-400
    // has three leading fraction zeros, giving -403 (too small). Leading integer zeros are not
    // counted.
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') ++i;
    long long int_digits = 0;
    long long leading_fraction_zeros = 0;
    bool nonzero = false;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        if (text[i] != '0') nonzero = true;
        if (nonzero) ++int_digits;
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && is_digit(text[i]); ++i) {
            if (text[i] != '0') nonzero = true;
            if (!nonzero) ++leading_fraction_zeros;
        }
    }
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
        for (; i < text.size() && is_digit(text[i]); ++i) {
            // Accumulation stops past 10^12, far beyond any double exponent, so long long cannot
            // overflow.
            if (exponent < 1'000'000'000'000LL) exponent = exponent * 10 + (text[i] - '0');
        }
        if (neg) exponent = -exponent;
    }
    return (int_digits > 0 ? int_digits : -leading_fraction_zeros) + exponent;
}

}  // namespace

// ---- TextReader: errors ----------------------------------------------------------------

bool TextReader::fail_at(Code code, const char* at) {
    // Later calls change nothing once failed_ is set, so a message raised deep inside survives the
    // failures its callers report while unwinding. The constant false lets callers return its
    // result directly.
    if (failed_) return false;
    failed_ = true;
    positioned_ = true;
    message_ = code_text(code);
    error_at_ = at;
    return false;
}

bool TextReader::fail_here(Code code) { return fail_at(code, p_); }

// The position is one byte past the cursor, or the end if none, so the column counts the byte
// being looked at: a stray x at the very start reports column 1.
bool TextReader::fail_peek(Code code) { return fail_at(code, p_ < end_ ? p_ + 1 : end_); }

// Records a message with no position; fix_position or error() supplies the cursor later, after
// whatever the caller went on to consume.
bool TextReader::fail(std::string message) {
    if (failed_) return false;
    failed_ = true;
    positioned_ = false;
    message_ = std::move(message);
    return false;
}

bool TextReader::fix_position() {
    if (failed_ && !positioned_) {
        positioned_ = true;
        error_at_ = p_;
    }
    return false;
}

Error TextReader::error() const {
    const char* at = positioned_ ? error_at_ : p_;
    const std::string_view before(begin_, static_cast<std::size_t>(at - begin_));
    const std::size_t last_newline = before.rfind('\n');
    const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    const std::size_t line =
        1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
    const std::size_t column = before.size() - line_start;
    return Error::message(message_ + " at line " + std::to_string(line) + " column " + std::to_string(column));
}

// ---- TextReader: structure -------------------------------------------------------------

int TextReader::peek_ws() {
    // Skips only space, newline, tab and carriage return, leaving p_ on the next byte unconsumed;
    // -1 means end of input.
    while (p_ < end_) {
        const char c = *p_;
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
        ++p_;
    }
    return -1;
}

// The counter is decremented before the check and not restored on failure; p_ moves past the
// bracket only on success.
bool TextReader::enter(const char* at) {
    if (--depth_left_ == 0) return fail_at(Code::recursion_limit_exceeded, at + 1);
    p_ = at + 1;
    return true;
}

// allow_map lets a record be read from an object as well as an array; any other value is reported
// as an invalid type naming expected.
Shape TextReader::open(Compound&, const Expected& expected, bool allow_map) {
    const int c = peek_ws();
    if (c < 0) {
        fail_peek(Code::eof_while_parsing_value);
        return Shape::failed;
    }
    if (c == '[' || (allow_map && c == '{')) {
        if (!enter(p_)) return Shape::failed;
        return c == '[' ? Shape::seq : Shape::map;
    }
    invalid_type_at_peek(expected.text());
    return Shape::failed;
}

// c.first lets the first element go without a comma and later ones need one: [1,] fails with
// trailing comma, [1 2] with expected `,` or `]`, and [] ends at the first check.
bool TextReader::next_element(Compound& c, bool& has) {
    int ch = peek_ws();
    if (ch < 0) return fail_peek(Code::eof_while_parsing_list);
    if (ch == ']') {
        has = false;
        return true;
    }
    if (c.first) {
        c.first = false;
        has = true;
        return true;
    }
    if (ch != ',') return fail_peek(Code::expected_list_comma_or_end);
    ++p_;
    ch = peek_ws();
    if (ch == ']') return fail_peek(Code::trailing_comma);
    if (ch < 0) return fail_peek(Code::eof_while_parsing_value);
    has = true;
    return true;
}

// The key view may point into scratch_, which the next string with escapes overwrites, so a caller
// copies it before reading the value, as read_value does.
bool TextReader::next_key(Compound& c, std::string_view& key, bool& has) {
    int ch = peek_ws();
    if (ch == '}') {
        has = false;
        return true;
    }
    if (ch < 0) return fail_peek(Code::eof_while_parsing_object);
    // A comma is accepted only after a member, so {, reaches the key check and fails with key must
    // be a string.
    if (ch == ',' && !c.first) {
        ++p_;
        ch = peek_ws();
    } else if (c.first) {
        c.first = false;
    } else {
        return fail_peek(Code::expected_object_comma_or_end);
    }
    if (ch == '"') {
        ++p_;
        if (!parse_str(scratch_, key)) return false;
        has = true;
        return true;
    }
    if (ch == '}') return fail_peek(Code::trailing_comma);
    if (ch < 0) return fail_peek(Code::eof_while_parsing_value);
    return fail_peek(Code::key_must_be_a_string);
}

bool TextReader::member_value(Compound&) {
    const int ch = peek_ws();
    if (ch == ':') {
        ++p_;
        return true;
    }
    if (ch < 0) return fail_peek(Code::eof_while_parsing_object);
    return fail_peek(Code::expected_colon);
}

bool TextReader::skip_member(Compound& c) { return member_value(c) && skip_value(); }

// A comma here means more elements followed than were read: [1,] gives trailing comma, and [1,2,3]
// read as two elements gives trailing characters.
bool TextReader::end_seq() {
    int ch = peek_ws();
    if (ch == ']') {
        ++p_;
        return true;
    }
    if (ch == ',') {
        ++p_;
        ch = peek_ws();
        return fail_peek(ch == ']' ? Code::trailing_comma : Code::trailing_characters);
    }
    if (ch < 0) return fail_peek(Code::eof_while_parsing_list);
    return fail_peek(Code::trailing_characters);
}

bool TextReader::end_map() {
    const int ch = peek_ws();
    if (ch == '}') {
        ++p_;
        return true;
    }
    // A comma left at this point is reported as a trailing comma whatever follows it.
    if (ch == ',') return fail_peek(Code::trailing_comma);
    if (ch < 0) return fail_peek(Code::eof_while_parsing_object);
    return fail_peek(Code::trailing_characters);
}

// The closing bracket is looked at even after a failure inside, so that a value reader's own
// error (missing field, invalid length) is placed after it.
bool TextReader::close_seq(Compound&, bool ok) {
    // After an inner failure, end_seq's fail calls are no-ops, so it only moves the cursor past a
    // closing bracket that is there; fix_position then places an unpositioned message at that
    // cursor.
    ++depth_left_;
    const bool closed = end_seq();
    if (!ok) return fix_position();
    return closed;
}

bool TextReader::close_map(Compound&, bool ok) {
    ++depth_left_;
    const bool closed = end_map();
    if (!ok) return fix_position();
    return closed;
}

// Only whitespace may follow the top-level value; a reader that already failed keeps its own
// error.
bool TextReader::finish() {
    if (failed_) return false;
    if (peek_ws() >= 0) return fail_peek(Code::trailing_characters);
    return true;
}

// ---- TextReader: scalars ---------------------------------------------------------------

bool TextReader::parse_ident(std::string_view rest) {
    // The caller has consumed the first letter. p_ advances before each comparison, so for nulx
    // the error is placed just after the x.
    for (char expected : rest) {
        if (p_ == end_) return fail_here(Code::eof_while_parsing_value);
        if (*p_++ != expected) return fail_here(Code::expected_some_ident);
    }
    return true;
}

// All four bytes are consumed before validity is reported, so an invalid escape is placed after
// them; with fewer than four left the cursor moves to the end and end of input is reported.
// Example: 00e9 gives 0xE9.
bool TextReader::decode_hex_escape(std::uint16_t& out) {
    if (end_ - p_ < 4) {
        p_ = end_;
        return fail_here(Code::eof_while_parsing_string);
    }
    int n = 0;
    bool valid = true;
    for (int i = 0; i < 4; ++i) {
        const int v = hex_digit_value(p_[i]);
        if (v < 0) valid = false;
        // v & 0xf keeps the shift defined when v is negative; the value is discarded in that case
        // anyway.
        n = (n << 4) | (v & 0xf);
    }
    p_ += 4;
    if (!valid) return fail_here(Code::invalid_escape);
    out = static_cast<std::uint16_t>(n);
    return true;
}

bool TextReader::parse_unicode_escape(std::string& out) {
    std::uint16_t n = 0;
    if (!decode_hex_escape(n)) return false;
    // A low surrogate without a high one before it is rejected under the lone-surrogate message.
    if (n >= 0xDC00 && n <= 0xDFFF) return fail_here(Code::lone_leading_surrogate_in_hex_escape);
    if (n < 0xD800 || n > 0xDBFF) {
        utf8::append(out, n);
        return true;
    }
    // A high surrogate must be followed at once by a backslash-u escape holding the low half.
    for (char expected : std::string_view("\\u")) {
        if (p_ == end_) return fail_here(Code::eof_while_parsing_string);
        if (*p_++ != expected) return fail_here(Code::unexpected_end_of_hex_escape);
    }
    std::uint16_t n2 = 0;
    if (!decode_hex_escape(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here(Code::lone_leading_surrogate_in_hex_escape);
    // Example: D83D then DE00 give ((0x3D << 10) | 0x200) + 0x10000 = 0x1F600.
    utf8::append(out, ((static_cast<std::uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00u)) + 0x10000u);
    return true;
}

bool TextReader::parse_escape(std::string& out) {
    if (p_ == end_) return fail_here(Code::eof_while_parsing_string);
    switch (*p_++) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': return parse_unicode_escape(out);
        default: return fail_here(Code::invalid_escape);
    }
}

// The body of a string whose opening quotation mark was consumed. Without escapes `view`
// points into the input; with escapes it points into `buffer`.
bool TextReader::parse_str(std::string& buffer, std::string_view& view) {
    // Bytes are copied only once an escape appears: the text so far goes into buffer, the escape's
    // result is appended, and start moves past it. UTF-8 is checked on the finished view, so
    // invalid raw bytes fail with invalid unicode code point placed after the closing quote.
    const char* start = p_;
    bool copied = false;
    for (;;) {
        p_ = skip_to_string_stop(p_, end_);
        if (p_ == end_) return fail_here(Code::eof_while_parsing_string);
        const char c = *p_;
        if (c == '"') {
            if (copied) {
                buffer.append(start, p_);
                view = buffer;
            } else {
                view = std::string_view(start, static_cast<std::size_t>(p_ - start));
            }
            ++p_;
            if (!utf8::is_valid(view)) return fail_here(Code::invalid_unicode_code_point);
            return true;
        }
        if (c == '\\') {
            // buffer is shared scratch space, so it is cleared once per string, on the first
            // escape.
            if (!copied) buffer.clear();
            copied = true;
            buffer.append(start, p_);
            ++p_;
            if (!parse_escape(buffer)) return false;
            start = p_;
            continue;
        }
        // The cursor steps past the control character first, so the reported column points at it.
        ++p_;
        return fail_here(Code::control_character_while_parsing_string);
    }
}

bool TextReader::ignore_escape() {
    if (p_ == end_) return fail_here(Code::eof_while_parsing_string);
    switch (*p_++) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': return true;
        case 'u': {
            std::uint16_t ignored = 0;
            return decode_hex_escape(ignored);
        }
        default: return fail_here(Code::invalid_escape);
    }
}

// A skipped string: escapes must be well formed, the bytes are not otherwise checked.
bool TextReader::ignore_str() {
    // Escapes are checked, but neither UTF-8 validity nor surrogate pairing is, unlike parse_str.
    for (;;) {
        p_ = skip_to_string_stop(p_, end_);
        if (p_ == end_) return fail_here(Code::eof_while_parsing_string);
        if (*p_ == '"') {
            ++p_;
            return true;
        }
        if (*p_ != '\\') return fail_here(Code::control_character_while_parsing_string);
        ++p_;
        if (!ignore_escape()) return false;
    }
}

// The grammar of a number after its optional minus sign. A number being skipped reports
// "invalid number" where a number being read reports the end of input.
bool TextReader::scan_number(bool ignoring, bool& is_float, std::uint64_t& integer, bool& overflow) {
    // Examples: 01 fails at the second digit; 1. and 1e need digits after them; 1.x is an invalid
    // number, while 1. at the very end reports end of input when reading and invalid number when
    // skipping.
    const Code at_end = ignoring ? Code::invalid_number : Code::eof_while_parsing_value;
    if (p_ == end_) return fail_here(at_end);
    const char first = *p_++;
    integer = 0;
    overflow = false;
    is_float = false;
    if (first == '0') {
        if (p_ < end_ && is_digit(*p_)) return fail_peek(Code::invalid_number);
    } else if (first >= '1' && first <= '9') {
        integer = static_cast<std::uint64_t>(first - '0');
        constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        while (p_ < end_ && is_digit(*p_)) {
            const auto digit = static_cast<std::uint64_t>(*p_ - '0');
            // integer * 10 + digit exceeds the uint64 maximum exactly when integer > (max - digit)
            // / 10; after that digits are still consumed but not added, and the number is later
            // read as a double.
            if (!overflow && integer > (max - digit) / 10) overflow = true;
            if (!overflow) integer = integer * 10 + digit;
            ++p_;
        }
    } else {
        return fail_here(Code::invalid_number);
    }
    if (p_ < end_ && *p_ == '.') {
        ++p_;
        is_float = true;
        const char* digits = p_;
        while (p_ < end_ && is_digit(*p_)) ++p_;
        if (p_ == digits) return fail_peek(p_ < end_ ? Code::invalid_number : at_end);
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        is_float = true;
        if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        if (p_ == end_) return fail_here(at_end);
        if (!is_digit(*p_++)) return fail_here(Code::invalid_number);
        while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    return true;
}

bool TextReader::ignore_number() {
    bool is_float = false;
    bool overflow = false;
    std::uint64_t integer = 0;
    return scan_number(true, is_float, integer, overflow);
}

bool TextReader::parse_number(Number& out, bool negative) {
    // start takes in the minus sign the caller consumed, so from_chars below sees the whole number
    // text.
    const char* start = negative ? p_ - 1 : p_;
    bool is_float = false;
    bool overflow = false;
    std::uint64_t integer = 0;
    if (!scan_number(false, is_float, integer, overflow)) return false;
    constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;
    // Integer texts stay exact: non-negative ones become unsigned, -0 becomes the double -0.0 so
    // its sign survives, and negatives down to -2^63 become signed, with -2^63 set directly
    // because 2^63 does not fit int64 before negation. Fractions, exponents and larger magnitudes
    // such as -9223372036854775809 fall through to a double.
    if (!is_float && !overflow) {
        if (!negative) {
            out = Number::from_unsigned(integer);
            return true;
        }
        if (integer == 0) {
            out = Number::from_double(-0.0);
            return true;
        }
        if (integer <= min_magnitude) {
            out = Number::from_signed(integer == min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                                               : -static_cast<std::int64_t>(integer));
            return true;
        }
    }
    double d = 0;
    const auto [ptr, ec] = std::from_chars(start, p_, d);
    (void)ptr;
    // from_chars reports out of range for both overflow and underflow; decimal_magnitude tells
    // them apart, and an underflow becomes a zero with the number's sign, so 1e-400 reads as 0.0.
    if (ec == std::errc::result_out_of_range) {
        const std::string_view text(start, static_cast<std::size_t>(p_ - start));
        if (decimal_magnitude(text) > 0) return fail_here(Code::number_out_of_range);
        d = negative ? -0.0 : 0.0;
    }
    out = Number::from_double(d);
    return true;
}

// The offending scalar is consumed, so the message names it and is placed after it; a [ or { is
// not consumed. A scalar that is itself malformed reports its syntax error instead of the type
// message.
bool TextReader::invalid_type_at_peek(std::string_view expected) {
    std::string unexpected;
    switch (peek()) {
        case 'n':
            ++p_;
            if (!parse_ident("ull")) return false;
            unexpected = "null";
            break;
        case 't':
            ++p_;
            if (!parse_ident("rue")) return false;
            unexpected = "boolean `true`";
            break;
        case 'f':
            ++p_;
            if (!parse_ident("alse")) return false;
            unexpected = "boolean `false`";
            break;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
            const bool negative = peek() == '-';
            if (negative) ++p_;
            Number n;
            if (!parse_number(n, negative)) return false;
            unexpected = describe_unexpected(n);
            break;
        }
        case '"': {
            ++p_;
            std::string_view s;
            if (!parse_str(scratch_, s)) return false;
            unexpected = describe_unexpected_string(s);
            break;
        }
        case '[': unexpected = "sequence"; break;
        case '{': unexpected = "map"; break;
        default: return fail_peek(Code::expected_some_value);
    }
    fail(invalid_type_message(unexpected, expected));
    return fix_position();
}

bool TextReader::read_string(std::string& out) {
    const int c = peek_ws();
    if (c < 0) return fail_peek(Code::eof_while_parsing_value);
    if (c != '"') return invalid_type_at_peek("a string");
    ++p_;
    std::string_view view;
    if (!parse_str(scratch_, view)) return false;
    // out gets a copy because the view points into the input or into scratch_.
    out.assign(view);
    return true;
}

bool TextReader::read_bool(bool& out) {
    const int c = peek_ws();
    if (c < 0) return fail_peek(Code::eof_while_parsing_value);
    if (c == 't') {
        ++p_;
        out = true;
        return parse_ident("rue");
    }
    if (c == 'f') {
        ++p_;
        out = false;
        return parse_ident("alse");
    }
    return invalid_type_at_peek("a boolean");
}

bool TextReader::read_null(bool& is_null) {
    // Nothing is consumed when the next value is not null, including at end of input; the caller
    // then reads it normally.
    is_null = peek_ws() == 'n';
    if (!is_null) return true;
    ++p_;
    return parse_ident("ull");
}

// A number where `expected` is wanted; anything else is an invalid type.
bool TextReader::read_number(Number& out, std::string_view expected) {
    const int c = peek_ws();
    if (c < 0) return fail_peek(Code::eof_while_parsing_value);
    // A non-number is consumed and described by invalid_type_at_peek.
    if (c != '-' && !is_digit(c)) return invalid_type_at_peek(expected);
    if (c == '-') ++p_;
    return parse_number(out, c == '-');
}

// The verdict of a visitor: empty for success, else its message, placed after the number.
bool TextReader::accept(std::string message) {
    // An empty message means success; fix_position places a failure after the number just read.
    if (message.empty()) return true;
    fail(std::move(message));
    return fix_position();
}

bool TextReader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
    Number n;
    // Example: max 255 and input 256 fail with invalid value: integer `256`, expected followed by
    // expected, placed after the 256.
    return read_number(n, expected) && accept(detail::visit_unsigned(n, max, expected, out));
}

bool TextReader::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected) {
    Number n;
    return read_number(n, expected) && accept(detail::visit_signed(n, min, max, expected, out));
}

bool TextReader::read_double(double& out, std::string_view expected) {
    Number n;
    if (!read_number(n, expected)) return false;
    // Any number kind is accepted and converted; no range check is made.
    out = n.to_double();
    return true;
}

bool TextReader::read_value(Value& out) {
    const int c = peek_ws();
    if (c < 0) return fail_peek(Code::eof_while_parsing_value);
    switch (c) {
        case 'n':
            ++p_;
            out = Value();
            return parse_ident("ull");
        case 't':
            ++p_;
            out = Value(true);
            return parse_ident("rue");
        case 'f':
            ++p_;
            out = Value(false);
            return parse_ident("alse");
        case '"': {
            ++p_;
            std::string_view s;
            if (!parse_str(scratch_, s)) return false;
            out = Value(std::string(s));
            return true;
        }
        case '[': {
            Array array;
            // Arrays go through Codec<Array>::read on this reader, while objects are handled below
            // so that duplicate keys can be folded once all members are in.
            if (!Codec<Array>::read(*this, array)) return false;
            out = Value(std::move(array));
            return true;
        }
        case '{': {
            if (!enter(p_)) return false;
            Compound comp;
            Object object;
            bool ok = true;
            for (;;) {
                std::string_view key;
                bool has = false;
                if (!next_key(comp, key, has)) {
                    ok = false;
                    break;
                }
                if (!has) break;
                // The key is copied into the member before member_value and read_value run, since
                // its view may point into scratch_.
                Member& m = object.emplace_back(std::string(key), Value());
                if (!member_value(comp) || !read_value(m.second)) {
                    ok = false;
                    break;
                }
            }
            // On failure out is left untouched and the partial object is dropped.
            if (!close_map(comp, ok)) return false;
            // For duplicate keys the last value wins, kept at the first key's position.
            remove_duplicate_keys(object);
            out = Value(std::move(object));
            return true;
        }
        default:
            if (c == '-' || is_digit(c)) {
                if (c == '-') ++p_;
                Number n;
                if (!parse_number(n, c == '-')) return false;
                out = Value(n);
                return true;
            }
            return fail_peek(Code::expected_some_value);
    }
}

bool TextReader::skip_value() {
    // Open arrays and objects of the skipped value, innermost last; the depth limit bounds it.
    char open_stack[max_depth];
    // Nesting is walked with an explicit stack instead of recursion; top counts open containers,
    // and each close gives one level back to depth_left_.
    int top = 0;
    for (;;) {
        // One value, or the opening of a compound one.
        int c = peek_ws();
        if (c < 0) return fail_peek(Code::eof_while_parsing_value);
        bool opened = false;
        switch (c) {
            case 'n':
                ++p_;
                if (!parse_ident("ull")) return false;
                break;
            case 't':
                ++p_;
                if (!parse_ident("rue")) return false;
                break;
            case 'f':
                ++p_;
                if (!parse_ident("alse")) return false;
                break;
            case '"':
                ++p_;
                if (!ignore_str()) return false;
                break;
            case '[':
            case '{':
                if (!enter(p_)) return false;
                open_stack[top++] = static_cast<char>(c);
                opened = true;
                break;
            default:
                if (c == '-' || is_digit(c)) {
                    if (c == '-') ++p_;
                    if (!ignore_number()) return false;
                    break;
                }
                return fail_peek(Code::expected_some_value);
        }
        // An empty container closes at once; otherwise an object's first key and colon are
        // consumed before looping to skip its first value.
        if (opened) {
            const int ch = peek_ws();
            const char frame = open_stack[top - 1];
            if (ch == (frame == '[' ? ']' : '}')) {
                ++p_;
                --top;
                ++depth_left_;
            } else if (ch < 0) {
                return fail_peek(frame == '[' ? Code::eof_while_parsing_list : Code::eof_while_parsing_object);
            } else {
                if (frame == '{' && !skip_key_and_colon()) return false;
                continue;  // the first element or member value
            }
        }
        // A value is complete: close what it completes, or go on after a comma.
        for (;;) {
            // One completed value can close several containers: for [[1]] the 1 closes both arrays
            // here before returning.
            if (top == 0) return true;
            const char frame = open_stack[top - 1];
            const int ch = peek_ws();
            if (ch == (frame == '[' ? ']' : '}')) {
                ++p_;
                --top;
                ++depth_left_;
                continue;
            }
            // After a comma the loop goes back for the next value, so a trailing comma in a
            // skipped array is reported as expected value and in a skipped object as key must be a
            // string.
            if (ch == ',') {
                ++p_;
                if (frame == '{' && !skip_key_and_colon()) return false;
                break;
            }
            if (frame == '[')
                return fail_peek(ch < 0 ? Code::eof_while_parsing_list : Code::expected_list_comma_or_end);
            return fail_peek(ch < 0 ? Code::eof_while_parsing_object : Code::expected_object_comma_or_end);
        }
    }
}

// Consumes one key and its colon for skip_value; the key's bytes are checked only for well-formed
// escapes and control characters.
bool TextReader::skip_key_and_colon() {
    int ch = peek_ws();
    if (ch < 0) return fail_peek(Code::eof_while_parsing_value);
    if (ch != '"') return fail_peek(Code::key_must_be_a_string);
    ++p_;
    if (!ignore_str()) return false;
    ch = peek_ws();
    if (ch == ':') {
        ++p_;
        return true;
    }
    if (ch < 0) return fail_peek(Code::eof_while_parsing_object);
    return fail_peek(Code::expected_colon);
}

}  // namespace corvanite::json
