#pragma once
// The tests' temporary folder: a fresh one under the system's temporary folder ($TMPDIR), removed
// with everything in it when the test ends, whether it passed or failed.

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace corvanite::test_support {

class TempDir {
public:
    // `<prefix>.XXXXXX`: the prefix says which test made it, should one ever be left behind.
    explicit TempDir(const std::string& prefix = "corvanite-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

}  // namespace corvanite::test_support
