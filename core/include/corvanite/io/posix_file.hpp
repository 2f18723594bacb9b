#pragma once
// Plain POSIX file handles: the one place for descriptor ownership, the read and write loops and
// replacing a file whole, used by the patch engine, the publisher and the launcher.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "corvanite/bytes.hpp"
#include "corvanite/result.hpp"

namespace corvanite::posix_file {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    int release();
    // Closes now and reports the system's verdict.
    Result<void> close();

private:
    int fd_ = -1;
};

// Opens `path` read-only.
Result<UniqueFd> open_for_reading(const std::filesystem::path& path);
// Creates (with `permissions`, less the umask) or truncates `path` for writing.
Result<UniqueFd> open_for_writing(const std::filesystem::path& path, unsigned permissions = 0644);

// A file nobody else has: created new (mode 0600) as `stem` followed by six random characters and
// `suffix`, never opening one that exists.
struct NewFile {
    UniqueFd file;
    std::filesystem::path path;
};
Result<NewFile> create_unique_file(const std::filesystem::path& stem, std::string_view suffix);

// Whether `error` says that nothing is at the path (ENOENT), as opposed to any other failure.
bool is_missing(const Error& error);

// The whole content of `path`.
Result<std::string> read_file(const std::filesystem::path& path);
// The same, or none when nothing is at `path`; every other failure is an error.
Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path);
// Creates or truncates `path` and writes `bytes` to it, in place.
Result<void> write_file(const std::filesystem::path& path, ByteView bytes, unsigned permissions = 0644);

// Writes every byte; a write that makes no progress is an error.
Result<void> write_all(int fd, ByteView bytes);
// Reads from the current position until `out` is full or the file ends; the count read.
Result<std::size_t> read_up_to(int fd, std::span<std::uint8_t> out);
// Fills `out` from `offset` on; a file that ends first is an error.
Result<void> read_range(int fd, std::uint64_t offset, std::span<std::uint8_t> out);

// How much of a replacement must reach the device before replace_file returns.
enum class Durability {
    none,               // a crash may leave the new name on a file whose data never arrived
    contents,           // the data is synced before the rename
    contents_and_name,  // and the folder after it, so that the new name itself survives a crash
};

// Writes `bytes` to `temp_path` and renames it over `path`: readers see the old file or the new
// one, never a part. On failure the temporary file is removed and `path` is left as it was.
Result<void> replace_file(const std::filesystem::path& path, const std::filesystem::path& temp_path, ByteView bytes,
                          Durability durability);
// The same into a temporary file the caller has opened already (to tell a failure to open it apart).
Result<void> replace_file(UniqueFd temp_file, const std::filesystem::path& path, const std::filesystem::path& temp_path,
                          ByteView bytes, Durability durability);

// Fills `out` with the whole content of `path` when it is a regular file of exactly `out.size()`
// bytes; false on any failure.
bool read_file_of_size_into(const std::filesystem::path& path, std::span<std::uint8_t> out);
// The whole text of a regular file of at most `max_size` bytes, also if it grows meanwhile; none
// when it is missing, unreadable, anything but a regular file or larger. Opened non-blocking, so
// that a pipe in its place cannot hang the caller.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::uint64_t max_size);

// One metadata read, links followed: the length of the regular file the path leads to, or none when
// it cannot be examined or leads to anything else (a folder, a dangling link).
std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path);

}  // namespace corvanite::posix_file
