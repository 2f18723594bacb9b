/*
 * Provides thin wrappers over POSIX file calls. UniqueFd owns one descriptor and closes it on
 * destruction or reassignment. The write helpers loop until every byte is written. The read
 * helpers accept a file only if it is regular and has exactly the expected length.
 */
#include "corvanite/posix_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace corvanite::posix_file {

// Self-assignment is skipped, because close() would otherwise shut the descriptor that is about to
// be taken back.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        (void)close();
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() { (void)close(); }

// Leaves -1 behind, so the destructor of a released handle closes nothing.
int UniqueFd::release() { return std::exchange(fd_, -1); }

Result<void> UniqueFd::close() {
    // The descriptor is released before ::close, so a failed close is never tried a second time by
    // the destructor.
    const int fd = release();
    // An EINTR from close counts as success and is not retried.
    if (fd < 0 || ::close(fd) == 0 || errno == EINTR) return {};
    return Error::io_errno(errno);
}

Result<UniqueFd> open_for_writing(const std::filesystem::path& path) {
    // Creates the file or truncates an existing one, so a shorter write leaves no old tail behind.
    // New files get mode 0644 before the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Error::io_errno(errno);
    return UniqueFd(fd);
}

Result<void> write_all(int fd, ByteView bytes) {
    while (!bytes.empty()) {
        // write may accept only part of the buffer, so the loop advances past what was taken and
        // writes the rest.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::io_errno(errno);
        }
        // A write that accepts nothing is turned into an error, so the loop cannot spin forever.
        if (n == 0) return Error::io(std::make_error_code(std::errc::io_error), "failed to write whole buffer");
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> write_whole_file(const std::filesystem::path& path, ByteView bytes, bool sync) {
    CV_TRY_ASSIGN(UniqueFd file, open_for_writing(path));
    CV_TRY(write_all(file.get(), bytes));
    if (sync && ::fsync(file.get()) != 0) return Error::io_errno(errno);
    // The close result is returned, so an error reported only at close still fails the call.
    return file.close();
}

std::optional<Bytes> read_file_of_size(const std::filesystem::path& path, std::size_t size) {
    Bytes bytes(size);
    if (!read_file_of_size_into(path, bytes)) return std::nullopt;
    return bytes;
}

bool read_file_of_size_into(const std::filesystem::path& path, std::span<std::uint8_t> out) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return false;
    struct stat info {};
    const std::size_t size = out.size();
    // The size is read with fstat on the opened descriptor, so the check and the reads below apply
    // to the same file.
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) != size) {
        return false;
    }
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(file.get(), out.data() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        // End of file before `size` bytes, for example a file that shrank after the fstat, gives
        // false.
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

void sync_directory(const std::filesystem::path& dir) {
    UniqueFd handle(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be opened or synced is passed over silently.
    if (handle.get() >= 0) (void)::fsync(handle.get());
}

std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path) {
    struct stat info {};
    // ::stat follows links, so a link to a regular file reports that file's length.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace corvanite::posix_file
