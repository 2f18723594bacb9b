#pragma once
// The bytes of the synthetic game: part random (like compressed assets), part text-like and
// compressible, some segments shared between files, all derived from the recipes of game_spec.

#include <cstdint>
#include <filesystem>
#include <span>

#include "corvanite/result.hpp"
#include "game_spec.hpp"

namespace corvanite::bench {

// Share of each segment's 64 KiB blocks that are text-like, in percent.
inline constexpr unsigned text_percent = 40;

// The bytes of `file` from `offset`, as many as `out` holds (the caller stays inside the file).
void file_bytes(const GameBuild& build, const GameFile& file, std::uint64_t offset, std::span<std::uint8_t> out);

// Writes every file of `build` below `dir` (which must not hold another build).
Result<void> write_build(const GameBuild& build, const std::filesystem::path& dir, unsigned threads);

}  // namespace corvanite::bench
