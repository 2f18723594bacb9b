#pragma once
// One chunk fetched and verified the way a patch run fetches every chunk: with retries.

#include <cstdint>
#include <span>
#include <stop_token>

#include "corvanite/patch/chunk_fetcher.hpp"
#include "corvanite/patch/manifest.hpp"
#include "corvanite/result.hpp"
#include "corvanite/runtime/runtime.hpp"

namespace corvanite {

// At most `chunk_attempts` fetches, 800, 1600 and 3200 ms apart, into `out` (`chunk.size` bytes);
// a rejected session ends at once. `stop` cuts the waits short and prevents further attempts
// (giving Cancelled).
Result<void> fetch_verified_chunk_into(ChunkFetcher& fetcher, const ChunkRef& chunk, Clock& clock,
                                       const std::stop_token& stop, std::span<std::uint8_t> out);

}  // namespace corvanite
