#pragma once
// The self-update facility's HTTP GET, on a client of its own (the program's HTTP client, no
// backend session): a whole-request time limit, a bound on the body, and the body handed over
// chunk by chunk as it arrives.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "corvanite/bytes.hpp"
#include "corvanite/result.hpp"

namespace corvanite::self_update {

struct UpdateHttpRequest {
    std::string url;
    std::string accept;                            // the Accept header
    std::chrono::milliseconds time_limit{20'000};  // the whole request, body included
    bool allow_plain_http = false;                 // else HTTPS only, redirects included
    std::uint64_t max_body = 0;                    // a longer body (announced or received) fails the request
    std::string user_agent;
};

struct UpdateHttpReply {
    long status = 0;
    std::string reason;  // the status line's standard phrase
    Bytes body;          // empty when the status is outside 2xx: such a body is not read
};

// Called for every piece of a 2xx body as it arrives, with the length the reply announced.
using BodyChunkCallback = std::function<void(ByteView chunk, std::optional<std::uint64_t> announced_length)>;
// Takes every piece of a 2xx body as it arrives; its error ends the request with that error.
using BodySink = std::function<Result<void>(ByteView chunk, std::optional<std::uint64_t> announced_length)>;

// Follows redirects (at most 10). Transport failures, the time limit and the body bound are
// errors; any status is a reply.
Result<UpdateHttpReply> update_http_get(const UpdateHttpRequest& request, const BodyChunkCallback& on_chunk = {});
// The same, but a 2xx body is handed to `sink` as it arrives instead of being kept in the reply.
Result<UpdateHttpReply> update_http_get_into(const UpdateHttpRequest& request, const BodySink& sink);

}  // namespace corvanite::self_update
