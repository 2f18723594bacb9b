// Asset tables as tools/embed_assets makes them, the page's own table and the MIME types
// the shell serves them with.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "corvanite_icon_assets.hpp"
#include "corvanite_ui_assets.hpp"
#include "corvanite/test_support/test_files.hpp"
#include "mime_types.hpp"
#include "shell_fixture_assets.hpp"

namespace fs = std::filesystem;
using corvanite::context::AssetTable;
using corvanite::context::EmbeddedAsset;
using corvanite::test_support::read_file;

namespace {

// Every non-hidden file under each folder, keyed by its path below the folder after `prefix`.
using Folder = std::pair<fs::path, std::string>;

// The table holds those files with the same bytes, and nothing else.
void expect_table_matches_folders(const AssetTable& table, const std::vector<Folder>& folders) {
    // A missing folder adds no keys. A file is skipped when it is not a regular file, when its
    // relative path starts with '.', or when it sits below a dot-directory.
    std::set<std::string> expected;
    for (const auto& [root, prefix] : folders) {
        if (!fs::is_directory(root)) continue;
        for (const auto& item : fs::recursive_directory_iterator(root)) {
            const std::string rel = fs::relative(item.path(), root).generic_string();
            if (!item.is_regular_file() || rel.starts_with(".") || rel.find("/.") != std::string::npos) continue;
            // The key is the prefix plus "/" plus the relative path. With prefix "" and
            // "nested/deeper/note.txt" the key is "/nested/deeper/note.txt". With prefix "/fonts"
            // it starts "/fonts/".
            const std::string key = prefix + "/" + rel;
            expected.insert(key);
            auto bytes = table.read(key);
            ASSERT_TRUE(bytes.ok()) << key;
            EXPECT_EQ(*bytes, read_file(item.path())) << key;
        }
    }
    // Comparing the two sets catches entries in the table that have no file behind them, as well
    // as files missing from the table.
    std::set<std::string> keys;
    for (const EmbeddedAsset& a : table.entries()) keys.insert(std::string(a.path));
    EXPECT_EQ(keys, expected);
}

}  // namespace

TEST(AssetTable, HoldsEveryFileOfItsFolderByAbsoluteKey) {
    const AssetTable t = corvanite::embedded::shell_fixture_assets();
    expect_table_matches_folders(t, {{fs::path(SHELL_FIXTURES) / "asset-fixture", ""}});
    ASSERT_EQ(t.entries().size(), 6u);  // the hidden file is left out
    // Each path must be strictly greater than the one before it, so the entries are sorted and no
    // path repeats.
    for (std::size_t i = 1; i < t.entries().size(); ++i) EXPECT_LT(t.entries()[i - 1].path, t.entries()[i].path);
}

TEST(AssetTable, LookupIsByExactKey) {
    const AssetTable t = corvanite::embedded::shell_fixture_assets();
    // "/Style.CSS" is found but "/style.css" is not, so lookup is case-sensitive. Directories,
    // trailing slashes, relative keys and the root are not keys either.
    for (const char* key : {"/index.html", "/nested/deeper/note.txt", "/empty.bin", "/Style.CSS"}) {
        EXPECT_NE(t.find(key), nullptr) << key;
    }
    for (const char* key : {"index.html", "/INDEX.HTML", "/index.html/", "/nested", "/nested/", "", "/", "/.hidden",
                            "/style.css", "/index.htm"}) {
        EXPECT_EQ(t.find(key), nullptr) << key;
    }
    EXPECT_EQ(t.read("/missing").error().text(), "no embedded asset /missing");
    // An empty file decodes to an empty string, not to an error.
    EXPECT_EQ(*t.read("/empty.bin"), "");
}

TEST(AssetTable, CarriesScriptHashesAndOnePageEntryPerDocument) {
    const AssetTable t = corvanite::embedded::shell_fixture_assets();
    ASSERT_EQ(t.global_script_hashes().size(), 1u);
    // Hashes are stored already quoted in source form, ready to place in a policy.
    EXPECT_EQ(t.global_script_hashes()[0], "'sha256-b8L3AKjVwUffDNELrOF1JncvXQxLTuAEoLi8BTsDLt4='");
    ASSERT_EQ(t.page_script_hashes().size(), 1u);
    EXPECT_EQ(t.page_script_hashes()[0].page, "/index.html");
    EXPECT_TRUE(t.page_script_hashes()[0].hashes.empty());

    // The page's own table: the two injected shell scripts.
    EXPECT_EQ(corvanite::embedded::corvanite_ui_assets().global_script_hashes().size(), 2u);
}

