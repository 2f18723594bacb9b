#pragma once
// The synthetic game: which files a build has and what each one holds, derived from a seed.
// The bytes themselves are produced by game_content from these recipes.

#include <cstdint>
#include <string>
#include <vector>

namespace corvanite::bench {

// Content is made in segments of this size, the publisher's default chunk size, so that
// content repeated at segment boundaries is shared as whole chunks.
inline constexpr std::uint64_t segment_size = 1024 * 1024;

struct GameProfile {
    std::uint64_t seed = 1;
    std::uint64_t size = 1ull << 30;  // total bytes, roughly
    std::uint64_t files = 2000;
};

// Bytes [offset, offset + length) replaced by the stream of `key`: an edit in place.
struct Overlay {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t key = 0;
};

struct GameFile {
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t key = 0;  // the content stream
    std::vector<Overlay> overlays;
};

struct GameBuild {
    std::uint64_t pool_key = 0;  // segments shared between files come from this pool
    std::vector<GameFile> files;
};

// What the second build changed against the first, in bytes of whole segments touched.
struct ChangeSummary {
    std::uint64_t edited_files = 0, edited_bytes = 0;
    std::uint64_t added_files = 0, added_bytes = 0;
    std::uint64_t removed_files = 0, removed_bytes = 0;
};

inline constexpr const char* game_exe = "bin/Game.exe";

GameBuild first_build(const GameProfile& profile);
// About `share` of the first build's bytes changed: files edited in place, added and removed.
GameBuild second_build(const GameBuild& first, const GameProfile& profile, double share, ChangeSummary& summary);

std::uint64_t total_size(const GameBuild& build);

}  // namespace corvanite::bench
