#pragma once
// The install phase of a patch run: every file of the plan rebuilt in staging.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <vector>

#include "corvanite/patch/chunk_fetcher.hpp"
#include "corvanite/patch/manifest.hpp"
#include "corvanite/patch/plan.hpp"
#include "corvanite/result.hpp"
#include "corvanite/runtime/runtime.hpp"

namespace corvanite {

struct InstallInputs {
    LocalChunks local_chunks;
    std::filesystem::path chunk_dir;
    std::filesystem::path files_dir;
    std::shared_ptr<ChunkFetcher> fetcher;
    std::shared_ptr<Clock> clock;
    // The run's, requested on a cancel and when the run ends: a direct fetch is given up wherever it
    // waits, and the rebuilds stop at their next chunk.
    std::stop_token abandoned;
};

// Rebuilds `files` in staging. Several files are rebuilt at once, each written front to back and
// hashed while written, but the cancel checks, the reports and the errors come exactly as if one
// file followed the other: the caller's thread makes them in plan order as the rebuilds get there.
// A chunk is read ahead only from local copies; a direct fetch waits for its own cancel check.
// Returns only after every rebuild it started has stopped: nothing of the phase writes after it,
// though a direct fetch given up may still be under way, in memory alone.
Result<void> install_files(Runtime& runtime, const InstallInputs& inputs, const std::vector<FileEntry>& files,
                           std::uint64_t rebuild_bytes, const CancelFlag& cancel, const ProgressFn& progress);

}  // namespace corvanite
