/*
 * Checks the JSON layer: parsing text into a Value, reading typed records, and writing both. A
 * type becomes a record through a json_record overload taking Tag<T>, which lists its fields by
 * name and member pointer; field marks a required member and optional marks one with a default. A
 * record reads from an object or from a positional array in field order. Reading from text reports
 * errors with line and column, while reading from a Value gives the same message without a
 * position. Writer, to_text and to_value produce compact or indented text and Values that read
 * back equal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "corvanite/json/json.hpp"

namespace sample {

// Defaulted equality lets whole decoded records be compared against expected ones.
struct Item {
    std::string id;
    std::uint64_t n = 0;
    bool operator==(const Item&) const = default;
};

struct Sample {
    std::string name;
    bool on = false;
    std::uint32_t count = 0;
    std::optional<std::string> image;
    std::vector<Item> items;
    bool operator==(const Sample&) const = default;
};

// The overload is found by its Tag argument; "Item" names the struct in error messages.
inline auto json_record(corvanite::json::Tag<Item>) {
    using namespace corvanite::json;
    // An omitted "n" becomes 7, not the member's 0; the first items entry in the full read below
    // shows this.
    return record<Item>("Item", field("id", &Item::id), optional("n", &Item::n, 7));
}

// The field order here is the order for the positional array form: name, on, count, image, items.
inline auto json_record(corvanite::json::Tag<Sample>) {
    using namespace corvanite::json;
    // "on" defaults to true, so a record without it reads as on. Optional fields without a default
    // take the member's own initial value.
    return record<Sample>("Sample", field("name", &Sample::name), optional("on", &Sample::on, true),
                          optional("count", &Sample::count), optional("image", &Sample::image),
                          optional("items", &Sample::items));
}

enum class Shade { light, dark };
// Enumerations are written as the string this returns.
inline std::string_view json_enum_name(Shade shade) { return shade == Shade::light ? "light" : "dark"; }

// Written only: signed integers, doubles, an enumeration and a nested optional record.
struct Reading {
    std::int32_t low = 0;
    std::int64_t high = 0;
    double level = 0.0;
    Shade shade = Shade::light;
    std::optional<Item> item;
    std::vector<std::vector<std::uint8_t>> grid;
};

// Every member is a field, so the written object always has all six keys, with an empty item
// written as null.
inline auto json_record(corvanite::json::Tag<Reading>) {
    using namespace corvanite::json;
    return record<Reading>("Reading", field("low", &Reading::low), field("high", &Reading::high),
                           field("level", &Reading::level), field("shade", &Reading::shade),
                           field("item", &Reading::item), field("grid", &Reading::grid));
}

}  // namespace sample

namespace corvanite::json {
namespace {

using sample::Item;
using sample::Reading;
using sample::Sample;
using sample::Shade;

// A successful read returns "(read)", so one string comparison covers both success and the exact
// error message.
template <class T>
std::string text_error(std::string_view text) {
    Result<T> r = from_text<T>(text);
    return r ? std::string("(read)") : r.error().text();
}

// Same pattern as text_error but for plain parsing into a Value.
std::string parse_error(std::string_view text) {
    Result<Value> r = parse(text);
    return r ? std::string("(read)") : r.error().text();
}

struct Case {
    std::string input;
    std::string message;
};

// Syntax errors are the same whatever is being read.
TEST(JsonReader, SyntaxErrorsWithPositions) {
    // The column is the 1-based position of the last character consumed when the error was found:
    // an empty input gives column 0, and a newline starts the next line at column 0. A byte order
    // mark is not skipped, and an exponent overflow is an error while its underflow is not.
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1] x", "trailing characters at line 1 column 5"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"x", "expected value at line 1 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.e", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e400", "number out of range at line 1 column 5"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        {"\"\\u12g4\"", "invalid escape at line 1 column 7"},
        {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
        {"{\n  \"a\": 1,\n  x\n}", "key must be a string at line 3 column 3"},
        {"[\r\n1,\r\n]", "trailing comma at line 3 column 1"},
    };
    // Streaming the input tells which case failed.
    for (const Case& c : cases) EXPECT_EQ(parse_error(c.input), c.message) << c.input;
}

// Each open bracket or brace is one level, and 127 is the deepest allowed.
TEST(JsonReader, NestingStopsAtTheHundredTwentyEighthLevel) {
    // 127 open and 127 close brackets are exactly at the limit and must parse.
    const std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(parse(ok));
    // Either kind of bracket as the 128th opener trips the limit at its own column.
    EXPECT_EQ(parse_error(std::string(128, '[')), "recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(parse_error(std::string(127, '[') + "{"), "recursion limit exceeded at line 1 column 128");
    // A skipped member counts too: the record is the first level.
    EXPECT_EQ(text_error<Sample>("{\"name\":\"a\",\"x\":" + std::string(126, '[') + std::string(126, ']') + "}"),
              "(read)");
    // The prefix {"name":"a","x": is 16 characters, so the 127th bracket of the skipped value, the
    // 128th level, sits at column 16 + 127 = 143.
    EXPECT_EQ(text_error<Sample>("{\"name\":\"a\",\"x\":" + std::string(127, '[')),
              "recursion limit exceeded at line 1 column 143");
    // Deep input far beyond the limit fails the same way, without exhausting the stack.
    EXPECT_EQ(parse_error(std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, StringsDecodeEscapesAndCheckUtf8) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("plain")", "plain"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\u0000")", std::string(1, '\0')},
        {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
    };
    for (const auto& [input, expected] : cases) {
        Result<std::string> r = from_text<std::string>(input);
        ASSERT_TRUE(r) << input << ": " << r.error().text();
        EXPECT_EQ(*r, expected) << input;
    }
}

// Strings are scanned eight bytes at a time: a quotation mark, an escape, a control character or
// a multi-byte character must be found wherever it falls in a word, in read and in skipped strings.
TEST(JsonReader, StringStopsAtEveryOffset) {
    // Offsets 0 to 19 put the special byte at every position within an eight-byte word and across
    // word boundaries.
    for (std::size_t at = 0; at < 20; ++at) {
        // The 11 bytes after the special one keep it away from the end of the input, so the
        // in-word scan path is what finds it.
        const std::string before(at, 'x'), after(11, 'y');
        const std::vector<std::pair<std::string, std::string>> read = {
            {before + "\\n" + after, before + "\n" + after},
            {before + "\\\"" + after, before + "\"" + after},
            {before + "\xC3\xA9" + after, before + "\xC3\xA9" + after},
            {before, before},
        };
        for (const auto& [body, expected] : read) {
            Result<std::string> r = from_text<std::string>("\"" + body + "\"");
            ASSERT_TRUE(r) << body << ": " << r.error().text();
            EXPECT_EQ(*r, expected);
            // The same string as a member the record does not know is skipped.
            Result<Sample> skipped = from_text<Sample>(R"({"other":")" + body + R"(","name":"n"})");
            ASSERT_TRUE(skipped) << body << ": " << skipped.error().text();
            EXPECT_EQ(skipped->name, "n");
        }
        // Only the message prefix is compared, since its column changes with the offset.
        const std::string control = "\"" + before + "\x1f" + after + "\"";
        EXPECT_EQ(parse_error(control).substr(0, 20), "control character (\\") << at;
        // The opening quote plus at bytes puts the end of input at column at + 1.
        EXPECT_EQ(parse_error("\"" + before), "EOF while parsing a string at line 1 column " + std::to_string(at + 1));
    }
}

// Integers keep the narrowest fitting kind: unsigned up to the u64 maximum, signed down to the i64
// minimum, and a double beyond either. A fraction or exponent always gives a double.
TEST(JsonReader, ValueKeepsNumberKindsAndLastDuplicate) {
    // 1e-400 underflows to 0.0 instead of failing, unlike 1e400 above.
    const std::vector<std::pair<std::string, Number>> numbers = {
        {"5", Number::from_unsigned(5)},
        {"18446744073709551615", Number::from_unsigned(18446744073709551615ull)},
        {"18446744073709551616", Number::from_double(18446744073709551616.0)},
        {"-5", Number::from_signed(-5)},
        {"-9223372036854775808", Number::from_signed(INT64_MIN)},
        {"-9223372036854775809", Number::from_double(-9223372036854775809.0)},
        {"1.0", Number::from_double(1.0)},
        {"1e3", Number::from_double(1000.0)},
        {"1e-400", Number::from_double(0.0)},
    };
    for (const auto& [input, expected] : numbers) {
        Result<Value> r = parse(input);
        ASSERT_TRUE(r) << input;
        EXPECT_EQ(r->as_number(), expected) << input;
    }
    // Negative zero can't be an integer and keep its sign, so it is stored as a double with the
    // sign bit set.
    Result<Value> zero = parse("-0");
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->as_number().kind(), Number::Kind::floating);
    EXPECT_TRUE(std::signbit(zero->as_number().as_double()));

    // In a plain Value a repeated key keeps its last value but its first position; "a" stays first
    // and holds "x".
    Result<Value> object = parse(R"({"a":1,"b":[true,null],"a":"x","c":{}})");
    ASSERT_TRUE(object);
    // to_text writes compact output with no spaces, in member order.
    EXPECT_EQ(to_text(*object), R"({"a":"x","b":[true,null],"c":{}})");
    EXPECT_EQ(*object->find("a"), Value("x"));
    EXPECT_EQ(object->find("missing"), nullptr);
}

// For type errors the column points at the end of the offending value, for example column 4 after
// null.
TEST(JsonRecord, TypeAndValueErrorsWithPositions) {
    // A number out of a field's range is an invalid value, while a double for an integer field is
    // an invalid type even when whole, as with 1e3 shown as 1000.0. A known field given twice is
    // an error, unlike in a plain Value. Members the record does not know are skipped but still
    // checked for syntax, and some skipped-value errors read differently from parse, such as
    // expected value for a trailing comma in a list.
    const std::vector<Case> cases = {
        {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
        {"null", "invalid type: null, expected struct Sample at line 1 column 4"},
        {"true", "invalid type: boolean `true`, expected struct Sample at line 1 column 4"},
        {"\"s\\\"t\\n\"", "invalid type: string \"s\\\"t\\n\", expected struct Sample at line 1 column 8"},
        {"{}", "missing field `name` at line 1 column 2"},
        {"{\n}", "missing field `name` at line 2 column 1"},
        {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
        {R"({"name":{}})", "invalid type: map, expected a string at line 1 column 8"},
        {R"({"name":[1]})", "invalid type: sequence, expected a string at line 1 column 8"},
        {R"({"name":1.5})", "invalid type: floating point `1.5`, expected a string at line 1 column 11"},
        {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
        {R"({"name":"a","on":1})", "invalid type: integer `1`, expected a boolean at line 1 column 18"},
        {R"({"name":"a","on":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 23"},
        {R"({"name":"a","count":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
        {R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 22"},
        {R"({"name":"a","count":1e3})", "invalid type: floating point `1000.0`, expected u32 at line 1 column 23"},
        {R"({"name":"a","count":1e-7})", "invalid type: floating point `0.0000001`, expected u32 at line 1 column 24"},
        {R"({"name":"a","count":-0})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 22"},
        {R"({"name":"a","items":{}})", "invalid type: map, expected a sequence at line 1 column 20"},
        {R"({"name":"a","items":[[]]})", "invalid length 0, expected struct Item with 2 elements at line 1 column 23"},
        {R"({"name":"a","items":[{}]})", "missing field `id` at line 1 column 23"},
        {R"({"name":"a","items":[{"id":"x"},]})", "trailing comma at line 1 column 33"},
        {"[]", "invalid length 0, expected struct Sample with 5 elements at line 1 column 2"},
        {R"(["a",true,1,null,[],6])", "trailing characters at line 1 column 21"},
        {R"(["a",true,1,null,[],])", "trailing comma at line 1 column 21"},
        {R"(["a",true,1,null,[]] x)", "trailing characters at line 1 column 22"},
        {R"({"name":"a","x":[1,{"y":"\q"}]})", "invalid escape at line 1 column 27"},
        {R"({"name":"a","x":[1,]})", "expected value at line 1 column 20"},
        {R"({"name":"a","x":{"k":1,}})", "key must be a string at line 1 column 24"},
        {R"({"name":"a","x":[1 2]})", "expected `,` or `]` at line 1 column 20"},
        {R"({"name":"a","x":tru})", "expected ident at line 1 column 20"},
        {R"({"name":"a","x":-})", "invalid number at line 1 column 18"},
    };
    for (const Case& c : cases) EXPECT_EQ(text_error<Sample>(c.input), c.message) << c.input;

    // The second argument becomes the outer context: text() shows only it and the chain adds the
    // parse error.
    Result<Sample> wrapped = from_text<Sample>("[]", "error decoding response body");
    ASSERT_FALSE(wrapped);
    EXPECT_EQ(wrapped.error().text(), "error decoding response body");
    EXPECT_EQ(
        wrapped.error().chain_text(),
        "error decoding response body: invalid length 0, expected struct Sample with 5 elements at line 1 column 2");
}

// The positional form may stop after the required fields, so ["a"] is enough, while [] fails for
// lacking name.
TEST(JsonRecord, ReadsBothFormsWithDefaults) {
    const Sample expected_defaults{"a", true, 0, std::nullopt, {}};
    // Unknown members, even a repeated one, are skipped without a duplicate error.
    for (const char* input : {R"({"name":"a"})", R"(["a"])", R"( {"extra":[{"x":null}],"name":"a","extra":1} )"}) {
        Result<Sample> r = from_text<Sample>(input);
        ASSERT_TRUE(r) << input << ": " << r.error().text();
        EXPECT_EQ(*r, expected_defaults) << input;
    }
    // Members may come in any order, and each list entry may use the object form or the array form
    // on its own.
    Result<Sample> full =
        from_text<Sample>(R"({"items":[{"id":"i"},["j",3]],"image":"pic","count":4294967295,"on":false,"name":"b"})");
    ASSERT_TRUE(full) << full.error().text();
    EXPECT_EQ(*full, (Sample{"b", false, 4294967295u, "pic", {{"i", 7}, {"j", 3}}}));

    // A null for an optional string in the positional form gives an empty optional.
    Result<Sample> null_image = from_text<Sample>(R"(["a",true,1,null])");
    ASSERT_TRUE(null_image);
    EXPECT_EQ(null_image->image, std::nullopt);
}

// Reading from an already parsed Value gives the same messages with no position, since no text is
// left to point into.
TEST(JsonRecord, FromValueHasNoPositions) {
    // An extra array element is reported as an invalid length here, where reading from text
    // reports trailing characters.
    const std::vector<std::pair<Value, std::string>> cases = {
        {Value(5), "invalid type: integer `5`, expected struct Sample"},
        {Value("x"), "invalid type: string \"x\", expected struct Sample"},
        {Value(Object{}), "missing field `name`"},
        {*parse(R"({"name":"a","on":"x"})"), "invalid type: string \"x\", expected a boolean"},
        {*parse(R"({"name":"a","count":-3})"), "invalid value: integer `-3`, expected u32"},
        {*parse(R"(["a",true,1,null,[],6])"), "invalid length 6, expected fewer elements in array"},
        {*parse(R"([])"), "invalid length 0, expected struct Sample with 5 elements"},
    };
    for (const auto& [value, message] : cases) {
        Result<Sample> r = from_value<Sample>(value);
        ASSERT_FALSE(r) << to_text(value);
        EXPECT_EQ(r.error().text(), message);
    }
    // Parsing already resolved the repeated "name" to its last value, so the record sees "b" and
    // no duplicate. The positional entry ["x"] gets the default 7 for n.
    Result<Sample> ok = from_value<Sample>(*parse(R"({"name":"a","name":"b","other":[1,2],"items":[["x"]]})"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, (Sample{"b", true, 0, std::nullopt, {{"x", 7}}}));

    // Plain types are read from Values too, and 1 is not taken as a boolean.
    EXPECT_EQ(from_value<bool>(Value(1)).error().text(), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(from_value<std::string>(Value()).error().text(), "invalid type: null, expected a string");
    EXPECT_EQ(record_expectation<Sample>(), "struct Sample");
}

TEST(JsonWriter, EscapesOnlyWhatItMust) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
    };
    for (const auto& [input, expected] : cases) {
        std::string out;
        append_string(out, input);
        EXPECT_EQ(out, expected);
        // Reading the written text back must give the original string, including NUL bytes.
        EXPECT_EQ(*from_text<std::string>(out), input);
    }
}

TEST(JsonWriter, BuildsCompactValues) {
    // member writes a key and its value in one call, raw copies its text verbatim, a record goes
    // through its json_record, and an empty optional becomes null.
    Writer w;
    w.begin_object()
        .member("a", 1)
        .member("s", std::string("x"))
        .key("list")
        .begin_array()
        .null()
        .boolean(false)
        .number(-2)
        .begin_object()
        .end_object()
        .end_array()
        .key("raw")
        .raw("[1]")
        .member("item", Item{"i", 2})
        .member("none", std::optional<std::string>())
        .end_object();
    EXPECT_EQ(w.text(), R"({"a":1,"s":"x","list":[null,false,-2,{}],"raw":[1],"item":{"id":"i","n":2},"none":null})");
    // to_text writes every record field, with an empty optional as null.
    EXPECT_EQ(to_text(Sample{"n", true, 3, std::nullopt, {{"i", 1}}}),
              R"({"name":"n","on":true,"count":3,"image":null,"items":[{"id":"i","n":1}]})");

    // Whole doubles keep ".0" so they read back as doubles, large and small magnitudes use
    // exponent form, and NaN and infinity become null.
    const std::vector<std::pair<double, std::string>> floats = {
        {1.0, "1.0"},       {0.5, "0.5"},           {-2.25, "-2.25"}, {0.001, "0.001"},   {1e16, "1e16"},
        {1.5e-7, "1.5e-7"}, {123456.0, "123456.0"}, {NAN, "null"},    {INFINITY, "null"},
    };
    for (const auto& [d, expected] : floats) EXPECT_EQ(to_text(Value(d)), expected) << d;
}

TEST(JsonWriter, IndentedLayoutPutsEachMemberOnItsOwnLine) {
    // Indented output uses two spaces per level, ": " after keys, and keeps empty containers and
    // raw text on one line.
    Writer w(Layout::indented);
    w.begin_object()
        .member("a", 1)
        .key("list")
        .begin_array()
        .null()
        .begin_object()
        .end_object()
        .begin_array()
        .end_array()
        .begin_array()
        .number(2)
        .end_array()
        .end_array()
        .key("raw")
        .raw("[1]")
        .member("item", Item{"i", 2})
        .member("s", std::string("x\ny"))
        .end_object();
    EXPECT_EQ(w.text(),
              "{\n"
              "  \"a\": 1,\n"
              "  \"list\": [\n"
              "    null,\n"
              "    {},\n"
              "    [],\n"
              "    [\n"
              "      2\n"
              "    ]\n"
              "  ],\n"
              "  \"raw\": [1],\n"
              "  \"item\": {\n"
              "    \"id\": \"i\",\n"
              "    \"n\": 2\n"
              "  },\n"
              "  \"s\": \"x\\ny\"\n"
              "}");

    // Each value below is written indented and then parsed again, which must give back the same
    // Value.
    const std::vector<std::pair<Value, std::string>> values = {
        {Value(nullptr), "null"},
        {Value(Object{}), "{}"},
        {Value(Array{}), "[]"},
        {Value(Object{{"k", Array{true}}}), "{\n  \"k\": [\n    true\n  ]\n}"},
        {Value(Array{Object{{"a", 1}, {"b", 0.5}}}), "[\n  {\n    \"a\": 1,\n    \"b\": 0.5\n  }\n]"},
    };
    for (const auto& [value, expected] : values) {
        EXPECT_EQ(to_text(value, Layout::indented), expected);
        EXPECT_EQ(parse(expected).value(), value) << "reads back";
    }
}

// to_value builds directly what to_text writes: reading the text back gives the same Value.
TEST(JsonRecord, ToValueIsTheValueOfTheText) {
    // These extremes check that to_value keeps each number in the kind a reparse would give.
    constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
    constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
    // Positive signed fields such as 7 must become unsigned Values, because parsing 7 gives
    // unsigned; negative ones stay signed and 1.0 stays a double.
    const std::vector<std::pair<const char*, Value>> cases = {
        {"record, empty optional", to_value(Sample{"n", true, 3, std::nullopt, {}})},
        {"record, nested list", to_value(Sample{"", false, 0, "img", {{"a", u64_max}, {"b", 0}}})},
        {"signed, double, enum", to_value(Reading{-5, i64_min, 1.0, Shade::dark, std::nullopt, {{}, {1, 255}}})},
        {"positive signed", to_value(Reading{7, 9, -0.25, Shade::light, Item{"x", 1}, {}})},
        {"list of records", to_value(std::vector<Item>{{"a", 1}, {"b", 2}})},
        {"optional string", to_value(std::optional<std::string>("s"))},
        {"empty optional", to_value(std::optional<std::string>())},
        {"a Value", to_value(Value(Array{Object{{"k", -1}}}))},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        // Equality after to_text and parse is what ties to_value to the written text.
        EXPECT_EQ(parse(to_text(value)).value(), value);
    }
    // to_value of a record and the record itself must write the same text.
    EXPECT_EQ(to_text(to_value(Reading{-5, i64_min, 1.0, Shade::dark, Item{"i", 2}, {{3}}})),
              to_text(Reading{-5, i64_min, 1.0, Shade::dark, Item{"i", 2}, {{3}}}));
    // This case is compared by text because its level is NaN, which is written as null.
    EXPECT_EQ(to_text(to_value(Reading{0, 0, NAN, Shade::light, std::nullopt, {}})),
              R"({"low":0,"high":0,"level":null,"shade":"light","item":null,"grid":[]})");
}

}  // namespace
}  // namespace corvanite::json
