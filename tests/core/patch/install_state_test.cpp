/*
 * These tests cover the launcher's per-install state folder. They check where that folder and its
 * staging paths lie, how read_installed refuses a bad or oversized installed.json, how
 * resolve_entry_path checks and joins a listed path, and how prune_empty_dirs and
 * remove_installation delete things. Each test gets a temporary top folder holding `game` and
 * `outside`. The uninstall tests write a listing with write_installed, lay files on disk, call
 * remove_installation and then check what is left. The checks use exists, which looks at each
 * path's own entry and never follows a link.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "corvanite/patch/install_state.hpp"
#include "corvanite/patch/staging_removal.hpp"
#include "corvanite/runtime/runtime.hpp"
#include "corvanite/test_support/temp_dir.hpp"
#include "corvanite/test_support/test_files.hpp"

namespace fs = std::filesystem;
using namespace corvanite;

namespace {

// A temporary folder holding the install folder `game` and, beside it, a folder `outside` that
// stands for everything an uninstall must never touch.
class InstallFolder : public testing::Test {
protected:
    // Runs before every test. Both folders exist from the start, though some tests remove game_
    // again.
    void SetUp() override {
        game_ = top_ / "game";
        outside_ = top_ / "outside";
        fs::create_directories(game_);
        fs::create_directories(outside_);
    }

    static void write(const fs::path& path, std::string_view text = "x") { test_support::write_file(path, text); }

    // installed.json listing `paths`, each an empty file entry.
    void write_installed(std::initializer_list<std::string_view> paths) {
        // The listing is built as JSON text with a comma before every entry except the first. For
        // {"a", "b"} the array holds two objects joined by one comma.
        std::string files;
        for (std::string_view p : paths) {
            if (!files.empty()) files += ",";
            files += R"({"path":")" + std::string(p) + R"(","size":0,"hash":"h","chunks":[]})";
        }
        // Writes every key that read_installed requires, build_id included. Leaving build_id out
        // is one of the failing cases in ReadInstalledGivesNoneOnEveryFailure.
        write(installed_state_path(game_), R"({"app":"a","platform":"p","version":"1","build_id":"b","created":0,)"
                                           R"("launch":{"exe":"game.exe"},"files":[)" +
                                               files + "]}");
    }

    // symlink_status looks at the link itself, so a link or a dangling link counts as present
    // whatever its target is.
    static bool exists(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

    test_support::TempDir temp_{"install_state_test"};
    // Members initialise in declaration order, so temp_ has made the folder before top_ takes its
    // path.
    const fs::path top_ = temp_.path();
    fs::path game_, outside_;
};

}  // namespace

TEST_F(InstallFolder, LayoutOfTheStateFolder) {
    // A 64-character hash, the same length the temporary name check below counts on.
    const ChunkRef chunk{std::string(64, 'a'), 1, 1};
    EXPECT_EQ(state_dir(game_), game_ / ".corvanite");
    EXPECT_EQ(installed_state_path(game_), game_ / ".corvanite" / "installed.json");
    EXPECT_EQ(installed_state_tmp_path(game_), game_ / ".corvanite" / "installed.json.tmp");
    EXPECT_EQ(staging_chunk_dir(game_), game_ / ".corvanite" / "staging" / "chunks");
    EXPECT_EQ(staging_files_dir(game_), game_ / ".corvanite" / "staging" / "files");
    EXPECT_EQ(staged_chunk_path(staging_chunk_dir(game_), chunk), staging_chunk_dir(game_) / chunk.hash);
    // Every download of a chunk writes a temporary of its own: "{hash}.", six characters, ".tmp".
    fs::create_directories(staging_chunk_dir(game_));
    auto one = create_staged_chunk_tmp(staging_chunk_dir(game_), chunk);
    auto two = create_staged_chunk_tmp(staging_chunk_dir(game_), chunk);
    ASSERT_TRUE(one.ok() && two.ok());
    // Two temporaries made for the same chunk must differ, so two downloads of one chunk never
    // write into the same file.
    EXPECT_NE(one->path, two->path);
    for (const fs::path& temp : {one->path, two->path}) {
        EXPECT_EQ(temp.parent_path(), staging_chunk_dir(game_));
        const std::string name = temp.filename().string();
        // For example 64 hash characters plus "." plus 6 characters plus ".tmp" gives 75
        // characters.
        EXPECT_TRUE(name.size() == 64 + 1 + 6 + 4 && name.starts_with(chunk.hash + ".") && name.ends_with(".tmp"))
            << name;
        EXPECT_TRUE(fs::is_regular_file(temp));
    }
    // One separator between folder and name, whether or not the folder ends in one.
    EXPECT_EQ(installed_state_path("/games/x/").string(), "/games/x/.corvanite/installed.json");
}

TEST_F(InstallFolder, ReadInstalledGivesNoneOnEveryFailure) {
    // Nothing has been written yet, so not even the state folder exists.
    EXPECT_FALSE(read_installed(game_).has_value()) << "no state folder";

    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"empty file", ""},
        {"invalid JSON", "{\"app\":"},
        {"a required key missing", R"({"app":"a","platform":"p","version":"1","created":0,)"
                                   R"("launch":{"exe":"g"},"files":[]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same file, so only one bad text is present at a time.
        write(installed_state_path(game_), c.text);
        EXPECT_FALSE(read_installed(game_).has_value());
    }

    fs::remove(installed_state_path(game_));
    // create_directories at the file's own path puts a folder where installed.json should be.
    fs::create_directories(installed_state_path(game_));
    EXPECT_FALSE(read_installed(game_).has_value()) << "a folder in its place";
    fs::remove(installed_state_path(game_));
    // Opening a pipe for reading waits for a writer, so read_installed has to refuse this without
    // hanging the test.
    ASSERT_EQ(::mkfifo(installed_state_path(game_).c_str(), 0600), 0);
    EXPECT_FALSE(read_installed(game_).has_value()) << "a pipe in its place";
    fs::remove(installed_state_path(game_));

    // Sparse files cost the disk nothing; reading (or reserving) their length would not.
    for (const std::uint64_t size : {max_installed_state_size + 1, std::uint64_t{1} << 40}) {
        write_installed({"bin/game.exe"});
        // resize_file pads the valid JSON with zero bytes. The file is sparse, so this costs no
        // disk space.
        fs::resize_file(installed_state_path(game_), size);
        EXPECT_FALSE(read_installed(game_).has_value()) << "a sparse file of " << size << " bytes";
    }
    fs::remove(installed_state_path(game_));

    // A valid listing read last shows that the earlier refusals came from the content and not from
    // the folder.
    write_installed({"bin/game.exe", "data/a.pak"});
    const std::optional<Manifest> installed = read_installed(game_);
    ASSERT_TRUE(installed.has_value());
    ASSERT_EQ(installed->files.size(), 2u);
    EXPECT_EQ(installed->files[1].path, "data/a.pak");
    EXPECT_EQ(installed->launch.exe, "game.exe");
}

TEST_F(InstallFolder, ResolveEntryPathChecksThenJoins) {
    const Result<fs::path> ok = resolve_entry_path(game_, "bin/x/game.exe");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok, game_ / "bin/x/game.exe");
    // The same text as the library's path join, whatever the install folder looks like.
    for (const char* dir : {"/games/x/", "/games/x", "games", "", "/", "/games/x/.", "/games//x//"}) {
        for (const char* path : {"a/b", "a//b/", "a/./b"}) {
            EXPECT_EQ(resolve_entry_path(dir, path).value().native(), (fs::path(dir) / path).native())
                << dir << " + " << path;
        }
    }

    // The state-folder check ignores letter case, and the error quotes the path exactly as the
    // manifest gave it.
    const Result<fs::path> state = resolve_entry_path(game_, ".CORVANITE/installed.json");
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error().text(), "manifest path uses the launcher state folder: .CORVANITE/installed.json");
    // A backslash is refused outright rather than taken as a separator.
    const Result<fs::path> unsafe = resolve_entry_path(game_, "a\\b");
    ASSERT_FALSE(unsafe.ok());
    EXPECT_EQ(unsafe.error().text(), "unsafe path in manifest: a\\b");
}

TEST_F(InstallFolder, PruneEmptyDirs) {
    struct Case {
        const char* name;
        std::vector<std::string> dirs;   // folders below top_ to create first
        std::vector<std::string> files;  // files below top_ to create first
        std::string root;                // below top_
        std::string removed;             // below top_
        std::vector<std::string> gone;   // below top_, expected removed; every other one stays
    };
    const Case cases[] = {
        {"file directly in the root", {"game"}, {}, "game", "game/f", {}},
        {"root with a trailing separator", {"game"}, {}, "game/", "game/f", {}},
        {"empty folders up to the root", {"game/bin/x"}, {}, "game", "game/bin/x/f", {"game/bin/x", "game/bin"}},
        {"root with a trailing separator, nested",
         {"game/bin/x"},
         {},
         "game/",
         "game/bin/x/f",
         {"game/bin/x", "game/bin"}},
        {"stops at a folder that holds a file",
         {"game/bin/x"},
         {"game/bin/keep"},
         "game",
         "game/bin/x/f",
         {"game/bin/x"}},
        {"folder outside the root", {"game", "outside/sub"}, {}, "game", "outside/sub/f", {}},
        {"same leading text is not the same folder", {"game", "game2/sub"}, {}, "game", "game2/sub/f", {}},
        {"a parent segment never reaches the root", {"game/sub"}, {}, "game", "game/sub/../f", {}},
    };
    // Every case starts from nothing: both folders are wiped, and only the case's own folders and
    // files are created.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game_);
        fs::remove_all(outside_);
        for (const std::string& d : c.dirs) fs::create_directories(top_ / d);
        for (const std::string& f : c.files) write(top_ / f);

        // The root is passed as a string, so a trailing separator in c.root reaches
        // prune_empty_dirs. The removed file itself never exists.
        prune_empty_dirs((top_ / c.root).string(), top_ / c.removed);

        for (const std::string& d : c.dirs) {
            // Walks each created folder and all its parents below top_. For example "game/bin/x"
            // checks game/bin/x, then game/bin, then game.
            for (fs::path p = d; !p.empty(); p = p.parent_path()) {
                const bool expect_gone = std::find(c.gone.begin(), c.gone.end(), p.string()) != c.gone.end();
                EXPECT_EQ(exists(top_ / p), !expect_gone) << p;
            }
        }
        // The root always remains, even when pruning leaves it empty.
        EXPECT_TRUE(exists(top_ / c.root));
    }
}

// A link inside the root points at outside_. Pruning upward from a file reached through the link
// must not touch outside/deep or the link itself.
TEST_F(InstallFolder, PruneEmptyDirsFollowsNoLinkOutOfTheRoot) {
    fs::create_directories(outside_ / "deep");
    fs::create_directory_symlink(outside_, game_ / "link");
    prune_empty_dirs(game_, game_ / "link" / "deep" / "f");
    EXPECT_TRUE(exists(outside_ / "deep"));
    EXPECT_TRUE(exists(game_ / "link"));
}

// With no state folder, an empty install folder is removed, but one holding unlisted files stays
// along with them.
TEST_F(InstallFolder, UninstallWithoutStateFolder) {
    remove_installation(game_);
    EXPECT_FALSE(exists(game_)) << "an empty install folder goes";

    write(game_ / "saves" / "slot1");
    remove_installation(game_);
    EXPECT_TRUE(exists(game_ / "saves" / "slot1"));
}

TEST_F(InstallFolder, UninstallRemovesListedFilesTheirEmptyFoldersAndTheStateFolder) {
    write_installed({"bin/x/game.exe", "bin/x/data.pak"});
    write(game_ / "bin/x/game.exe");
    write(game_ / "bin/x/data.pak");
    // Staging chunks and staged files live inside the state folder, so they go with it and game_
    // ends up empty.
    write(staging_chunk_dir(game_) / std::string(64, 'a'));
    write(staging_files_dir(game_) / "bin/x/game.exe");

    remove_installation(game_);
    EXPECT_FALSE(exists(game_));
    EXPECT_TRUE(exists(outside_));
}

// The removal of a finished staging folder runs in the background, so an uninstall, or a second
// such removal, may meet it half way: each ends with everything gone all the same.
TEST_F(InstallFolder, RemovalsThatMeetInOneFolderEachEndWithItGone) {
    Runtime runtime;
    // A folder under the state folder whose name begins with finished_staging_prefix, which is the
    // kind remove_finished_staging clears.
    const fs::path finished = state_dir(game_) / (std::string(finished_staging_prefix) + "0123456789abcdef");
    const auto fill = [&] {
        write_installed({"game.exe"});
        write(game_ / "game.exe");
        // 20 × 50 = 1000 files, so a removal takes long enough for the background run and the
        // foreground call to overlap.
        for (int d = 0; d < 20; ++d) {
            for (int f = 0; f < 50; ++f) write(finished / "files" / std::to_string(d) / std::to_string(f) / "x.bin");
        }
    };
    // The uninstall rounds run first, then the rounds of two staging removals. Ten rounds each
    // give the overlap several chances to happen.
    for (const bool uninstall : {true, false}) {
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE((uninstall ? "an uninstall, round " : "a second removal, round ") + std::to_string(round));
            fill();
            // The lambda captures runtime and game_ by reference. It is joined before the next
            // round refills the folder.
            Task<void> background = runtime.spawn([&] { remove_finished_staging(runtime, game_); });
            if (uninstall) {
                remove_installation(game_);
            } else {
                remove_finished_staging(runtime, game_);
            }
            // A successful join means the background removal did not fail on entries the
            // foreground call had already deleted.
            ASSERT_TRUE(background.join().ok());
            EXPECT_FALSE(exists(finished));
            if (uninstall) {
                EXPECT_FALSE(exists(game_)) << "the install folder stays";
            }
        }
    }
}

TEST_F(InstallFolder, UninstallKeepsThePlayersFiles) {
    // bin/notes.txt is not listed. bin/x empties and goes, but bin keeps the player's file and
    // stays.
    write_installed({"bin/x/game.exe", "bin/x/data.pak", "readme.txt"});
    write(game_ / "bin/x/game.exe");
    write(game_ / "bin/x/data.pak");
    write(game_ / "readme.txt");
    write(game_ / "bin/notes.txt", "mine");

    remove_installation(game_);
    EXPECT_FALSE(exists(game_ / "bin/x"));
    EXPECT_FALSE(exists(game_ / "readme.txt"));
    EXPECT_FALSE(exists(state_dir(game_)));
    EXPECT_TRUE(exists(game_ / "bin/notes.txt"));
    // With the state folder gone, no record of the install remains.
    EXPECT_FALSE(read_installed(game_).has_value());
}

TEST_F(InstallFolder, UninstallGoesOnPastAMissingFile) {
    // gone.pak was never written. Its absence must not stop data/a.pak from being removed, nor the
    // folders after it.
    write_installed({"gone.pak", "data/a.pak"});
    write(game_ / "data/a.pak");

    remove_installation(game_);
    EXPECT_FALSE(exists(game_));
}

TEST_F(InstallFolder, UninstallOfAHandEditedListTouchesNothingOutside) {
    const fs::path outside_file = top_ / "outside.txt";
    const fs::path absolute_file = outside_ / "abs.txt";
    write(outside_file, "keep");
    write(absolute_file, "keep");
    // A drive-like name is only a folder name here; the path rule still refuses it, so the file stays.
    write(game_ / "C:" / "x");
    const std::string absolute = absolute_file.string();
    // Entries in order: one climbs out with "..", two are absolute paths, one is drive-like, one
    // points into the state folder, and one is valid. Only game.exe may go.
    write_installed({"../outside.txt", "/etc/x", absolute, "C:/x", ".corvanite/x", "game.exe"});
    write(game_ / "game.exe");

    remove_installation(game_);
    EXPECT_TRUE(exists(outside_file));
    EXPECT_TRUE(exists(absolute_file));
    EXPECT_TRUE(exists(game_ / "C:" / "x"));
    EXPECT_FALSE(exists(game_ / "game.exe"));
    EXPECT_FALSE(exists(state_dir(game_)));
}

TEST_F(InstallFolder, UninstallFollowsNoSymbolicLinkOut) {
    write(outside_ / "file.txt", "keep");
    write(outside_ / "target.pak", "keep");
    write(outside_ / "staged" / "chunk", "keep");
    // link/file.txt reaches outside only through this directory link. The uninstall must not
    // remove the target, and it keeps the link too because the link is not listed.
    fs::create_directory_symlink(outside_, game_ / "link");
    // data.pak is listed and is itself a link. The link goes, but the file it points to stays.
    fs::create_symlink(outside_ / "target.pak", game_ / "data.pak");
    write_installed({"link/file.txt", "data.pak"});
    fs::create_directories(staging_dir(game_));
    // staging/chunks is replaced by a link to outside. Removing the state folder must not empty
    // that target.
    fs::create_directory_symlink(outside_ / "staged", staging_dir(game_) / "chunks");

    remove_installation(game_);
    EXPECT_TRUE(exists(outside_ / "file.txt"));
    EXPECT_TRUE(exists(outside_ / "target.pak"));
    EXPECT_TRUE(exists(outside_ / "staged" / "chunk"));
    EXPECT_FALSE(exists(game_ / "data.pak")) << "the listed link itself goes";
    EXPECT_FALSE(exists(state_dir(game_)));
    EXPECT_TRUE(exists(game_ / "link")) << "a link nobody listed stays";
}

TEST_F(InstallFolder, UninstallWithTheStateFolderAsALink) {
    const fs::path elsewhere = outside_ / "state";
    write_installed({"game.exe"});
    // The state folder is moved outside and a link to it is put in its place.
    fs::rename(state_dir(game_), elsewhere);
    fs::create_directory_symlink(elsewhere, state_dir(game_));
    write(game_ / "game.exe");

    remove_installation(game_);
    EXPECT_FALSE(exists(game_));
    // The link and game_ go, but the real installed.json at the link's target is left alone.
    EXPECT_TRUE(exists(elsewhere / "installed.json"));
}
