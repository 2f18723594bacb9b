#pragma once
// The patch engine's only way to the network.

#include <string_view>

#include "corvanite/bytes.hpp"
#include "corvanite/result.hpp"

namespace corvanite {

class ChunkFetcher {
public:
    virtual ~ChunkFetcher() = default;
    // One attempt: the chunk's stored (compressed) bytes, or an error; a rejected session is
    // Error::unauthorized(). Safe to call from many threads at once.
    virtual Result<Bytes> fetch_chunk(std::string_view hash) = 0;
};

}  // namespace corvanite
