#include "platform/self_update/passive_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/spawn_detached.hpp"

namespace corvanite::self_update {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now, so that the file is not open for writing when it is started.
    Result<void> close() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return Error::io_errno(errno);
        return {};
    }

private:
    int fd_;
};

Result<std::filesystem::path> make_private_folder(const std::filesystem::path& parent) {
    std::string pattern = (parent / "corvanite-update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return Error::io_errno(errno).context("could not create a folder for the installer in " + parent.string());
    }
    return std::filesystem::path(pattern);
}

Result<void> write_executable(const std::filesystem::path& path, ByteView bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (fd.get() < 0) return Error::io_errno(errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error::io_errno(errno);
        written += static_cast<std::size_t>(n);
    }
    // The umask may have narrowed the mode given to open.
    if (::fchmod(fd.get(), 0700) != 0 || ::fsync(fd.get()) != 0) return Error::io_errno(errno);
    return fd.close();
}

Result<std::filesystem::path> write_and_start(ByteView installer, const std::filesystem::path& path) {
    if (auto w = write_executable(path, installer); !w) {
        return w.error().context("could not write the installer " + path.string());
    }
    if (auto s = shell::spawn_detached(path.string(), {"--passive"}); !s) {
        return s.error().context("could not start the installer " + path.string());
    }
    return path;
}

}  // namespace

Result<std::filesystem::path> start_passive_installer(ByteView installer, const std::string& file_name,
                                                      const std::filesystem::path& parent) {
    CV_TRY_ASSIGN(const std::filesystem::path folder, make_private_folder(parent));
    auto started = write_and_start(installer, folder / file_name);
    if (!started) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        return Error::message(started.error().chain_text());
    }
    return started;
}

}  // namespace corvanite::self_update
