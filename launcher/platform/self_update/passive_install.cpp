/*
 * Hands a verified installer to the system. A private folder is created under the given parent,
 * the installer is written into it as a new executable file, and it is started detached with
 * "--passive". Each step returns a Result, and the error gains context naming the path. When
 * writing or starting fails, the folder and anything written into it are removed, and the error
 * chain is flattened into one message.
 */
#include "platform/self_update/passive_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "corvanite/posix_file.hpp"
#include "platform/child_process.hpp"

namespace corvanite::self_update {
namespace {

Result<std::filesystem::path> make_private_folder(const std::filesystem::path& parent) {
    // mkdtemp replaces the trailing XXXXXX in place, so after success `pattern` holds the created
    // folder's own path.
    std::string pattern = (parent / "corvanite-update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return Error::io_errno(errno).context("could not create a folder for the installer in " + parent.string());
    }
    return std::filesystem::path(pattern);
}

Result<void> write_executable(const std::filesystem::path& path, ByteView bytes) {
    // O_EXCL and O_NOFOLLOW make the open fail when anything, a symbolic link included, already
    // has this name, so the installer is never written through an existing entry.
    posix_file::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (fd.get() < 0) return Error::io_errno(errno);
    // The fsync below makes the written bytes durable before the file is started.
    CV_TRY(posix_file::write_all(fd.get(), bytes));
    // The umask may have narrowed the mode given to open.
    if (::fchmod(fd.get(), 0700) != 0 || ::fsync(fd.get()) != 0) return Error::io_errno(errno);
    // Closed now, so that the file is not open for writing when it is started.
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
        // A failed clean-up is ignored so that it does not hide the error that caused it.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        // The context chain is flattened to text here, so the caller gets one message naming what
        // failed and where.
        return Error::message(started.error().chain_text());
    }
    return started;
}

}  // namespace corvanite::self_update
