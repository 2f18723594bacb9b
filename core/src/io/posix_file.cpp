/*
 * Wraps POSIX descriptor calls for whole-file reads, bounded reads, complete writes and file
 * replacement, turning errno into Error results. UniqueFd owns one descriptor and closes it when
 * destroyed or moved over, while the read and write loops take a raw descriptor and retry short
 * counts and EINTR. read_file and read_small_file size their string from fstat and fill it through
 * append_rest, which reads 64 KiB chunks with read_up_to. replace_file writes a temporary file,
 * optionally fsyncs it, closes it, renames it over the target and, for contents_and_name, fsyncs
 * the parent directory.
 */
#include "corvanite/io/posix_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

namespace corvanite::posix_file {

namespace {

// Takes ownership of the descriptor: after a write or fsync error the UniqueFd destructor closes
// it and drops any close error, while on success the explicit close's result is returned, so a
// failing close is still reported.
Result<void> write_synced_and_close(UniqueFd file, ByteView bytes, bool sync) {
    CV_TRY(write_all(file.get(), bytes));
    if (sync && ::fsync(file.get()) != 0) return Error::io_errno(errno);
    return file.close();
}

// Appends the rest of `fd` to `text`; false once the whole would pass `max_size` bytes.
Result<bool> append_rest(int fd, std::uint64_t max_size, std::string& text) {
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        CV_TRY_ASSIGN(const std::size_t got, read_up_to(fd, buffer));
        // Text grows only by chunks that fit. Example: with max_size 10 and 8 bytes already held,
        // a 3-byte chunk exceeds the 2 bytes left and the call returns false without appending it.
        if (got > max_size - text.size()) return false;
        text.append(reinterpret_cast<const char*>(buffer), got);
        // read_up_to fills the buffer unless the file ended.
        if (got < sizeof buffer) return true;
    }
}

// Makes the entries of `dir` (a rename into it) durable; failures are ignored.
void sync_directory(const std::filesystem::path& dir) {
    // O_DIRECTORY makes the open fail for a non-directory; an open or fsync failure is dropped
    // because the rename it follows has already happened.
    UniqueFd handle(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (handle.get() >= 0) (void)::fsync(handle.get());
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        (void)close();
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() { (void)close(); }

int UniqueFd::release() { return std::exchange(fd_, -1); }

// release runs first, so fd_ is -1 even when close fails and neither a second close nor the
// destructor touches that number again; an EINTR is counted as success and close is not called
// again.
Result<void> UniqueFd::close() {
    const int fd = release();
    if (fd < 0 || ::close(fd) == 0 || errno == EINTR) return {};
    return Error::io_errno(errno);
}

Result<UniqueFd> open_for_reading(const std::filesystem::path& path) {
    for (;;) {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() >= 0) return fd;
        if (errno != EINTR) return Error::io_errno(errno);
    }
}

Result<UniqueFd> open_for_writing(const std::filesystem::path& path, unsigned permissions) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(permissions));
    if (fd < 0) return Error::io_errno(errno);
    return UniqueFd(fd);
}

Result<NewFile> create_unique_file(const std::filesystem::path& stem, std::string_view suffix) {
    std::string name = stem.native();
    name += "XXXXXX";
    name += suffix;
    const int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) return Error::io_errno(errno);
    return NewFile{UniqueFd(fd), std::filesystem::path(std::move(name))};
}

bool is_missing(const Error& error) {
    return error.kind() == ErrorKind::io && error.code() == std::errc::no_such_file_or_directory;
}

Result<std::string> read_file(const std::filesystem::path& path) {
    CV_TRY_ASSIGN(const UniqueFd file, open_for_reading(path));
    std::string text;
    struct stat info {};
    if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode)) text.reserve(static_cast<std::size_t>(info.st_size));
    // The limit is the largest uint64, so in practice only a read error stops this early and the
    // bool outcome is not looked at.
    CV_TRY(append_rest(file.get(), std::numeric_limits<std::uint64_t>::max(), text));
    return text;
}

Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path) {
    Result<std::string> text = read_file(path);
    if (text) return std::optional<std::string>(std::move(text).value());
    if (is_missing(text.error())) return std::optional<std::string>();
    return text.error();
}

