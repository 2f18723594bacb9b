// The commands that need no backend, called through the dispatcher: save_settings' cleaning
// and checks, bootstrap, open_install_dir, pick_install_dir and uninstall_game's refusal.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "fakes/launcher_harness.hpp"
#include "commands/full_path.hpp"
#include "corvanite/launcher/commands/local_commands.hpp"
#include "corvanite/patch/install_state.hpp"
#include "corvanite/patch/manifest.hpp"
#include "corvanite/test_support/temp_dir.hpp"
#include "corvanite/test_support/test_files.hpp"
#include "settings_file.hpp"

namespace corvanite::launcher {
namespace {

namespace fs = std::filesystem;
using fakes::LauncherHarness;
using fakes::rejection;
using test_support::read_file;
using test_support::write_file;

using fakes::parse;

// Concatenates piece n times, giving an empty string for n of zero or less. The tests use it to
// build names whose byte length differs from their character count.
std::string repeat(std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// An installed.json naming a small build.
void write_install_record(const fs::path& install_dir, const std::string& version) {
    // Fills only the manifest fields the checks read. build_id is derived from the version, so
    // "3.1.0" becomes "build-3.1.0", which bootstrap later reports back. ASSERT_TRUE here returns
    // from this helper only, not from the calling test.
    Manifest m;
    m.app = "corvanite";
    m.platform = "windows";
    m.version = version;
    m.build_id = "build-" + version;
    m.launch.exe = "Game.exe";
    auto text = serialize_manifest(m);
    ASSERT_TRUE(text.ok());
    write_file(installed_state_path(install_dir), *text);
}

// Each test gets a fresh temporary directory and a harness whose settings path under dir_/config
// does not exist yet. Tests can therefore check that a refused command wrote no file.
class LocalCommandsTest : public testing::Test {
protected:
    // The starting settings go into memory through replace_settings, not through a save, so
    // settings.json stays absent until a command writes it. The "Corvanite Game" folder itself is
    // not created here.
    void SetUp() override {
        harness_ = std::make_unique<LauncherHarness>("http://127.0.0.1:9", fixture_pubkey(),
                                                     dir_ / "config" / "com.corvanite.launcher" / "settings.json");
        game_ = dir_ / "Corvanite Game";
        replace_settings(state(), Settings{game_.string(), "Ada", "-windowed", true, true});
    }
    // Releasing the harness here ends it before the fixture's members, including the temporary
    // directory, are destroyed.
    void TearDown() override { harness_.reset(); }
    static std::string fixture_pubkey() { return std::string(64, 'a'); }

    AppState& state() { return *harness_->state; }

    // Sends the settings through the dispatcher the way a caller would, wrapped under the
    // "settings" key.
    launcher::Responder::Answer save(const Settings& s) {
        return harness_->answer("save_settings", json::Object{{"settings", settings_value(s)}});
    }
    // Copies the settings held in memory and changes only the folder, so the busy checks can tell
    // a changed folder from an unchanged one.
    Settings with_dir(const fs::path& folder) {
        Settings s = settings_snapshot(state());
        s.install_dir = folder.string();
        return s;
    }
    json::Value bootstrap() {
        const auto answer = harness_->answer("bootstrap");
        EXPECT_TRUE(answer.ok);
        return parse(answer.json);
    }

    // temp_ is declared before dir_ so it is built first; dir_ reads its path in its initializer.
    const test_support::TempDir temp_{"local-commands"};
    const fs::path dir_ = temp_.path();
    fs::path game_;
    std::unique_ptr<LauncherHarness> harness_;
};

// Each case checks that four views agree: the reply, the in-memory snapshot, the file on disk and
// bootstrap's displayName. The folder and the name lose surrounding ASCII and Unicode blanks,
// while extra arguments keep theirs. The name is cut to 32 characters counted as code points. For
// example, 30 'a' plus € and 😀 make 32 characters in 37 bytes, so "tail" is dropped.
TEST_F(LocalCommandsTest, SaveCleansTheRecordAndWritesItFirst) {
    struct Case {
        const char* name;
        Settings sent;
        Settings saved;
    };
    const std::string dir = (dir_ / "Corvanite Game").string();
    const std::vector<Case> cases = {
        {"blanks around the folder and the name go, extra arguments keep theirs",
         {" \t" + dir + "\u3000\n", "  Ada\u00a0", "  -windowed  ", false, false},
         {dir, "Ada", "  -windowed  ", false, false}},
        {"a name of blanks only becomes empty", {dir, " \u2003\u205f ", "", true, true}, {dir, "", "", true, true}},
        {"40 two-byte letters keep 32 of them",
         {dir, repeat("\u00e9", 40), "", true, true},
         {dir, repeat("\u00e9", 32), "", true, true}},
        {"characters, not bytes: three- and four-byte ones count once",
         {dir, repeat("a", 30) + "\u20ac\U0001F600" + "tail", "", true, true},
         {dir, repeat("a", 30) + "\u20ac\U0001F600", "", true, true}},
        {"a name of half a million letters",
         {dir, repeat("\u00e9", 500000), "", true, true},
         {dir, repeat("\u00e9", 32), "", true, true}},
        {"trimmed before cut",
         {dir, "   " + repeat("b", 32) + "   ", "", true, true},
         {dir, repeat("b", 32), "", true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = save(c.sent);
        ASSERT_TRUE(answer.ok) << answer.json;
        // The reply carries the cleaned record, not the one that was sent.
        EXPECT_EQ(answer.json, json::to_text(settings_value(c.saved)));
        EXPECT_EQ(settings_snapshot(state()), c.saved);
        EXPECT_EQ(read_file(state().settings_path), settings_file_text(c.saved));
        EXPECT_EQ(parse(harness_->answer("bootstrap").json).find("settings")->find("displayName")->as_string(),
                  c.saved.display_name);
    }
}

TEST_F(LocalCommandsTest, SettingsAsAnArrayOfTwo) {
    // A two-element array is read as the folder, then the display name. The missing fields take
    // empty extra arguments and both flags true, not the "-windowed" held before.
    const auto answer = harness_->answer("save_settings", parse(R"({"settings":[")" + game_.string() + R"(","Bo"]})"));
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(settings_snapshot(state()), (Settings{game_.string(), "Bo", "", true, true}));
}

TEST_F(LocalCommandsTest, InstallFolderMustBeAFullPath) {
    // With busy already set, the path refusal appearing for every input shows the path check runs
    // first.
    state().busy->store(true);  // the path test comes before the busy test
    const fs::path nul_cut = dir_ / "cut";
    fs::create_directories(nul_cut);
    // The last input is an existing folder followed by 11 bytes starting with a NUL. Read only up
    // to the NUL it would be a valid folder, so the check must see the whole string.
    for (const std::string& folder : {std::string(""), std::string("   "), std::string("Games"), std::string("./Games"),
                                      std::string("../Games"), std::string("~/Games"), std::string("C:/Games"),
                                      std::string("C:\\Games"), std::string("\\\\server\\share\\Games"),
                                      std::string("\\Games"), nul_cut.string() + std::string("\0/elsewhere", 11)}) {
        SCOPED_TRACE(folder);
        const auto answer = save(with_dir(folder));
        EXPECT_EQ(answer.json, rejection("The install folder must be a full path."));
    }
    // No refusal writes the file or alters the settings held in memory.
    EXPECT_FALSE(fs::exists(state().settings_path));
    EXPECT_EQ(settings_snapshot(state()).install_dir, game_.string());
}

TEST_F(LocalCommandsTest, UnchangedFolderSavesWhileBusyOrPlaying) {
    // Flag 0 sets only busy and flag 1 only game_running; keeping the same folder saves in both
    // states.
    for (int flag = 0; flag < 2; ++flag) {
        state().busy->store(flag == 0);
        state().game_running->store(flag == 1);
        Settings s = settings_snapshot(state());
        s.extra_args = "-run " + std::to_string(flag);
        const auto answer = save(s);
        ASSERT_TRUE(answer.ok) << answer.json;
        EXPECT_EQ(settings_snapshot(state()).extra_args, s.extra_args);
    }
}

TEST_F(LocalCommandsTest, ChangedFolderWhileBusyOrPlayingIsRefused) {
    const fs::path other = dir_ / "Elsewhere";
    // Differing only in letter case is a change too.
    const fs::path upper = dir_ / "CORVANITE GAME";
    for (const fs::path& folder : {other, upper}) {
        for (int flag = 0; flag < 2; ++flag) {
            SCOPED_TRACE(folder.string() + (flag == 0 ? " busy" : " game running"));
            state().busy->store(flag == 0);
            state().game_running->store(flag == 1);
            const auto answer = save(with_dir(folder));
            EXPECT_EQ(answer.json,
                      rejection("The install folder cannot change while the game is running or updating."));
        }
    }
    EXPECT_FALSE(fs::exists(state().settings_path));
    EXPECT_EQ(settings_snapshot(state()).install_dir, game_.string());
}

// Accepted: a missing folder, an empty one, a folder holding a readable install record, and a
// plain file, which cannot be listed. Any other entry refuses the folder, even a lone hidden
// subfolder. A record that fails to parse does not count as an install.
TEST_F(LocalCommandsTest, NewFolderChecks) {
    const fs::path missing = dir_ / "missing" / "Game";
    const fs::path empty = dir_ / "empty";
    fs::create_directories(empty);
    const fs::path with_files = dir_ / "with files";
    write_file(with_files / "notes.txt", "mine");
    const fs::path only_hidden_folder = dir_ / "hidden";
    fs::create_directories(only_hidden_folder / ".cache");
    const fs::path other_install = dir_ / "other install";
    write_file(other_install / "Game.exe", "MZ");
    write_install_record(other_install, "3.1.0");
    const fs::path damaged = dir_ / "damaged";
    write_file(damaged / "Game.exe", "MZ");
    write_file(installed_state_path(damaged), "{\"app\":");
    const fs::path a_file = dir_ / "a file";
    write_file(a_file, "not a folder");

    struct Case {
        const char* name;
        fs::path folder;
        bool saved;
    };
    const std::vector<Case> cases = {
        {"a folder that does not exist", missing, true},
        {"an empty folder", empty, true},
        {"a folder with files", with_files, false},
        {"a folder holding only a folder", only_hidden_folder, false},
        {"another install with a readable record", other_install, true},
        {"files and a damaged record", damaged, false},
        {"an existing file cannot be listed", a_file, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting to game_ each time stops a folder accepted in one case from becoming the
        // starting point of the next.
        replace_settings(state(), with_dir(game_));
        const auto answer = save(with_dir(c.folder));
        if (c.saved) {
            EXPECT_TRUE(answer.ok) << answer.json;
            EXPECT_EQ(settings_snapshot(state()).install_dir, c.folder.string());
        } else {
            EXPECT_EQ(answer.json,
                      rejection("That folder already has files in it. Choose an empty folder: the launcher "
                                "replaces what is inside its game folder."));
            EXPECT_EQ(settings_snapshot(state()).install_dir, game_.string());
        }
    }

    // After adopting the other install, bootstrap reports that install's record, showing installed
    // info is read from the current folder.
    replace_settings(state(), with_dir(game_));
    ASSERT_TRUE(save(with_dir(other_install)).ok);
    EXPECT_EQ(json::to_text(*bootstrap().find("installed")), R"({"version":"3.1.0","buildId":"build-3.1.0"})");
}

TEST_F(LocalCommandsTest, SettingsFileThatCannotBeWritten) {
    // This first save creates the settings file, so each failing case can be compared against real
    // content on disk.
    ASSERT_TRUE(save(with_dir(game_)).ok);
    const std::string file_before = read_file(state().settings_path);
    const Settings before = settings_snapshot(state());

    struct Case {
        const char* name;
        fs::path settings_path;
        std::vector<std::string> messages;  // the system's text
    };
    // Running as root, permissions do not stop a write; a file where a folder must be does.
    write_file(dir_ / "blocker", "x");
    // A directory takes the file's own name, so writing settings.json there fails.
    fs::create_directories(dir_ / "dir-as-file" / "settings.json");
    // Expected texts come from the generic error category. The first case allows either ENOTDIR or
    // EEXIST, since creating a folder beneath a file may report either.
    const std::vector<Case> cases = {
        {"its folder cannot be created",
         dir_ / "blocker" / "sub" / "settings.json",
         {std::generic_category().message(ENOTDIR), std::generic_category().message(EEXIST)}},
        {"the file cannot be replaced",
         dir_ / "dir-as-file" / "settings.json",
         {std::generic_category().message(EISDIR)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state().settings_path = c.settings_path;
        Settings s = before;
        s.display_name = "Changed";
        const auto answer = save(s);
        ASSERT_FALSE(answer.ok);
        EXPECT_TRUE(std::find_if(c.messages.begin(), c.messages.end(),
                                 [&](const std::string& m) { return answer.json == rejection(m); }) != c.messages.end())
            << answer.json;
        // A failed write leaves memory and bootstrap unchanged, because the file is written before
        // the in-memory settings are replaced.
        EXPECT_EQ(settings_snapshot(state()), before);
        EXPECT_EQ(bootstrap().find("settings")->find("displayName")->as_string(), "Ada");
    }
    // No settings.json.tmp file is left behind after the failure.
    EXPECT_FALSE(fs::exists(dir_ / "dir-as-file" / "settings.json.tmp"));
}

// Keys are compared in order, so the reply's key order is part of what is checked.
TEST_F(LocalCommandsTest, BootstrapReportsEveryKey) {
    state().game_running->store(true);
    const json::Value info = bootstrap();
    const json::Object& o = info.as_object();
    std::vector<std::string> keys;
    for (const auto& [k, v] : o) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"launcherVersion", "appName", "backendUrl", "settings", "installed",
                                              "gameRunning", "busy"}));
    EXPECT_EQ(info.find("launcherVersion")->as_string(), "0.2.4");
    EXPECT_EQ(info.find("appName")->as_string(), "Corvanite");
    EXPECT_EQ(info.find("backendUrl")->as_string(), "http://127.0.0.1:9");
    EXPECT_EQ(*info.find("settings"), settings_value(settings_snapshot(state())));
    EXPECT_TRUE(info.find("installed")->is_null());
    EXPECT_EQ(*info.find("gameRunning"), json::Value(true));
    EXPECT_EQ(*info.find("busy"), json::Value(false));

    write_file(game_ / "Game.exe", "MZ");
    write_file(installed_state_path(game_), "not json");
    // A record that is not JSON reports installed as null rather than as an error.
    EXPECT_TRUE(bootstrap().find("installed")->is_null());
    write_install_record(game_, "1.2.0");
    EXPECT_EQ(json::to_text(*bootstrap().find("installed")), R"({"version":"1.2.0","buildId":"build-1.2.0"})");
}

// A stand-in for the desktop's opener, first on the search path, that records its arguments.
class OpenerOnPath {
public:
    // Saves PATH, or an empty string when it is unset, then replaces it with bin alone so only the
    // script can be found. The script writes the argument count and first argument, each followed
    // by '|'. A single argument /x therefore gives "1|/x|".
    OpenerOnPath(const fs::path& bin, bool present, const fs::path& record)
        : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        fs::create_directories(bin);
        if (present) {
            const fs::path script = bin / "xdg-open";
            write_file(script, "#!/bin/sh\nprintf '%s|%s|' \"$#\" \"$1\" > '" + record.string() + "'\n");
            ::chmod(script.c_str(), 0755);
        }
        ::setenv("PATH", bin.c_str(), 1);
    }
    // Restores the saved PATH, which becomes an empty string if it was unset before.
    ~OpenerOnPath() { ::setenv("PATH", old_.c_str(), 1); }
    OpenerOnPath(const OpenerOnPath&) = delete;
    OpenerOnPath& operator=(const OpenerOnPath&) = delete;

private:
    std::string old_;
};

TEST_F(LocalCommandsTest, OpenInstallDir) {
    // With no game folder present the command is refused before any opener is looked up.
    EXPECT_EQ(harness_->answer("open_install_dir").json, rejection("The game is not installed yet."));

    fs::create_directories(game_);  // a folder without an install record opens too
    const fs::path record = dir_ / "opened";
    const std::string expected = "1|" + game_.string() + "|";
    {
        OpenerOnPath opener(dir_ / "bin", true, record);
        const auto answer = harness_->answer("open_install_dir");
        EXPECT_TRUE(answer.ok) << answer.json;
        EXPECT_EQ(answer.json, "null");
    }
    // The opener runs detached: wait, with a bound, for what it wrote.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 10 ms and stops when the record matches or the 20-second deadline passes,
    // whichever comes first.
    while (read_file(record) != expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_file(record), expected) << "the opener did not get the folder as its one argument";

    {
        // With an empty directory as the whole PATH no opener exists, and the system's ENOENT text
        // becomes the rejection.
        OpenerOnPath no_opener(dir_ / "empty-bin", false, record);
        const auto answer = harness_->answer("open_install_dir");
        EXPECT_EQ(answer.json, rejection(std::generic_category().message(ENOENT)));
    }
}

// The dialog starts at the install folder if it exists, otherwise at its nearest existing
// ancestor, and with no start folder for a relative path. A chosen folder comes back as a JSON
// string and a cancel as null. Invalid UTF-8 is replaced by EF BF BD, and a failure becomes a
// rejection.
TEST_F(LocalCommandsTest, PickInstallDir) {
    const fs::path chosen = dir_ / "Chosen";
    fs::create_directories(dir_ / "a");
    struct Case {
        const char* name;
        std::string install_dir;
        std::optional<fs::path> start;
        Result<std::optional<fs::path>> pick;
        std::string reply;
        bool ok;
    };
    // The name ends in a lead byte with no continuation byte, so it forms no character.
    const std::string bad_utf8 = (dir_ / "caf\xC3").string();
    const std::vector<Case> cases = {
        {"the folder itself", (dir_ / "a").string(), dir_ / "a", std::optional<fs::path>(chosen),
         json::to_text(json::Value(chosen.string())), true},
        {"its nearest existing ancestor", (dir_ / "a" / "b" / "c").string(), dir_ / "a", std::optional<fs::path>(),
         "null", true},
        {"a relative folder has none", "Games/Corvanite", std::nullopt, std::optional<fs::path>(), "null", true},
        {"bytes that form no character", game_.string(), dir_, std::optional<fs::path>(bad_utf8),
         json::to_text(json::Value((dir_ / "caf\xEF\xBF\xBD").string())), true},
        {"a failed pick", game_.string(), dir_, Error::message("the dialog could not open"),
         rejection("the dialog could not open"), false},
    };
    const Settings before = settings_snapshot(state());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s = before;
        s.install_dir = c.install_dir;
        replace_settings(state(), s);
        harness_->host->set_pick_answer(c.pick);
        const auto answer = harness_->answer("pick_install_dir");
        EXPECT_EQ(answer.ok, c.ok);
        EXPECT_EQ(answer.json, c.reply);
        // Requests accumulate across cases, so back() is the one made by this case.
        const auto requests = harness_->host->pick_requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().title, "Choose where to install the game");
        EXPECT_EQ(requests.back().start_folder, c.start);
        // Picking only reports a folder; the settings stay as set and no file is written.
        EXPECT_EQ(settings_snapshot(state()), s) << "nothing is saved";
    }
    EXPECT_FALSE(fs::exists(state().settings_path));
}

TEST_F(LocalCommandsTest, UninstallRefusedWhileBusyOrPlaying) {
    write_file(game_ / "Game.exe", "MZ");
    write_install_record(game_, "1.0.0");
    // Flag 0 sets only busy and flag 1 only game_running. Both refuse the uninstall, and the
    // record and executable are left in place.
    for (int flag = 0; flag < 2; ++flag) {
        state().busy->store(flag == 0);
        state().game_running->store(flag == 1);
        EXPECT_EQ(harness_->answer("uninstall_game").json, rejection("The game is running or updating."));
        EXPECT_TRUE(fs::exists(installed_state_path(game_)));
        EXPECT_TRUE(fs::exists(game_ / "Game.exe"));
    }
}

// Only paths starting with '/' pass. A leading blank is not trimmed, Windows drive and UNC forms
// fail, and so does an embedded NUL.
TEST(FullPathTest, OnlyAbsolutePathsOfThisSystem) {
    EXPECT_TRUE(is_full_path("/"));
    EXPECT_TRUE(is_full_path("/home/ada/Games"));
    for (const char* p : {"", "Games", "./Games", "../Games", " /Games", "C:/Games", "\\\\server\\share"})
        EXPECT_FALSE(is_full_path(p)) << p;
    EXPECT_FALSE(is_full_path(std::string_view("/games\0/x", 9)));
}

}  // namespace
}  // namespace corvanite::launcher
