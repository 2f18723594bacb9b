#include "corvanite/patch/install_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "corvanite/io/posix_file.hpp"
#include "corvanite/io/remove_tree.hpp"
#include "corvanite/patch/manifest_validation.hpp"

namespace fs = std::filesystem;

namespace corvanite {

using posix_file::UniqueFd;

namespace {

using Components = std::vector<fs::path>;

// A path's components for comparing folders: a trailing separator and "." segments name no folder.
Components components(const fs::path& path) {
    Components out;
    for (const fs::path& part : path) {
        if (!part.empty() && part != ".") out.push_back(part);
    }
    return out;
}

// Unlinks `relative` below `root` (a file, or an empty folder with AT_REMOVEDIR) without following
// a symbolic link on the way down: a link inside the install folder must never lead a deletion
// out of it. Unlinking a link itself removes the link, not its target.
bool unlink_beneath(const fs::path& root, std::span<const fs::path> relative, int flags) {
    // Only plain names below the root: "/" or ".." would step out of it.
    const auto leaves_root = [](const fs::path& name) { return name == ".." || name.has_root_path(); };
    if (relative.empty() || std::any_of(relative.begin(), relative.end(), leaves_root)) return false;
    UniqueFd dir(::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return false;
    for (const fs::path& name : relative.first(relative.size() - 1)) {
        UniqueFd next(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) return false;
        dir = std::move(next);
    }
    return ::unlinkat(dir.get(), relative.back().c_str(), flags) == 0;
}

}  // namespace

fs::path state_dir(const fs::path& install_dir) { return install_dir / state_dir_name; }

fs::path installed_state_path(const fs::path& install_dir) { return state_dir(install_dir) / "installed.json"; }

fs::path installed_state_tmp_path(const fs::path& install_dir) { return state_dir(install_dir) / "installed.json.tmp"; }

fs::path staging_dir(const fs::path& install_dir) { return state_dir(install_dir) / "staging"; }

fs::path staging_chunk_dir(const fs::path& install_dir) { return staging_dir(install_dir) / "chunks"; }

fs::path staging_files_dir(const fs::path& install_dir) { return staging_dir(install_dir) / "files"; }

std::optional<Manifest> read_installed(const fs::path& install_dir) {
    // Running out of memory on a large record is one more way of not being able to read it.
    try {
        const std::optional<std::string> text =
            posix_file::read_small_file(installed_state_path(install_dir), max_installed_state_size);
        if (!text) return std::nullopt;
        Result<Manifest> manifest = parse_manifest(*text);
        if (!manifest) return std::nullopt;
        return std::move(manifest).value();
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

Result<fs::path> resolve_entry_path(const fs::path& install_dir, std::string_view manifest_path) {
    CV_TRY(check_manifest_path(manifest_path));
    // What install_dir / manifest_path gives for a path the rule admits (relative, no root), joined
    // as text and parsed once: planning resolves every path of a build.
    std::string joined = install_dir.native();
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += manifest_path;
    return fs::path(std::move(joined));
}

fs::path staged_chunk_path(const fs::path& chunk_dir, const ChunkRef& chunk) { return chunk_dir / chunk.hash; }

Result<posix_file::NewFile> create_staged_chunk_tmp(const fs::path& chunk_dir, const ChunkRef& chunk) {
    return posix_file::create_unique_file(chunk_dir / (chunk.hash + "."), ".tmp");
}

void prune_empty_dirs(const fs::path& root, const fs::path& removed_file) {
    const Components base = components(root);
    Components folder = components(removed_file);
    if (folder.size() < 2) return;  // the file has no parent folder
    folder.pop_back();
    while (folder.size() > base.size() && std::equal(base.begin(), base.end(), folder.begin())) {
        const std::span<const fs::path> relative(folder.begin() + static_cast<std::ptrdiff_t>(base.size()),
                                                 folder.end());
        // Fails on a folder that still holds anything, which ends the walk upwards.
        if (!unlink_beneath(root, relative, AT_REMOVEDIR)) return;
        folder.pop_back();
    }
}

void remove_game_file(const fs::path& install_dir, std::string_view manifest_path) {
    const Result<fs::path> target = resolve_entry_path(install_dir, manifest_path);
    if (!target) return;
    (void)unlink_beneath(install_dir, components(fs::path(manifest_path)), 0);
    prune_empty_dirs(install_dir, *target);
}

void remove_installation(const fs::path& install_dir) {
    if (const std::optional<Manifest> installed = read_installed(install_dir)) {
        for (const FileEntry& entry : installed->files) remove_game_file(install_dir, entry.path);
    }
    // A finished staging folder may be being removed meanwhile: remove_tree does not mind.
    remove_tree(state_dir(install_dir));
    (void)::rmdir(install_dir.c_str());
}

}  // namespace corvanite
