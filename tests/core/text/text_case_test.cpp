#include <gtest/gtest.h>

#include <string>

#include "corvanite/text/text_case.hpp"

using corvanite::lower_case;

TEST(LowerCase, FullDefaultMapping) {
    struct Case {
        const char* name;
        std::string text;
        std::string lower;
    };
    const Case cases[] = {
        {"ascii", "Data/GAME.exe", "data/game.exe"},
        {"latin1", "\u00C4\u00D6\u00DC.bin", "\u00E4\u00F6\u00FC.bin"},
        {"final sigma at the end", "\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C2"},
        {"final sigma before a separator", "\u03A3\u0391\u03A3/x", "\u03C3\u03B1\u03C2/x"},
        // '.' is case-ignorable, so a sigma before ".txt" is not final.
        {"sigma inside a word", "\u03A3\u0391\u03A3.txt", "\u03C3\u03B1\u03C3.txt"},
        {"dotted capital I becomes two characters", "\u0130", "i\u0307"},
        {"capital sharp s", "\u1E9E", "\u00DF"},
        // Lower case, not case folding: small sharp s stays, nothing expands to "ss".
        {"small sharp s unchanged", "Stra\u00DFe", "stra\u00DFe"},
        {"cyrillic", "\u0418\u0413\u0420\u0410", "\u0438\u0433\u0440\u0430"},
        {"ill-formed bytes kept",
         "A\xFF"
         "B\xC3",
         "a\xFF"
         "b\xC3"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(lower_case(c.text), c.lower) << c.name;
}

TEST(LowerCase, AsciiAgreesWithTheUnicodeMappingAroundIt) {
    // Each ASCII character mapped alone (fast path) and beside a non-ASCII one (full mapping).
    for (int c = 0; c < 0x80; ++c) {
        const std::string alone(1, static_cast<char>(c));
        const std::string with_umlaut = alone + "\u00C4";
        EXPECT_EQ(lower_case(with_umlaut), lower_case(alone) + "\u00E4") << c;
    }
}

TEST(LowerCase, IntoReplacesEarlierContent) {
    std::string out = "something long that was here before";
    corvanite::lower_case_into("AB", out);
    EXPECT_EQ(out, "ab");
    corvanite::lower_case_into("\u00C4", out);
    EXPECT_EQ(out, "\u00E4");
}
