#pragma once
// Plain POSIX file handles: the patch engine's large sequential reads and writes, and whole small files.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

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

// Creates or truncates `path` for writing.
Result<UniqueFd> open_for_writing(const std::filesystem::path& path);
// Writes every byte; a write that makes no progress is an error.
Result<void> write_all(int fd, ByteView bytes);
// Writes `bytes` as the whole content of `path`, optionally synced to the device, and closes it.
Result<void> write_whole_file(const std::filesystem::path& path, ByteView bytes, bool sync = false);
// The whole content of `path` when it is exactly `size` bytes long; none on any failure.
std::optional<Bytes> read_file_of_size(const std::filesystem::path& path, std::size_t size);
// read_file_of_size into a buffer of the caller's, `out.size()` bytes; false on any failure.
bool read_file_of_size_into(const std::filesystem::path& path, std::span<std::uint8_t> out);
// Makes the entries of `dir` (a rename into it) durable; failures are ignored.
void sync_directory(const std::filesystem::path& dir);

// One metadata read, links followed: the length of the regular file the path leads to, or none when
// it cannot be examined or leads to anything else (a folder, a dangling link).
std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path);

}  // namespace corvanite::posix_file
