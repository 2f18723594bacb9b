// Pure text rules of the backend client: reason phrases, lossy UTF-8, header values, URL trimming.

#include <gtest/gtest.h>

#include "corvanite/backend/client.hpp"
#include "corvanite/backend/http.hpp"
#include "corvanite/backend/reason_phrase.hpp"
#include "corvanite/text/utf8.hpp"

namespace corvanite::backend {
namespace {

// The expected phrases are exact strings, and codes with no entry, including 0 and the
// out-of-range 999, all map to the one placeholder text rather than to an empty string.
TEST(ReasonPhrase, UsesTheWordingBeforeRfc9110) {
    const std::pair<long, std::string_view> cases[] = {
        {200, "OK"},
        {203, "Non-Authoritative Information"},
        {304, "Not Modified"},
        {401, "Unauthorized"},
        {404, "Not Found"},
        {410, "Gone"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {416, "Range Not Satisfiable"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {425, "Too Early"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {503, "Service Unavailable"},
        {511, "Network Authentication Required"},
        {306, "<unknown status code>"},
        {419, "<unknown status code>"},
        {520, "<unknown status code>"},
        {0, "<unknown status code>"},
        {999, "<unknown status code>"},
    };
    // Streaming the code into the failure message shows which entry differed, since one loop
    // checks all of them.
    for (const auto& [code, phrase] : cases) EXPECT_EQ(reason_phrase(code), phrase) << code;
}

// A byte that can never begin a sequence gets its own replacement, while a well-formed lead cut
// short by the end of input or by an ASCII byte counts as one subpart with one replacement.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    // The three-byte and four-byte invalid cases each expect one replacement per input byte, which
    // separates them from the truncated cases that expect a single one. The embedded NUL is passed
    // through unchanged, so the length must come from the view and not from a terminator.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC3", "\xEF\xBF\xBD"},      // truncated at the end
        {"\xE2\x82", "\xEF\xBF\xBD"},  // one subpart, one replacement
        {"\xE2\x82"
         "A",
         "\xEF\xBF\xBD"
         "A"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate: three bytes, three
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"\xF0\x9F\x98"
         "x",
         "\xEF\xBF\xBD"
         "x"},
        {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
    };
    // as_bytes turns the text view into bytes for the decoder, and the result compares directly
    // against the expected text.
    for (const auto& [in, out] : cases) EXPECT_EQ(utf8::decode_lossy(as_bytes(in)), out) << in;
}

// Any control byte but tab refuses the value, and with it the request.
TEST(HeaderValue, RefusesControlBytesButTab) {
    // The request is only built, never sent, so the address and port are never contacted; a
    // refused value shows up only as a stored failure.
    const auto refused = [](std::string_view value) {
        return HttpRequest::get("http://127.0.0.1:9/x").header("Authorization", value).failure().has_value();
    };
    // An empty token after the scheme word is still accepted, since only the byte values matter.
    EXPECT_FALSE(refused("Bearer abc"));
    EXPECT_FALSE(refused("Bearer "));
    EXPECT_FALSE(refused("Bearer a\tb"));
    // Bytes at 0x80 and above pass even when they do not form valid UTF-8, so the check concerns
    // control bytes alone.
    EXPECT_FALSE(refused("Bearer \xC3\xA9\x80\xFF"));
    EXPECT_TRUE(refused("Bearer a\nb"));
    EXPECT_TRUE(refused("Bearer a\rb"));
    EXPECT_TRUE(refused(std::string_view("Bearer \0", 8)));
    EXPECT_TRUE(refused("Bearer \x1F"));
    // DEL (0x7F) is refused along with the bytes below 0x20.
    EXPECT_TRUE(refused("Bearer \x7F"));
}

// A refused header is not stored at all: the request keeps the failure and its header list stays
// empty.
TEST(HeaderValue, InvalidValueFailsTheRequestAtSend) {
    auto request = HttpRequest::get("http://127.0.0.1:9/x");
    request.header("Authorization", "Bearer a\nb");
    ASSERT_TRUE(request.failure().has_value());
    // The failure's own text is the fixed phrase, with no detail about which byte was refused.
    EXPECT_EQ(request.failure()->text(), "builder error");
    EXPECT_TRUE(request.headers().empty());
}

// All trailing slashes go, not just one, so "///" after the port disappears and a lone "/" becomes
// empty.
TEST(BaseUrl, OnlyTrailingSlashesAreRemoved) {
    // Surrounding spaces are kept as they are, which means a trailing space hides the slash before
    // it from trimming.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"http://h:1///", "http://h:1"},
        {"/", ""},
        {"", ""},
        {"http://h/game/", "http://h/game"},
        {" http://h/ ", " http://h/ "},
        {"http://h", "http://h"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(trim_trailing_slashes(in), out) << in;
}

}  // namespace
}  // namespace corvanite::backend