Result<void> write_file(const std::filesystem::path& path, ByteView bytes, unsigned permissions) {
    CV_TRY_ASSIGN(UniqueFd file, open_for_writing(path, permissions));
    return write_synced_and_close(std::move(file), bytes, false);
}

// Each write may take only part of the span and the rest is retried: 10 bytes with write returning
// 4 leave a 6-byte span for the next call. A zero return becomes an io_error so the loop cannot
// spin.
Result<void> write_all(int fd, ByteView bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::io_errno(errno);
        }
        if (n == 0) return Error::io(std::make_error_code(std::errc::io_error), "failed to write whole buffer");
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

// Returns fewer than out.size() bytes only when end of file comes first; on an error the count of
// bytes already placed in out is lost.
Result<std::size_t> read_up_to(int fd, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::io_errno(errno);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

Result<void> read_range(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
    constexpr auto max_offset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    // Both the offset and offset plus length must fit in off_t before the cast, else EINVAL; this
    // also keeps offset + filled inside off_t in the loop.
    if (offset > max_offset || out.size() > max_offset - offset) return Error::io_errno(EINVAL);
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + filled, out.size() - filled, static_cast<off_t>(offset + filled));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::io_errno(errno);
        }
        if (n == 0) return Error::io(std::make_error_code(std::errc::io_error), "failed to fill whole buffer");
        filled += static_cast<std::size_t>(n);
    }
    return {};
}

Result<void> replace_file(const std::filesystem::path& path, const std::filesystem::path& temp_path, ByteView bytes,
                          Durability durability) {
    CV_TRY_ASSIGN(UniqueFd file, open_for_writing(temp_path));
    return replace_file(std::move(file), path, temp_path, bytes, durability);
}

Result<void> replace_file(UniqueFd temp_file, const std::filesystem::path& path, const std::filesystem::path& temp_path,
                          ByteView bytes, Durability durability) {
    // Data is written, fsynced unless Durability::none, and closed before the rename, so the name
    // switches in one step from the old file to the complete new one. Any failure in these steps
    // unlinks the temp file and returns the first error.
    Result<void> written = write_synced_and_close(std::move(temp_file), bytes, durability != Durability::none);
    if (written && ::rename(temp_path.c_str(), path.c_str()) != 0) written = Error::io_errno(errno);
    if (!written) {
        ::unlink(temp_path.c_str());
        return written;
    }
    // Only contents_and_name syncs the parent directory so that the rename itself persists; errors
    // there are ignored.
    if (durability == Durability::contents_and_name) sync_directory(path.parent_path());
    return {};
}

// True only for a regular file whose size equals out.size() exactly and whose bytes were all read;
// every error collapses to false.
bool read_file_of_size_into(const std::filesystem::path& path, std::span<std::uint8_t> out) {
    const Result<UniqueFd> file = open_for_reading(path);
    if (!file) return false;
    struct stat info {};
    if (::fstat(file->get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) != out.size()) {
        return false;
    }
    const Result<std::size_t> got = read_up_to(file->get(), out);
    return got.ok() && *got == out.size();
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::uint64_t max_size) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (static_cast<std::uint64_t>(info.st_size) > max_size) return std::nullopt;
    std::string text;
    // Sized once from the file's length: installed.json of a large build runs to megabytes.
    text.reserve(static_cast<std::size_t>(info.st_size));
    // The size was checked before reading, but append_rest enforces max_size again because the
    // file can grow after fstat; a false result from it also yields nullopt.
    const Result<bool> whole = append_rest(file.get(), max_size, text);
    if (!whole || !*whole) return std::nullopt;
    return text;
}

std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace corvanite::posix_file
