/*
 * Finds and clears what stands where a file must go. Paths are compared in a normal form: names
 * joined by single '/', empty and "." segments dropped. StaleObstacles keeps the plan's stale
 * paths sorted by that form, so in_the_way_of binary-searches it; clear_staged_obstacles walks a
 * staged path name by name.
 */
#include "path_obstacles.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace corvanite {

namespace fs = std::filesystem;

namespace {

// "a/.//b/" gives "a" and "b"; ".." stays a name. The views point into `path`, which must outlive
// them.
std::vector<std::string_view> names_of(std::string_view path) {
    std::vector<std::string_view> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view name = path.substr(start, end - start);
        if (!name.empty() && name != ".") names.push_back(name);
        start = end + 1;
    }
    return names;
}

}  // namespace

std::string normal_manifest_path(std::string_view path) {
    std::string normal;
    for (const std::string_view name : names_of(path)) {
        if (!normal.empty()) normal += '/';
        normal += name;
    }
    return normal;
}

StaleObstacles::StaleObstacles(const std::vector<std::string>& stale) {
    by_normal_.reserve(stale.size());
    for (const std::string& path : stale) by_normal_.push_back(Item{normal_manifest_path(path), path});
    // Stale paths with one normal form sit side by side, so each of them is reported.
    std::sort(by_normal_.begin(), by_normal_.end(), [](const Item& a, const Item& b) { return a.normal < b.normal; });
}

std::vector<std::string> StaleObstacles::in_the_way_of(std::string_view path) const {
    std::vector<std::string> found;
    if (by_normal_.empty()) return found;
    const auto less = [](const Item& item, std::string_view key) { return item.normal < key; };
    const std::string normal = normal_manifest_path(path);
    // Stale files at a parent folder of the path.
    for (std::size_t slash = normal.find('/'); slash != std::string::npos; slash = normal.find('/', slash + 1)) {
        const std::string_view parent(normal.data(), slash);
        for (auto it = std::lower_bound(by_normal_.begin(), by_normal_.end(), parent, less);
             it != by_normal_.end() && it->normal == parent; ++it)
            found.push_back(it->spelled);
    }
    // Stale files inside a folder at the path itself.
    const std::string folder = normal + '/';
    for (auto it = std::lower_bound(by_normal_.begin(), by_normal_.end(), folder, less);
         it != by_normal_.end() && it->normal.starts_with(folder); ++it)
        found.push_back(it->spelled);
    return found;
}

void clear_staged_obstacles(const fs::path& files_dir, std::string_view relative) {
    const std::vector<std::string_view> names = names_of(relative);
    fs::path at = files_dir;
    for (std::size_t i = 0; i < names.size(); ++i) {
        at /= names[i];
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0) return;  // nothing there, nor below it
        const bool last = i + 1 == names.size();
        // lstat follows no link, so a link where a folder must go is unlinked like a file; nothing
        // below it can be reached, so the walk ends.
        if (!last && !S_ISDIR(info.st_mode)) {
            (void)::unlink(at.c_str());
            return;
        }
        if (last && S_ISDIR(info.st_mode)) {
            std::error_code ignored;
            fs::remove_all(at, ignored);  // removes links it meets, never what they point to
        }
    }
}

}  // namespace corvanite
