/*
 * Checks the POSIX file layer against real files, pipes and devices in a temporary folder. Reads
 * come in three forms: a size-limited read that gives nothing on any problem, a whole-file read
 * that tells a missing file apart from other failures, and a raw read that gathers short reads
 * into a buffer. Writes cover truncating writes with permission modes, writing all bytes to a
 * descriptor, and replacing a file through a temporary name with three durability levels. Failures
 * are checked by their system error code, and /dev/full is used wherever a write must fail with no
 * space.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "corvanite/io/posix_file.hpp"
#include "corvanite/test_support/temp_dir.hpp"
#include "corvanite/test_support/test_files.hpp"

namespace fs = std::filesystem;
using namespace corvanite;
using namespace corvanite::posix_file;

namespace {

using test_support::write_file;

// Entries are sorted because directory iteration order is unspecified, so comparisons against
// fixed lists stay stable.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Both ends of a pipe, closed when done.
struct Pipe {
    // Both descriptors start at -1, so a failed pipe call leaves them invalid instead of holding
    // garbage.
    Pipe() {
        int fds[2] = {-1, -1};
        // EXPECT rather than ASSERT is used because a constructor cannot return early the way
        // ASSERT requires.
        EXPECT_EQ(::pipe(fds), 0);
        read_end = UniqueFd(fds[0]);
        write_end = UniqueFd(fds[1]);
    }
    UniqueFd read_end;
    UniqueFd write_end;
};

}  // namespace

// One path is rewritten for every case, so each read sees only that case's content.
TEST(ReadSmallFile, TheWholeTextUpToTheLimitAndNoneBeyondOrForAnythingElse) {
    test_support::TempDir dir;
    // The limit is 204800 bytes, and the sizes probe just around 65536 and around the limit
    // itself.
    constexpr std::uint64_t limit = 200 * 1024;  // above one read buffer
    struct Case {
        const char* name;
        std::size_t size;
        bool read;
    };
    // Only the last case goes past the limit, and it must give no text at all, not a truncated
    // prefix.
    const Case cases[] = {
        {"empty", 0, true},
        {"one byte", 1, true},
        {"exactly one read buffer", 64 * 1024, true},
        {"several read buffers", 150 * 1024 + 7, true},
        {"exactly the limit", limit, true},
        {"one byte over the limit", limit + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path() / "file";
        std::string text(c.size, '\0');
        // A repeating alphabet makes a chunk read out of place show up as a mismatch rather than
        // as equal zeros.
        for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
        write_file(path, text);
        const std::optional<std::string> got = read_small_file(path, limit);
        if (!c.read) {
            EXPECT_FALSE(got.has_value());
            continue;
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, text);
    }

    // A missing file, a folder and a FIFO all give an empty optional; the caller can't tell which
    // one it was.
    EXPECT_FALSE(read_small_file(dir.path() / "missing", limit).has_value()) << "missing";
    EXPECT_FALSE(read_small_file(dir.path(), limit).has_value()) << "a folder";
    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // No writer ever opens it: a blocking open or read would never return.
    EXPECT_FALSE(read_small_file(fifo, limit).has_value()) << "a pipe";
}

// The sizes start at zero, include one buffer and a size between several buffers, and end at 3
// MiB, well beyond the small-file limit.
TEST(ReadFile, TheWholeContentAndMissingApartFromFailed) {
    test_support::TempDir dir;
    const std::size_t sizes[] = {0, 1, 64 * 1024, 150 * 1024 + 7, 3 * 1024 * 1024};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const fs::path path = dir.path() / "file";
        // Seeding by the size makes each case's random content the same on every run.
        const std::string text = test_support::random_bytes(size, static_cast<unsigned>(size));
        write_file(path, text);
        const Result<std::string> got = posix_file::read_file(path);
        ASSERT_TRUE(got.ok()) << got.error().text();
        EXPECT_EQ(*got, text);
        // read_file_if_present wraps present content in an optional inside the Result, hence the
        // double dereference below.
        const Result<std::optional<std::string>> present = read_file_if_present(path);
        ASSERT_TRUE(present.ok());
        ASSERT_TRUE(present->has_value());
        EXPECT_EQ(**present, text);
    }

    // The link target does not exist, so opening through the link fails the same way as a missing
    // file.
    ASSERT_EQ(::symlink("nowhere", (dir.path() / "dangling").c_str()), 0);
    write_file(dir.path() / "plain", "x");
    struct Case {
        const char* name;
        fs::path path;
        std::optional<std::errc> failure;  // none: missing
    };
    // A missing folder along the path and a dangling link both count as missing, while a folder or
    // a path under a regular file is a real failure with its own error code.
    const Case cases[] = {
        {"nothing there", dir.path() / "missing", std::nullopt},
        {"in a missing folder", dir.path() / "none" / "file", std::nullopt},
        {"a dangling link", dir.path() / "dangling", std::nullopt},
        {"a folder", dir.path(), std::errc::is_a_directory},
        {"below a file", dir.path() / "plain" / "file", std::errc::not_a_directory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<std::string> got = posix_file::read_file(c.path);
        ASSERT_FALSE(got.ok());
        // is_missing must be true exactly for the cases without an expected error code.
        EXPECT_EQ(is_missing(got.error()), !c.failure);
        const Result<std::optional<std::string>> present = read_file_if_present(c.path);
        // For a missing path the optional-returning read succeeds with nothing, so only real
        // failures reach the error branch.
        if (!c.failure) {
            ASSERT_TRUE(present.ok()) << present.error().text();
            EXPECT_FALSE(present->has_value());
            continue;
        }
        ASSERT_FALSE(present.ok());
        EXPECT_EQ(present.error().code(), *c.failure);
    }
    // Matching message text is not enough for is_missing.
    EXPECT_FALSE(is_missing(Error::message("no such file")));
    // Once context is added, even an ENOENT error is no longer reported as missing.
    EXPECT_FALSE(is_missing(Error::io_errno(ENOENT).context("read x"))) << "only the layer's own error";
}

// A longer first write followed by a shorter one shows whether the file is truncated before
// writing.
TEST(WriteFile, ReplacesTheContentInPlaceWithItsPermissions) {
    test_support::TempDir dir;
    const fs::path path = dir.path() / "file";
    ASSERT_TRUE(posix_file::write_file(path, as_bytes("a longer first content")).ok());
    ASSERT_TRUE(posix_file::write_file(path, as_bytes("short")).ok());
    EXPECT_EQ(test_support::read_file(path), "short") << "truncated, not overlaid";

    // Fixing the umask at 022 makes the resulting permission bits predictable; the old mask is
    // restored afterwards.
    const mode_t mask = ::umask(022);
    const fs::path secret = dir.path() / "secret";
    // An explicit 0600 mode leaves only owner read and write.
    ASSERT_TRUE(posix_file::write_file(secret, as_bytes("k"), 0600).ok());
    EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // With no mode given and umask 022, the file comes out as 0644.
    ASSERT_TRUE(posix_file::write_file(dir.path() / "plain", as_bytes("p")).ok());
    EXPECT_EQ(fs::status(dir.path() / "plain").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    ::umask(mask);

    // A missing parent folder on write is reported as missing, like on read.
    const Result<void> no_folder = posix_file::write_file(dir.path() / "none" / "file", as_bytes("x"));
    ASSERT_FALSE(no_folder.ok());
    EXPECT_TRUE(is_missing(no_folder.error()));
    // /dev/full opens for writing, but every write to it fails with no space.
    const Result<void> full = posix_file::write_file("/dev/full", as_bytes("x"));
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error().code(), std::errc::no_space_on_device);
}

// read_up_to keeps reading until the buffer is full or the end is reached, so one call can span
// several writes.
TEST(ReadUpTo, GathersShortReadsAndStopsAtTheEnd) {
    Pipe pipe;
    ASSERT_TRUE(write_all(pipe.write_end.get(), as_bytes("abc")).ok());
    ASSERT_TRUE(write_all(pipe.write_end.get(), as_bytes("defg")).ok());
    // Closing the write end is what makes the final read return 0; otherwise the third read would
    // block waiting for data.
    ASSERT_TRUE(pipe.write_end.close().ok());

    // The 7 bytes written across two writes do not fit the 5-byte buffer, so the first call
    // returns 5 and the second returns the 2 that remain.
    std::uint8_t buffer[5] = {};
    Result<std::size_t> got = read_up_to(pipe.read_end.get(), buffer);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, 5u) << "fills the buffer across the two writes";
    EXPECT_EQ(as_text(ByteView(buffer, *got)), "abcde");
    got = read_up_to(pipe.read_end.get(), buffer);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(as_text(ByteView(buffer, *got)), "fg");
    got = read_up_to(pipe.read_end.get(), buffer);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, 0u);

    // An invalid descriptor gives EBADF as a system_category code, the errno as it came.
    got = read_up_to(-1, buffer);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().code(), std::error_code(EBADF, std::system_category()));
}

TEST(WriteAll, ReportsTheSystemsError) {
    // O_CLOEXEC only keeps the descriptor from leaking into child processes; the open itself must
    // succeed.
    UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_GE(full.get(), 0);
    const Result<void> written = write_all(full.get(), as_bytes("x"));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().code(), std::errc::no_space_on_device);
}

// Each durability level gets a fresh folder, so leftovers from one level can't hide failures in
// another.
TEST(ReplaceFile, NewContentUnderTheNameAndNoTemporaryLeft) {
    const Durability durabilities[] = {Durability::none, Durability::contents, Durability::contents_and_name};
    for (const Durability durability : durabilities) {
        SCOPED_TRACE(static_cast<int>(durability));
        test_support::TempDir dir;
        const fs::path path = dir.path() / "state.json";
        const fs::path temp = dir.path() / "state.json.tmp";
        write_file(path, "old");
        // After success only the target name remains, which shows the temporary was renamed over
        // it and not left behind.
        ASSERT_TRUE(replace_file(path, temp, as_bytes("new"), durability).ok());
        EXPECT_EQ(test_support::read_file(path), "new");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});

        // Into a temporary file the caller opened.
        auto opened = open_for_writing(temp);
        ASSERT_TRUE(opened.ok());
        // This overload takes ownership of a descriptor the caller already opened on the temporary
        // name, then writes and renames it just as the path-only form does.
        ASSERT_TRUE(replace_file(std::move(opened).value(), path, temp, as_bytes("newer"), durability).ok());
        EXPECT_EQ(test_support::read_file(path), "newer");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
    }
}

// Each case sets up an obstacle before replacing, then checks the error code and exactly which
// names are left in the folder.
TEST(ReplaceFile, AFailureLeavesTheOldFileAndRemovesTheTemporary) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& path, const fs::path& temp)> obstruct;
        std::errc error;
        std::vector<std::string> left;
    };
    // A non-empty folder at the target name can't be replaced by the rename. A non-empty folder at
    // the temporary name can't be opened or removed, so it stays. A temporary name that links to
    // /dev/full fails on write, and the link is removed.
    const Case cases[] = {
        {"the name is a folder that holds something",
         [](const fs::path& path, const fs::path&) { fs::create_directories(path / "keep"); },
         std::errc::is_a_directory,
         {"state.json"}},
        {"the temporary name is a folder that holds something",
         [](const fs::path& path, const fs::path& temp) {
             // An existing old file gives a content check afterwards that shows the failure left
             // it untouched.
             write_file(path, "old");
             fs::create_directories(temp / "keep");
         },
         std::errc::is_a_directory,
         {"state.json", "state.json.tmp"}},
        {"the temporary file cannot take the bytes",
         [](const fs::path& path, const fs::path& temp) {
             write_file(path, "old");
             fs::create_symlink("/dev/full", temp);
         },
         std::errc::no_space_on_device,
         {"state.json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        const fs::path path = dir.path() / "state.json";
        const fs::path temp = dir.path() / "state.json.tmp";
        // The obstacle is built inside the fresh folder before the replace is attempted.
        c.obstruct(path, temp);
        const Result<void> replaced = replace_file(path, temp, as_bytes("new"), Durability::contents);
        ASSERT_FALSE(replaced.ok());
        // The system's error as it is: callers add their own context.
        EXPECT_EQ(replaced.error().kind(), ErrorKind::io);
        EXPECT_EQ(replaced.error().code(), c.error);
        // No cause means the error is returned without context, so each caller adds its own.
        EXPECT_FALSE(replaced.error().cause().has_value());
        EXPECT_EQ(names_in(dir.path()), c.left);
        // The content check is skipped in the first case, where the target is a folder.
        if (fs::is_regular_file(path)) {
            EXPECT_EQ(test_support::read_file(path), "old");
        }
    }
}
