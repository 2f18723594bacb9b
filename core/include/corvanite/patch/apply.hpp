#pragma once
// Carrying out a patch plan: chunk downloads, rebuilding files in staging, moving them into
// place and recording the installed build.

#include <cstddef>
#include <filesystem>
#include <memory>

#include "corvanite/patch/chunk_fetcher.hpp"
#include "corvanite/patch/manifest.hpp"
#include "corvanite/patch/plan.hpp"
#include "corvanite/result.hpp"
#include "corvanite/runtime/runtime.hpp"

namespace corvanite {

// Chunk downloads of one run in flight at once.
inline constexpr std::size_t max_downloads_in_flight = 16;
// Fetches of one chunk before it fails the run, 800, 1600 and 3200 ms apart on the run time's
// clock; a rejected session fails it at once.
inline constexpr int chunk_attempts = 4;

// Makes `install_dir` equal to `manifest` by the plan: downloads, install, finalizing.
// Returns as soon as the first download fails; downloads still in flight are abandoned. A run
// that succeeds leaves its staging folder finished, for remove_finished_staging: it returns once
// installed.json is replaced, without waiting for the folder's removal.
Result<void> apply_patch(Runtime& runtime, std::shared_ptr<ChunkFetcher> fetcher,
                         const std::filesystem::path& install_dir, const Manifest& manifest, PatchPlan plan,
                         const CancelFlag& cancel, const ProgressFn& progress);

}  // namespace corvanite
