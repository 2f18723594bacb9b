#pragma once
// What stands in the way when a build turns a file into a folder or a folder into a file.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvanite {

// A manifest path as its names joined by '/': empty and "." segments name nothing, so "a/.//b"
// and "a/b" are the same item on disk.
std::string normal_manifest_path(std::string_view path);

// The stale paths of a plan, by where they stand on disk.
class StaleObstacles {
public:
    explicit StaleObstacles(const std::vector<std::string>& stale);

    // Stale paths standing where `path` or one of its parent folders goes: a stale file at one of
    // its parents, or stale files inside a folder at `path` itself. As the plan spells them.
    std::vector<std::string> in_the_way_of(std::string_view path) const;

private:
    struct Item {
        std::string normal;
        std::string spelled;
    };
    std::vector<Item> by_normal_;  // sorted by `normal`
};

// Clears what an earlier run (possibly of another build) left in staging in the way of the staged
// file `relative` below `files_dir`: anything but a folder where one of its parent folders goes, and
// a folder where the file itself goes. Nothing outside `files_dir` is touched; failures are left
// for the caller's next attempt to report.
void clear_staged_obstacles(const std::filesystem::path& files_dir, std::string_view relative);

}  // namespace corvanite
