#include "corvanite/patch/staging_removal.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include "corvanite/io/remove_tree.hpp"
#include "corvanite/patch/install_state.hpp"
#include "corvanite/text/hex.hpp"

namespace corvanite {

namespace fs = std::filesystem;

namespace {

// Deletions in flight at once: each mostly waits for the device, not for a processor.
constexpr std::size_t removal_jobs = 16;
// Ids are random: a second try is needed only if one is taken, which practically never happens.
constexpr int mark_attempts = 4;

std::string random_id() {
    std::random_device random;
    std::array<std::uint8_t, 8> bytes{};
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return encode_hex(bytes);
}

// Renames `from` to a new name in the state folder; false when that cannot be done.
bool rename_to_finished(const fs::path& install_dir, const fs::path& from) {
    for (int attempt = 0; attempt < mark_attempts; ++attempt) {
        const fs::path to = state_dir(install_dir) / (std::string(finished_staging_prefix) + random_id());
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
        // A file system that cannot promise not to replace: the random name has to do.
        if (errno == EINVAL) return ::rename(from.c_str(), to.c_str()) == 0;
        if (errno != EEXIST) return false;
    }
    return false;
}

// Every file below `dir`, folders and what cannot be listed left out: remove_tree sees to those.
// None when `dir` is no folder: a link in its place is removed, never followed.
std::vector<std::string> files_below(const fs::path& dir) {
    std::vector<std::string> files;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(dir, ec))) return files;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) files.push_back(it->path().string());
    }
    return files;
}

void remove_in_parallel(Runtime& runtime, const fs::path& dir) {
    const auto files = std::make_shared<const std::vector<std::string>>(files_below(dir));
    const std::size_t jobs = std::min(removal_jobs, files->size());
    std::vector<Task<void>> tasks;
    tasks.reserve(jobs);
    for (std::size_t j = 0; j < jobs; ++j) {
        tasks.push_back(runtime.spawn([files, j, jobs] {
            for (std::size_t i = j; i < files->size(); i += jobs) (void)::unlink((*files)[i].c_str());
        }));
    }
    for (auto& task : tasks) (void)task.join();
    remove_tree(dir);
}

}  // namespace

void finish_staging(const fs::path& install_dir) {
    const fs::path staging = staging_dir(install_dir);
    if (!rename_to_finished(install_dir, staging)) remove_tree(staging);
}

std::vector<fs::path> finished_staging_dirs(const fs::path& install_dir) {
    std::vector<fs::path> dirs;
    std::error_code ec;
    for (fs::directory_iterator it(state_dir(install_dir), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (it->path().filename().native().starts_with(finished_staging_prefix)) dirs.push_back(it->path());
    }
    return dirs;
}

void remove_finished_staging(Runtime& runtime, const fs::path& install_dir) {
    for (const fs::path& dir : finished_staging_dirs(install_dir)) remove_in_parallel(runtime, dir);
}

}  // namespace corvanite
