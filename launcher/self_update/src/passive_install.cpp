/*
 * Creates an installer file in a fresh private folder, appends its bytes as they come and later
 * makes it executable and starts it. An InstallerFile owns both the descriptor and the folder: its
 * destructor removes the folder unless folder_ is empty, and start_passive_installer clears
 * folder_ only after a successful start, so a failed create or start leaves no folder behind.
 */
#include "corvanite/self_update/passive_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace corvanite::self_update {
namespace {

Result<std::filesystem::path> make_private_folder(const std::filesystem::path& parent) {
    std::string pattern = (parent / "corvanite-update-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place with a unique suffix and creates the folder with mode
    // 0700, so pattern then holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return Error::io_errno(errno).context("could not create a folder for the installer in " + parent.string());
    }
    return std::filesystem::path(pattern);
}

void remove_folder(const std::filesystem::path& folder) {
    std::error_code ignored;
    // Errors are ignored here, since this only runs as cleanup.
    std::filesystem::remove_all(folder, ignored);
}

// Closed before it is started, so that the file is not open for writing when it runs.
Result<void> make_executable(posix_file::UniqueFd fd) {
    // The umask may have narrowed the mode given to open.
    if (::fchmod(fd.get(), 0700) != 0) return Error::io_errno(errno);
    return fd.close();
}

Result<std::filesystem::path> start(posix_file::UniqueFd fd, const std::filesystem::path& path,
                                    const launcher::Desktop& desktop) {
    if (auto made = make_executable(std::move(fd)); !made) {
        return made.error().context("could not make the installer " + path.string() + " executable");
    }
    if (auto s = desktop.spawn_detached(path.string(), {"--passive"}); !s) {
        return s.error().context("could not start the installer " + path.string());
    }
    return path;
}

}  // namespace

Result<InstallerFile> InstallerFile::create(const std::filesystem::path& parent, const std::string& file_name) {
    CV_TRY_ASSIGN(const std::filesystem::path folder, make_private_folder(parent));
    const std::filesystem::path path = folder / file_name;
    // Not executable until its signature has held.
    posix_file::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        // The error is built before the folder is removed so that errno still describes the failed
        // open.
        const Error error = Error::io_errno(errno).context("could not write the installer " + path.string());
        remove_folder(folder);
        return error;
    }
    return InstallerFile(folder, path, std::move(fd));
}

// Exchanging folder_ leaves the moved-from object with an empty folder, so its destructor removes
// nothing.
InstallerFile::InstallerFile(InstallerFile&& other) noexcept
    : folder_(std::exchange(other.folder_, {})),
      path_(std::move(other.path_)),
      fd_(std::move(other.fd_)),
      size_(other.size_) {}

InstallerFile::~InstallerFile() {
    if (!folder_.empty()) remove_folder(folder_);
}

Result<void> InstallerFile::append(ByteView bytes) {
    auto written = posix_file::write_all(fd_.get(), bytes);
    if (!written) return written.error().context("could not write the installer " + path_.string());
    // size_ grows only after a successful write and is what size() later reports.
    size_ += bytes.size();
    return {};
}

Result<void> InstallerFile::sync() {
    if (::fsync(fd_.get()) != 0) {
        return Error::io_errno(errno).context("could not write the installer " + path_.string());
    }
    return {};
}

Result<std::filesystem::path> start_passive_installer(InstallerFile installer, const launcher::Desktop& desktop) {
    auto started = start(std::move(installer.fd_), installer.path_, desktop);
    // On return the moved-in installer is destroyed with folder_ still set, which removes the
    // folder.
    if (!started) return Error::message(started.error().chain_text());  // the folder goes with `installer`
    // Cleared so that the folder, and the installer running from it, stay when installer is
    // destroyed.
    installer.folder_.clear();
    return started;
}

}  // namespace corvanite::self_update
