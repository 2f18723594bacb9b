#pragma once
// Hands over to a verified installer: the installer is written, as it is downloaded, into a new
// private folder as a file nobody may run; once its signature has held it is made executable
// and started detached with "--passive" (it asks the user nothing).

#include <cstdint>
#include <filesystem>
#include <string>

#include "corvanite/bytes.hpp"
#include "corvanite/io/posix_file.hpp"
#include "corvanite/launcher/desktop.hpp"
#include "corvanite/result.hpp"

namespace corvanite::self_update {

// An installer being written in a folder of its own (mode 0700, a name of its own) under the
// given parent, as a file its owner alone may read and write (mode 0600). The folder goes again
// with the object unless the installer was started from it.
class InstallerFile {
public:
    static Result<InstallerFile> create(const std::filesystem::path& parent, const std::string& file_name);
    InstallerFile(InstallerFile&& other) noexcept;
    InstallerFile& operator=(InstallerFile&&) = delete;
    InstallerFile(const InstallerFile&) = delete;
    InstallerFile& operator=(const InstallerFile&) = delete;
    ~InstallerFile();

    // Appends to the file.
    Result<void> append(ByteView bytes);
    // Everything appended has reached the device.
    Result<void> sync();

    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_.get(); }
    std::uint64_t size() const { return size_; }

private:
    InstallerFile(std::filesystem::path folder, std::filesystem::path path, posix_file::UniqueFd fd)
        : folder_(std::move(folder)), path_(std::move(path)), fd_(std::move(fd)) {}
    friend Result<std::filesystem::path> start_passive_installer(InstallerFile installer,
                                                                 const launcher::Desktop& desktop);

    std::filesystem::path folder_;  // empty once moved from or started
    std::filesystem::path path_;
    posix_file::UniqueFd fd_;
    std::uint64_t size_ = 0;
};

// Makes the installer, whose signature the caller has checked, executable and starts it detached
// on `desktop`. Returns the installer's path; its folder stays for it. On failure the folder is
// removed.
Result<std::filesystem::path> start_passive_installer(InstallerFile installer, const launcher::Desktop& desktop);

}  // namespace corvanite::self_update
