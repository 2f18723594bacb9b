#pragma once
// Patch planning: what a patch run must do to make an install folder equal to a manifest.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvanite/patch/manifest.hpp"
#include "corvanite/result.hpp"
#include "corvanite/runtime/runtime.hpp"

namespace corvanite {

enum class Phase { verifying, downloading, installing, finalizing };
std::string_view phase_name(Phase phase);
inline std::string_view json_enum_name(Phase phase) { return phase_name(phase); }

struct Progress {
    Phase phase = Phase::verifying;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool operator==(const Progress&) const = default;
};

// Callable from any thread; the calls of one run never overlap.
using ProgressFn = std::function<void(const Progress&)>;

// Asks a patch run to stop; the engine only reads it at its check points.
using CancelFlag = std::atomic<bool>;

struct ChunkSource {
    std::filesystem::path path;
    std::uint64_t offset = 0;
    bool operator==(const ChunkSource&) const = default;
};

using LocalChunks = std::unordered_map<std::string, ChunkSource>;

struct PatchPlan {
    std::vector<FileEntry> files;      // entries to rebuild, in manifest order
    std::vector<ChunkRef> downloads;   // distinct chunks to fetch, in first-occurrence order
    std::vector<std::string> stale;    // installed paths the new build no longer lists
    LocalChunks local_chunks;          // intact local copies, first registration wins
    std::uint64_t download_bytes = 0;  // sum of csize over downloads
    std::uint64_t rebuild_bytes = 0;   // sum of size over files
};

// Reads metadata and hashes files on the run time's pool, several at once; the progress calls come
// from the calling thread, in manifest order.
Result<PatchPlan> plan_patch(Runtime& runtime, const std::filesystem::path& install_dir, const Manifest& manifest,
                             bool verify, const CancelFlag& cancel, const ProgressFn& progress);
// The same on a run time of its own for this call.
Result<PatchPlan> plan_patch(const std::filesystem::path& install_dir, const Manifest& manifest, bool verify,
                             const CancelFlag& cancel, const ProgressFn& progress);

}  // namespace corvanite
