#pragma once
// The patch engine's only way to the network.

#include <cstdint>
#include <limits>
#include <stop_token>
#include <string_view>

#include "corvanite/bytes.hpp"
#include "corvanite/result.hpp"

namespace corvanite {

// What the caller of one attempt bounds it by.
struct FetchBounds {
    // The attempt fails as soon as the body is seen to be longer than this.
    std::uint64_t max_body = std::numeric_limits<std::uint64_t>::max();
    // Once requested, the attempt is given up at once (Error::cancelled()), whatever it waits for.
    std::stop_token stop{};
};

// The longest body a chunk of `size` uncompressed bytes may come as: zstd's worst case for that
// size plus room for framing. The server decides what it sends; this bounds what is read of it.
std::uint64_t chunk_body_limit(std::uint64_t size);

class ChunkFetcher {
public:
    virtual ~ChunkFetcher() = default;
    // One attempt: the chunk's stored (compressed) bytes, or an error; a rejected session is
    // Error::unauthorized(). Safe to call from many threads at once.
    virtual Result<Bytes> fetch_chunk(std::string_view hash) = 0;
    // The same attempt within `bounds`. A fetcher that cannot honour them makes the plain one.
    virtual Result<Bytes> fetch_chunk_within(std::string_view hash, const FetchBounds& bounds) {
        (void)bounds;
        return fetch_chunk(hash);
    }
};

}  // namespace corvanite