TEST(AssetTable, DamagedStreamsAreErrorsNotData) {
    const std::string good = std::string(corvanite::embedded::shell_fixture_assets().find("/bytes.bin")->brotli);
    // The third field is the size recorded for the decoded bytes. A stream cut in half, full
    // streams recorded at 100 and at 20000 bytes, and text that is not Brotli must all fail with
    // the same message.
    const EmbeddedAsset truncated{"/t", std::string_view(good).substr(0, good.size() / 2), 16384};
    const EmbeddedAsset longer_than_recorded{"/l", good, 100};
    const EmbeddedAsset shorter_than_recorded{"/s", good, 20000};
    const EmbeddedAsset garbage{"/g", "not brotli at all", 5};
    for (const EmbeddedAsset& a : {truncated, longer_than_recorded, shorter_than_recorded, garbage}) {
        auto r = corvanite::context::decompress_asset(a);
        ASSERT_FALSE(r.ok()) << a.path;
        EXPECT_EQ(r.error().text(), "embedded asset " + std::string(a.path) + " does not decode");
    }
}

TEST(AssetTable, PageTableMatchesTheUiFolder) {
    // The page's folder, and its fonts from the build tree under /fonts.
    expect_table_matches_folders(corvanite::embedded::corvanite_ui_assets(),
                                 {{fs::path(CORVANITE_SOURCE_DIR) / "launcher" / "ui", ""},
                                  {fs::path(CORVANITE_FONTS_DIR), "/fonts"}});
}

TEST(AssetTable, IconTableHoldsTheBundleIconsAtTheirSizes) {
    const AssetTable t = corvanite::embedded::corvanite_icon_assets();
    // The @2x icon is the 128 size at double density, so 256 pixels.
    const std::pair<const char*, unsigned> pngs[] = {
        {"/32x32.png", 32}, {"/128x128.png", 128}, {"/128x128@2x.png", 256}};
    for (const auto& [key, size] : pngs) {
        auto bytes = t.read(key);
        ASSERT_TRUE(bytes.ok()) << key;
        // 24 bytes are needed because the height occupies bytes 20 to 23.
        ASSERT_GE(bytes->size(), 24u);
        // Bytes 1 to 3 of the PNG signature spell "PNG".
        EXPECT_EQ(bytes->substr(1, 3), "PNG") << key;
        // This reads four bytes, most significant first. The 8-byte signature, the 4-byte chunk
        // length and the 4-byte "IHDR" type put the width at 16 and the height at 20.
        auto be32 = [&](std::size_t at) {
            unsigned v = 0;
            for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>((*bytes)[at + i]);
            return v;
        };
        EXPECT_EQ(be32(16), size) << key;  // IHDR width
        EXPECT_EQ(be32(20), size) << key;  // IHDR height
    }
    // The .ico and .icns files are only checked for being present. Their contents are not checked.
    EXPECT_NE(t.find("/icon.ico"), nullptr);
    EXPECT_NE(t.find("/icon.icns"), nullptr);
}

TEST(MimeTypes, ByLastExtensionIgnoringCase) {
    // Only the last dot of the last path segment counts, and the extension is matched without
    // regard to case. "/archive.tar.gz" and a name with no extension fall back to octet-stream. So
    // do "/.png", a dot in a directory name only, and a trailing dot.
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/style.css", "text/css"},
        {"/Style.CSS", "text/css"},
        {"/app.js", "text/javascript"},
        {"/data.json", "application/json"},
        {"/img/hero.png", "image/png"},
        {"/a.b/photo.JPEG", "image/jpeg"},
        {"/logo.svg", "image/svg+xml"},
        {"/fonts/BebasNeue-Bold.otf", "font/otf"},
        {"/fonts/NotoSans-Regular.ttf", "font/ttf"},
        {"/fonts/x.woff2", "font/woff2"},
        {"/archive.tar.gz", "application/octet-stream"},
        {"/README", "application/octet-stream"},
        {"/.png", "application/octet-stream"},
        {"/dir.css/file", "application/octet-stream"},
        {"/trailing.", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(corvanite::platform::mime_type_for_path(path), type) << path;
}
