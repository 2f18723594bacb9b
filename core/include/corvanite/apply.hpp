#pragma once
// Carrying out a patch plan: chunk downloads, rebuilding files in staging, moving them into
// place and recording the installed build.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <stop_token>

#include "corvanite/bytes.hpp"
#include "corvanite/chunk_fetcher.hpp"
#include "corvanite/manifest.hpp"
#include "corvanite/plan.hpp"
#include "corvanite/result.hpp"
#include "corvanite/runtime.hpp"

namespace corvanite {

inline constexpr std::size_t max_downloads_in_flight = 16;
inline constexpr int chunk_attempts = 4;

// The wait before attempt `attempt` (from 1) of one chunk: 800, 1600, 3200 ms.
Clock::duration retry_wait(int attempt);

class ChunkBufferPool;

// What the downloads of one run share. Jointly owned, so that downloads an ended run has
// abandoned can finish in the background; `abandoned` is requested when the run ends.
struct DownloadShared {
    std::shared_ptr<ChunkFetcher> fetcher;
    std::shared_ptr<Clock> clock;
    std::filesystem::path chunk_dir;
    std::stop_token abandoned;
    std::shared_ptr<ChunkBufferPool> buffers;  // for the decompressed chunks; none: allocated each time
};

// Makes `install_dir` equal to `manifest` by the plan: downloads, install, finalizing.
// Returns as soon as the first download fails; downloads still in flight are abandoned.
Result<void> apply_patch(Runtime& runtime, std::shared_ptr<ChunkFetcher> fetcher,
                         const std::filesystem::path& install_dir, const Manifest& manifest, PatchPlan plan,
                         const CancelFlag& cancel, const ProgressFn& progress);

// Fetches and verifies one chunk, then stages it: "{hash}.tmp" written whole, then renamed to
// the hash. The cancel check at its start and its progress report are made by the run's
// coordinating thread, which starts the downloads and takes their results.
Result<void> download_chunk(const DownloadShared& shared, const ChunkRef& chunk);

// At most `chunk_attempts` fetches with `retry_wait` between them; a rejected session ends
// at once. `stop` cuts the waits short and prevents further attempts (giving Cancelled).
Result<Bytes> fetch_verified_chunk(ChunkFetcher& fetcher, const ChunkRef& chunk, Clock& clock,
                                   const std::stop_token& stop = {});

// fetch_verified_chunk into a buffer of the caller's of `chunk.size` bytes.
Result<void> fetch_verified_chunk_into(ChunkFetcher& fetcher, const ChunkRef& chunk, Clock& clock,
                                       const std::stop_token& stop, std::span<std::uint8_t> out);

// The chunk's verified bytes from the staged chunk, else a local source, else a direct fetch
// that is neither staged nor counted as downloading.
Result<Bytes> load_chunk(const LocalChunks& local_chunks, const std::filesystem::path& chunk_dir, ChunkFetcher& fetcher,
                         Clock& clock, const ChunkRef& chunk, const std::stop_token& stop = {});

}  // namespace corvanite
