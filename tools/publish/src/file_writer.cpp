#include "file_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace corvanite::publish {

namespace {

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error::io_errno(errno);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, const std::filesystem::path& temp,
                                   std::string_view bytes) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Error::io_errno(errno).context("write " + temp.string());
    auto written = write_all(fd, bytes);
    int closed = ::close(fd);
    if (written && closed != 0) written = Error::io_errno(errno);
    if (written && std::rename(temp.c_str(), path.c_str()) != 0) written = Error::io_errno(errno);
    if (!written) {
        ::unlink(temp.c_str());
        return std::move(written).error().context("write " + path.string());
    }
    return {};
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    auto temp = path;
    temp += ".tmp";
    return write_file_atomically(path, temp, bytes);
}

}  // namespace corvanite::publish
