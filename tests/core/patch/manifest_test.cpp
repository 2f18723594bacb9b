/*
 * These tests cover parse_manifest, serialize_manifest and summarize_manifest. They check the
 * minimal object form, round trips through the writer including escapes and non-ASCII text, and
 * the positional array form. They also check exact error messages with their line and column, and
 * variants the reader accepts, such as unknown keys and surrounding whitespace. Most inputs are
 * made from `minimal` with edit, which splices one piece of text in. error_of turns a parse into
 * either "(read)" or the error text, so a whole table of cases can be checked with a single
 * comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvanite/patch/manifest.hpp"

namespace corvanite {
namespace {

// Holds every key the reader requires. notes and launch.args are left out, and the first test
// shows they default to empty.
constexpr std::string_view minimal =
    R"({"app":"game","platform":"windows","version":"1.0","build_id":"b1","created":0,"launch":{"exe":"Game.exe"},"files":[]})";

// `minimal` with `replacement` in place of the first `target`.
std::string edit(std::string_view target, std::string_view replacement, std::string text = std::string(minimal)) {
    const std::size_t at = text.find(target);
    // A mistyped target shows up as a named failure here, before replace is handed npos and throws
    // std::out_of_range.
    EXPECT_NE(at, std::string::npos) << target;
    return text.replace(at, target.size(), replacement);
}

std::string error_of(std::string_view text) {
    Result<Manifest> r = parse_manifest(text);
    // "(read)" cannot be confused with any error text the tables expect.
    return r ? std::string("(read)") : r.error().text();
}

// 64 characters, the full length of a chunk hash.
const std::string hash64(64, 'a');

Manifest sample_manifest() {
    Manifest m;
    m.app = "game";
    m.platform = "windows";
    m.version = "2.1";
    m.build_id = "b2";
    m.created = 1700000000;
    // The line break in notes is what tests escaping in WriterOutputReadsBackEqual.
    m.notes = "Line one\nline two";
    m.launch = {"bin/Game.exe", {"-windowed", "--lang=en"}};
    // The first file's chunk sizes, 10 + 20, add up to its size of 30. The empty file has no
    // chunks. The summary test relies on the total of 30 and the count of 2.
    m.files = {
        {"bin/Game.exe", 30, hash64, {{hash64, 10, 4}, {std::string(64, 'b'), 20, 9}}},
        {"empty.txt", 0, hash64, {}},
    };
    return m;
}

TEST(Manifest, MinimalObjectReadsAndWritesEveryKey) {
    Result<Manifest> r = parse_manifest(minimal);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->notes, "");
    EXPECT_TRUE(r->launch.args.empty());
    EXPECT_TRUE(r->files.empty());
    // The writer emits every key in a fixed order, including empty notes and args, with no
    // whitespace.
    EXPECT_EQ(*serialize_manifest(*r),
              R"({"app":"game","platform":"windows","version":"1.0","build_id":"b1","created":0,"notes":"",)"
              R"("launch":{"exe":"Game.exe","args":[]},"files":[]})");
}

TEST(Manifest, WriterOutputReadsBackEqual) {
    const Manifest m = sample_manifest();
    const std::string text = *serialize_manifest(m);
    // The first space or line break in the output is the space in "Line one", at offset 4, so the
    // writer adds no whitespace of its own.
    EXPECT_EQ(text.find_first_of(" \n"), text.find("Line one") + 4);  // only inside strings
    EXPECT_EQ(text.find('\n'), std::string::npos);                    // the line break is escaped
    EXPECT_EQ(text.back(), '}');
    Result<Manifest> back = parse_manifest(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, m);
}

TEST(Manifest, EscapedAndNonAsciiPathsRoundTrip) {
    Manifest m = sample_manifest();
    m.files[0].path = "dir/quote\"back\\slash\ttab\x01\x1f.bin";
    m.files[1].path =
        "donn\xC3\xA9"
        "es/\xE6\x97\xA5\xE6\x9C\xAC/a/b";
    const std::string text = *serialize_manifest(m);
    EXPECT_NE(text.find(R"("dir/quote\"back\\slash\ttab\u0001\u001f.bin")"), std::string::npos) << text;
    EXPECT_NE(text.find("\"donn\xC3\xA9"
                        "es/\xE6\x97\xA5\xE6\x9C\xAC/a/b\""),
              std::string::npos)
        << text;
    Result<Manifest> back = parse_manifest(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, m);
}

TEST(Manifest, PositionalForms) {
    // In positional form, a FileEntry is [path, size, hash, chunks] and a ChunkRef is [hash, size,
    // csize].
    const std::string files = R"([["a.bin",3,"h",[["c",3,2]]]])";
    // The manifest array follows field order: app, platform, version, build_id, created, notes,
    // launch, files.
    Result<Manifest> r = parse_manifest(R"(["game","windows","1.0","b1",5,"notes",["Game.exe",["-x"]],)" + files + "]");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->created, 5u);
    EXPECT_EQ(r->launch.args, std::vector<std::string>{"-x"});
    EXPECT_EQ(r->files.at(0).chunks.at(0), (ChunkRef{"c", 3, 2}));

    // The two forms can be mixed: launch given as an array inside an object manifest is accepted.
    EXPECT_TRUE(parse_manifest(edit(R"({"exe":"Game.exe"})", R"(["Game.exe"])")));
    // A short array names the struct and the element count it expected. One element too many ends
    // the manifest early, so the rest is reported as trailing characters.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"(["game","windows","1.0","b1",0,"",["Game.exe"]])",
         "invalid length 7, expected struct Manifest with 8 elements at line 1 column 47"},
        {R"(["game","windows","1.0","b1",0,"",["Game.exe"],[],1])", "trailing characters at line 1 column 51"},
        {R"(["game","windows","1.0","b1",0])",
         "invalid length 6, expected struct Manifest with 8 elements at line 1 column 31"},
        {edit(R"("files":[])", R"("files":[["a",3,"h",[["c",3]]]])"),
         "invalid length 2, expected struct ChunkRef with 3 elements at line 1 column 135"},
        {edit(R"("files":[])", R"("files":[["a",3,"h"]])"),
         "invalid length 3, expected struct FileEntry with 4 elements at line 1 column 127"},
        {edit(R"({"exe":"Game.exe"})", "[]"),
         "invalid length 0, expected struct Launch with 2 elements at line 1 column 90"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(error_of(text), message) << text;
}

TEST(Manifest, ReadingErrors) {
    // Columns count from 1 and point where reading stopped. A negative number is an invalid value,
    // a fraction or exponent is an invalid type, and 2^64 is read as a floating point number.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"5", "invalid type: integer `5`, expected struct Manifest at line 1 column 1"},
        {R"({"platform":"w","version":"1","build_id":"b","created":0,"launch":{"exe":"x"}})",
         "missing field `app` at line 1 column 78"},
        {edit(R"("version":"1.0")", R"("version":"1.0","version":"1.1")"),
         "duplicate field `version` at line 1 column 60"},
        {edit(R"("created":0)", R"("created":-1)"), "invalid value: integer `-1`, expected u64 at line 1 column 79"},
        {edit(R"("created":0)", R"("created":1.0)"),
         "invalid type: floating point `1.0`, expected u64 at line 1 column 80"},
        {edit(R"("created":0)", R"("created":1e3)"),
         "invalid type: floating point `1000.0`, expected u64 at line 1 column 80"},
        {edit(R"("created":0)", R"("created":"123")"),
         "invalid type: string \"123\", expected u64 at line 1 column 82"},
        {edit(R"("created":0)", R"("created":18446744073709551616)"),
         "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 97"},
        {edit(R"("created":0)", R"("created":null)"), "invalid type: null, expected u64 at line 1 column 81"},
        {edit(R"("created":0)", R"("created":0,"notes":null)"),
         "invalid type: null, expected a string at line 1 column 91"},
        {edit(R"({"exe":"Game.exe"})", R"({"exe":"Game.exe","args":null})"),
         "invalid type: null, expected a sequence at line 1 column 117"},
        {edit(R"({"exe":"Game.exe"})", R"({"exe":null})"), "invalid type: null, expected a string at line 1 column 99"},
        {edit(R"("files":[])", R"("files":{})"), "invalid type: map, expected a sequence at line 1 column 115"},
        {edit(R"("files":[])", R"("files":[5])"),
         "invalid type: integer `5`, expected struct FileEntry at line 1 column 117"},
        {edit(R"("files":[])", R"("files":[["a",1,"h",[["c",4294967296,1]]]])"),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 143"},
        {edit(R"("files":[])", R"("files":[["a",1,"h",[["c",1,-5]]]])"),
         "invalid value: integer `-5`, expected u32 at line 1 column 137"},
        {std::string(minimal) + "x", "trailing characters at line 1 column 119"},
        {std::string(minimal) + " {}", "trailing characters at line 1 column 120"},
        {edit(R"("app")", R"("extra":[1,{"a":]})"), "expected value at line 1 column 18"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(error_of(text), message) << text;
}

TEST(Manifest, AcceptedVariants) {
    // Accepted: surrounding whitespace, unknown keys with nested values skipped, keys in any
    // order, and the largest u64 and u32 values.
    const std::vector<std::string> texts = {
        std::string(" \t\r\n") + std::string(minimal) + " \r\n\t ",
        edit(R"("app")", R"("extra":{"a":[1,2.5e-3,{"b":[null,true,"\u00e9\ud83d\ude00"]}],"c":{}},"app")"),
        edit(R"("app")", R"("x":"\ud800","app")"),  // skipped strings keep their escapes unchecked beyond form
        edit(R"("created":0)", R"("created":18446744073709551615)"),
        edit(R"("files":[])",
             R"("files":[{"chunks":[{"csize":1,"size":4294967295,"hash":"h"}],"hash":"h","size":1,"path":"p"}])"),
        edit(R"("created":0)", R"("created":0,"notes":"N")"),
    };
    for (const std::string& text : texts) EXPECT_EQ(error_of(text), "(read)") << text;
    // The largest values come back exact, with no rounding through floating point.
    EXPECT_EQ(parse_manifest(texts[3])->created, 18446744073709551615ull);
    EXPECT_EQ(parse_manifest(texts[4])->files.at(0).chunks.at(0).size, 4294967295u);
}

TEST(Manifest, SummaryAddsSizesAndCountsFiles) {
    Manifest m = sample_manifest();
    // 30 is the sum of the two file sizes, 30 and 0, and 2 is the number of files.
    EXPECT_EQ(summarize_manifest(m), (ManifestSummary{"2.1", "b2", 1700000000, "Line one\nline two", 30, 2}));
    m.files.clear();
    const ManifestSummary empty = summarize_manifest(m);
    EXPECT_EQ(empty.total_size, 0u);
    EXPECT_EQ(empty.file_count, 0u);
}

}  // namespace
}  // namespace corvanite
