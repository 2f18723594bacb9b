// The user's settings: the file reader, the readers of save_settings' argument, the reply
// form, and settings.json's exact bytes and its replacement on disk.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include "fakes/expect_read.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "corvanite/json/value.hpp"
#include "corvanite/launcher/settings.hpp"
#include "corvanite/test_support/temp_dir.hpp"
#include "corvanite/test_support/test_files.hpp"
#include "settings_file.hpp"

namespace corvanite::launcher {
namespace {

namespace fs = std::filesystem;

// Builds a Settings in field order. Its defaults (empty strings, both flags true) are what the
// readers give for keys that are absent, so each case names only the fields it changes.
Settings settings(std::string install_dir, std::string display_name = "", std::string extra_args = "",
                  bool minimize = true, bool auto_update = true) {
    return Settings{std::move(install_dir), std::move(display_name), std::move(extra_args), minimize, auto_update};
}

// The text reader's messages end with a position. For example, in
// {"installDir":"/g","displayName":5} the 5 is the 34th character, which gives column 34. The full
// document is 100 characters long, so the " x" appended to it puts the stray x at column 102.
TEST(ReadSettings, DocumentsGiveValuesOrExactMessages) {
    const std::string full =
        R"({"installDir":"/g","displayName":"Ada","extraArgs":"-x","minimizeOnLaunch":false,"autoUpdate":false})";
    // An array fills fields in declaration order and may stop early. In the six-element array, the
    // extra 1 is the 30th character, and it is reported as trailing characters rather than as a
    // length error. An empty file gives column 0, because no character was read.
    const fakes::ReadCase<Settings> cases[] = {
        {"every key", full, settings("/g", "Ada", "-x", false, false), ""},
        {"empty object", "{}", Settings{}, ""},
        {"some keys, others skipped", R"({"autoUpdate":false,"theme":{"dark":[true]},"displayName":"Ada"})",
         settings("", "Ada", "", true, false), ""},
        {"white space around it", " \r\n\t{}\r\n \t", Settings{}, ""},
        {"array of two", R"(["/g","Ada"])", settings("/g", "Ada"), ""},
        {"array of five", R"(["/g","Ada","-x",false,false])", settings("/g", "Ada", "-x", false, false), ""},
        {"empty array", "[]", Settings{}, ""},
        {"array of six", R"(["/g","Ada","-x",false,false,1])", std::nullopt, "trailing characters at line 1 column 30"},
        {"wrong type for one key", R"({"installDir":"/g","displayName":5})", std::nullopt,
         "invalid type: integer `5`, expected a string at line 1 column 34"},
        {"null for a boolean", R"({"autoUpdate":null})", std::nullopt,
         "invalid type: null, expected a boolean at line 1 column 18"},
        {"a key twice", R"({"installDir":"/a","installDir":"/b"})", std::nullopt,
         "duplicate field `installDir` at line 1 column 31"},
        {"text after the brace", full + " x", std::nullopt, "trailing characters at line 1 column 102"},
        {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt, "expected value at line 1 column 1"},
        {"a string", R"("x")", std::nullopt, "invalid type: string \"x\", expected struct Settings at line 1 column 3"},
        {"empty file", "", std::nullopt, "EOF while parsing a value at line 1 column 0"},
    };
    fakes::expect_reads(cases, read_settings);
}

// Without text there is no line or column, so these messages stop at the expectation. Unlike the
// text reader, a sixth array element is reported as an invalid length.
TEST(SettingsFromValue, ObjectArrayOrOther) {
    const fakes::ReadCase<Settings, json::Value> cases[] = {
        {"object", json::Object{{"extraArgs", "-x"}, {"minimizeOnLaunch", false}, {"other", 1}},
         settings("", "", "-x", false, true), ""},
        {"array of two", json::Array{"/g", "Ada"}, settings("/g", "Ada"), ""},
        {"array of five", json::Array{"/g", "Ada", "-x", false, false}, settings("/g", "Ada", "-x", false, false), ""},
        {"array of six", json::Array{"/g", "Ada", "-x", false, false, true}, std::nullopt,
         "invalid length 6, expected fewer elements in array"},
        {"number for a string", json::Object{{"displayName", 5}}, std::nullopt,
         "invalid type: integer `5`, expected a string"},
        {"string for a boolean", json::Object{{"autoUpdate", "yes"}}, std::nullopt,
         "invalid type: string \"yes\", expected a boolean"},
        {"null in an array", json::Array{nullptr}, std::nullopt, "invalid type: null, expected a string"},
        {"null", json::Value(nullptr), std::nullopt, "invalid type: null, expected struct Settings"},
        {"string", json::Value("x"), std::nullopt, "invalid type: string \"x\", expected struct Settings"},
    };
    fakes::expect_reads(cases, settings_from_value);
    // A one-element array and a one-key object both fill only installDir and keep the other
    // defaults.
    EXPECT_EQ(settings_from_value(json::Array{"/g"}).value(), settings("/g"));
    EXPECT_EQ(settings_from_value(json::Object{{"installDir", "/g"}}).value(), settings("/g"));
    // Any value that is neither an object nor an array is rejected as a whole, here an integer.
    EXPECT_EQ(settings_from_value(1).error().text(), "invalid type: integer `1`, expected struct Settings");
}

TEST(WriteSettings, CompactObjectInFieldOrder) {
    // The buffer starts non-empty to show that write_settings appends after what is already there.
    std::string out = "[";
    write_settings(out, settings("C:\\G \"x\"", "Zoë", "", false, true));
    EXPECT_EQ(out, R"([{"installDir":"C:\\G \"x\"","displayName":"Zoë","extraArgs":"","minimizeOnLaunch":false,)"
                   R"("autoUpdate":true})");
    // The value form, turned into text, gives the same compact object with the same key order as
    // write_settings.
    EXPECT_EQ(json::to_text(settings_value(settings("/g", "Ada"))),
              R"({"installDir":"/g","displayName":"Ada","extraArgs":"","minimizeOnLaunch":true,"autoUpdate":true})");
}

// The file form puts each key on its own line, indented by two spaces, with ": " between key and
// value.
TEST(SettingsFileText, ExactBytes) {
    struct Case {
        const char* name;
        Settings settings;
        std::string text;
    };
    const Case cases[] = {
        {"defaults", Settings{},
         "{\n  \"installDir\": \"\",\n  \"displayName\": \"\",\n  \"extraArgs\": \"\",\n"
         "  \"minimizeOnLaunch\": true,\n  \"autoUpdate\": true\n}"},
        {"backslashes doubled", settings("C:\\Games\\Corvanite Game", "", "", false, false),
         "{\n  \"installDir\": \"C:\\\\Games\\\\Corvanite Game\",\n  \"displayName\": \"\",\n  \"extraArgs\": \"\",\n"
         "  \"minimizeOnLaunch\": false,\n  \"autoUpdate\": false\n}"},
        {"non-ASCII as UTF-8, '/' as is", settings("/home/zoë/Игры", "Zoë 🎮", "--a=/b"),
         "{\n  \"installDir\": \"/home/zoë/Игры\",\n  \"displayName\": \"Zoë 🎮\",\n  \"extraArgs\": \"--a=/b\",\n"
         "  \"minimizeOnLaunch\": true,\n  \"autoUpdate\": true\n}"},
        {"quotes and control characters escaped", settings("", "a\"b\tc\nd\re", std::string("\x01\x1f\x7f\b\f\0z", 7)),
         "{\n  \"installDir\": \"\",\n  \"displayName\": \"a\\\"b\\tc\\nd\\re\",\n"
         "  \"extraArgs\": \"\\u0001\\u001f\x7f\\b\\f\\u0000z\",\n"
         "  \"minimizeOnLaunch\": true,\n  \"autoUpdate\": true\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = settings_file_text(c.settings);
        EXPECT_EQ(text, c.text);
        // Six line feeds make seven lines: the opening brace, the five fields and the closing
        // brace.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << "seven lines";
        EXPECT_EQ(text.back(), '}') << "no final line feed";
        // Reading the exact file text back must give the same settings, so whatever is saved can
        // be loaded again.
        EXPECT_EQ(read_settings(text).value(), c.settings);
    }
}

// Only settings.json itself (and what a test put there) may remain after a save.
std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WriteSettingsFile, CreatesFoldersAndReplacesTheFile) {
    test_support::TempDir dir;
    // Neither folder exists yet, so the first save must create both.
    const fs::path path = dir.path() / "config" / "com.corvanite.launcher" / "settings.json";
    ASSERT_TRUE(write_settings_file(path, settings("/g", "Ada")).ok());
    EXPECT_EQ(test_support::read_file(path), settings_file_text(settings("/g", "Ada")));
    ASSERT_TRUE(write_settings_file(path, settings("/h")).ok());
    EXPECT_EQ(test_support::read_file(path), settings_file_text(settings("/h")));
    // Only the file itself remains, so the replacement leaves no temporary file next to it.
    EXPECT_EQ(folder_names(path.parent_path()), std::vector<std::string>{"settings.json"});
}

// Lowers the process's file size limit for one scope, as a full disk would stop a write.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored first, so a write beyond the limit fails with EFBIG instead of ending the
    // test process.
    explicit FileSizeLimit(rlim_t bytes) {
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit lowered = previous_;
        // Only the soft limit is lowered, and the hard limit is kept. If setrlimit fails, ok()
        // reports it and the limit is left unchanged.
        lowered.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    // Puts back both the previous limit and the previous signal handler, so tests that follow can
    // write files of any size again.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    // Copying is deleted, so the saved limit and handler are restored exactly once.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit previous_{};
    void (*previous_handler_)(int) = nullptr;
    bool ok_ = false;
};

TEST(WriteSettingsFile, AFailedSaveLeavesTheOldFileWhole) {
    const Settings old_settings = settings("/old");
    // The 300-character folder pushes the new file text well past the 200-byte limit that the
    // first case sets.
    const Settings new_settings = settings("/new/" + std::string(300, 'n'), "Ada");
    struct Case {
        const char* name;
        // Puts the obstacle in place; returns the limit (bytes) a write may reach, 0 for none.
        std::function<rlim_t(const fs::path& folder)> obstruct;
        int error_number;
        std::vector<std::string> left;
    };
    // In the first case, the write stops once 200 bytes are written and no temporary file is left
    // behind. In the second case, the temporary name is taken by a non-empty folder, which remains
    // as it was.
    const Case cases[] = {
        {"the write stops half-way (file size limit)",
         [](const fs::path&) { return rlim_t{200}; },
         EFBIG,
         {"settings.json"}},
        {"the temporary file's name is a non-empty folder",
         [](const fs::path& folder) {
             fs::create_directories(folder / "settings.json.tmp" / "x");
             return rlim_t{0};
         },
         EISDIR,
         {"settings.json", "settings.json.tmp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        const fs::path path = dir.path() / "settings.json";
        ASSERT_TRUE(write_settings_file(path, old_settings).ok());
        // The obstacle is set up only after the old file is saved, so the first save is not
        // affected by it.
        const rlim_t limit = c.obstruct(dir.path());
        // The lambda gives the lowered limit its own scope, so the limit is restored before the
        // old file is read back and the folder is listed.
        Result<void> saved = [&] {
            if (limit == 0) return write_settings_file(path, new_settings);
            FileSizeLimit lowered(limit);
            EXPECT_TRUE(lowered.ok());
            return write_settings_file(path, new_settings);
        }();
        ASSERT_FALSE(saved.ok());
        // The error text is the system's own message for the errno, for example "File too large"
        // for EFBIG.
        EXPECT_EQ(saved.error().text(), std::generic_category().message(c.error_number));
        // The old file keeps its exact bytes, so a failed save never leaves a truncated
        // settings.json behind.
        EXPECT_EQ(test_support::read_file(path), settings_file_text(old_settings));
        EXPECT_EQ(folder_names(dir.path()), c.left);
    }
}

TEST(WriteSettingsFile, FailuresCarryTheSystemsText) {
    test_support::TempDir dir;
    // The settings folder cannot be made: a file stands in its place.
    test_support::write_file(dir.path() / "config", "x");
    // Because config is a file, creating config/app fails with ENOTDIR before anything is written.
    auto no_folder = write_settings_file(dir.path() / "config" / "app" / "settings.json", Settings{});
    ASSERT_FALSE(no_folder.ok());
    EXPECT_EQ(no_folder.error().text(), std::generic_category().message(ENOTDIR));

    // A non-empty folder named settings.json cannot be replaced; it stays as it was.
    fs::create_directories(dir.path() / "settings.json" / "keep");
    auto in_the_way = write_settings_file(dir.path() / "settings.json", Settings{});
    ASSERT_FALSE(in_the_way.ok());
    EXPECT_EQ(in_the_way.error().text(), std::generic_category().message(EISDIR));
    // The folder that stands in the way keeps its content and is not removed to make room.
    EXPECT_TRUE(fs::is_directory(dir.path() / "settings.json" / "keep"));
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"config", "settings.json"}));
}

}  // namespace
}  // namespace corvanite::launcher
