// The player's part of the game's command line: splitting the extra arguments and choosing the
// player's name.

#include <gtest/gtest.h>

#include "corvanite/launcher/commands/launch_args.hpp"

namespace corvanite::launcher {
namespace {

using Args = std::vector<std::string>;

// The table pins the splitter's rules. ASCII blanks and non-ASCII White_Space separate words. A
// double quote opens or closes quoting without ending the word, so a"b c"d joins into "ab cd". A
// backslash stays literal, and an unclosed quote runs to the end. Zero-width and other non-blank
// characters such as U+200B and U+180E stay inside words, and a NUL is an ordinary character.
TEST(SplitLaunchArgs, Cases) {
    const struct {
        const char* name;
        std::string text;
        Args args;
    } cases[] = {
        {"empty", "", {}},
        {"only blanks", " \t\r\n ", {}},
        {"words, a quoted pair and an empty pair", "-fast   \"my map\" \"\"", {"-fast", "my map", ""}},
        {"quotes inside a word", "a\"b c\"d", {"ab cd"}},
        {"unclosed quote keeps the rest", "x \"open  rest ", {"x", "open  rest "}},
        {"backslash escapes nothing", "a\\\"b c\" d\\", {"a\\b c", "d\\"}},
        {"a lone pair", "\"\"", {""}},
        {"a quoted blank", "\" \"", {" "}},
        {"ASCII control blanks", "a\vb\fc", {"a", "b", "c"}},
        {"non-ASCII White_Space separates",
         "a\u00A0b\u3000c\u2028d\u0085e\u205Ff\u1680g\u2000h\u200Ai\u202Fj\u2029k",
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}},
        {"non-ASCII White_Space kept inside quotes", "\"a\u00A0b\"", {"a\u00A0b"}},
        {"other characters are kept", "x\u200By \u180E caf\u00E9", {"x\u200By", "\u180E", "caf\u00E9"}},
        {"NUL is an ordinary character", std::string("a\0b c", 5), {std::string("a\0b", 3), "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split_launch_args(c.text), c.args);
    }
}

TEST(PlayerName, CachedNameWinsUnchanged) {
    EXPECT_EQ(player_name(std::string("ada"), "Someone"), "ada");
    EXPECT_EQ(player_name(std::string(" ada "), ""), " ada ");
    EXPECT_EQ(player_name(std::string(""), "Someone"), "");
    EXPECT_EQ(player_name(std::nullopt, "\u00A0 Bob Smith\t"), "Bob Smith");
    EXPECT_EQ(player_name(std::nullopt, " \u3000 "), "");
}

}  // namespace
}  // namespace corvanite::launcher
