/*
 * Fetches one chunk with retries. Each attempt downloads a body bounded by `chunk_body_limit` and
 * decodes and verifies it into `out`. An unauthorized error ends the fetch at once.
 */
#include "fetch_verified_chunk.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "corvanite/patch/apply.hpp"
#include "corvanite/patch/chunk.hpp"

namespace corvanite {

namespace {

// The wait before attempt `attempt` (from 1): 800, 1600, 3200 ms.
Clock::duration retry_wait(int attempt) { return std::chrono::milliseconds(400 << attempt); }

}  // namespace

Result<void> fetch_verified_chunk_into(ChunkFetcher& fetcher, const ChunkRef& chunk, Clock& clock,
                                       const std::stop_token& stop, std::span<std::uint8_t> out) {
    std::optional<Error> last_error;
    for (int attempt = 0; attempt < chunk_attempts; ++attempt) {
        // Waits before each retry; a false result from the sleep ends the fetch as Cancelled.
        if (attempt > 0 && !clock.sleep_for(retry_wait(attempt), stop)) return Error::cancelled();
        if (stop.stop_requested()) return Error::cancelled();
        auto body = fetcher.fetch_chunk_within(chunk.hash, FetchBounds{chunk_body_limit(chunk.size), stop});
        auto verified = body ? verify_chunk_into(*body, chunk, out) : Result<void>(std::move(body).error());
        if (verified) return {};
        if (verified.error().is_unauthorized()) return std::move(verified).error();
        last_error = std::move(verified).error();
    }
    // Reached only after every attempt failed, so `last_error` holds the final failure provided
    // `chunk_attempts` is positive.
    return last_error->context("could not download chunk " + std::string(short_hash(chunk.hash)));
}

}  // namespace corvanite
