#include "corvanite/patch/chunk_fetcher.hpp"

#include <zstd.h>

#include <algorithm>

#include "corvanite/patch/chunk.hpp"

namespace corvanite {

namespace {

// Frames beyond the first, skippable frames and the like; far below the data of a chunk.
constexpr std::uint64_t framing_margin = 64 * 1024;

}  // namespace

std::uint64_t chunk_body_limit(std::uint64_t size) {
    // A declared size past the format's limit fails before its body is looked at.
    const std::uint64_t capped = std::min<std::uint64_t>(size, max_chunk_size);
    return ZSTD_COMPRESSBOUND(capped) + framing_margin;
}

}  // namespace corvanite
