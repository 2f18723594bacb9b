#pragma once
// Removing a folder with everything in it, also while something else removes the same tree.

#include <filesystem>

namespace corvanite {

// Removes `path` and everything below it, as far as it can, and reports nothing. Follows no
// symbolic link: a link is removed, never what it leads to. Whatever is found gone already counts
// as removed, so two removals of one tree may run at once and both end with it gone; what cannot
// be removed stays.
void remove_tree(const std::filesystem::path& path);

}  // namespace corvanite
