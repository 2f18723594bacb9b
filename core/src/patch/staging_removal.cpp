#include "staging_removal.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

namespace corvanite {

namespace fs = std::filesystem;

namespace {

// Deletions in flight at once: each mostly waits for the device, not for a processor.
constexpr std::size_t removal_jobs = 16;

// Every file below `dir`, folders and what cannot be listed left out: remove_all sees to those.
std::vector<std::string> files_below(const fs::path& dir) {
    std::vector<std::string> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) files.push_back(it->path().string());
    }
    return files;
}

}  // namespace

void remove_staging(Runtime& runtime, const fs::path& staging_dir) {
    const auto files = std::make_shared<const std::vector<std::string>>(files_below(staging_dir));
    const std::size_t jobs = std::min(removal_jobs, files->size());
    std::vector<Task<void>> tasks;
    tasks.reserve(jobs);
    for (std::size_t j = 0; j < jobs; ++j) {
        tasks.push_back(runtime.spawn([files, j, jobs] {
            for (std::size_t i = j; i < files->size(); i += jobs) (void)::unlink((*files)[i].c_str());
        }));
    }
    for (auto& task : tasks) (void)task.join();
    std::error_code ignored;
    fs::remove_all(staging_dir, ignored);
}

}  // namespace corvanite
