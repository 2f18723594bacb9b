#pragma once
// Layout of the install folder's state folder, the installed build and uninstalling.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "corvanite/io/posix_file.hpp"
#include "corvanite/patch/manifest.hpp"
#include "corvanite/result.hpp"

namespace corvanite {

inline constexpr std::string_view state_dir_name = ".corvanite";

std::filesystem::path state_dir(const std::filesystem::path& install_dir);
std::filesystem::path installed_state_path(const std::filesystem::path& install_dir);
// The next installed.json while it is being written.
std::filesystem::path installed_state_tmp_path(const std::filesystem::path& install_dir);
std::filesystem::path staging_dir(const std::filesystem::path& install_dir);
// A staging folder whose run put every file in place is renamed to this and an id of its own, in
// the state folder, and removed from there; no run reads it.
inline constexpr std::string_view finished_staging_prefix = "staging-finished-";
std::filesystem::path staging_chunk_dir(const std::filesystem::path& install_dir);
std::filesystem::path staging_files_dir(const std::filesystem::path& install_dir);

// Far above the record of any real build (tens of megabytes for a terabyte of game); a longer
// installed.json is taken as unreadable rather than read into memory.
inline constexpr std::uint64_t max_installed_state_size = 256ull * 1024 * 1024;

// The installed build, or none on any failure.
std::optional<Manifest> read_installed(const std::filesystem::path& install_dir);
// The path rule first, then the join onto the install folder.
Result<std::filesystem::path> resolve_entry_path(const std::filesystem::path& install_dir,
                                                 std::string_view manifest_path);
std::filesystem::path staged_chunk_path(const std::filesystem::path& chunk_dir, const ChunkRef& chunk);
// A staged chunk while one download writes it, under a name of that download's own: "{hash}.",
// six random characters, ".tmp". Only a verified chunk is renamed from it to the hash.
Result<posix_file::NewFile> create_staged_chunk_tmp(const std::filesystem::path& chunk_dir, const ChunkRef& chunk);
// Removes folders emptied by removing `removed_file`, never `root` and never outside it.
void prune_empty_dirs(const std::filesystem::path& root, const std::filesystem::path& removed_file);
// Deletes the game file at a manifest path, then prunes the folders that leaves empty. Skips a path
// that fails the path rule; follows no symbolic link below the install folder; ignores failures.
void remove_game_file(const std::filesystem::path& install_dir, std::string_view manifest_path);
// Uninstalls; always succeeds.
void remove_installation(const std::filesystem::path& install_dir);

}  // namespace corvanite
