/*
 * Performs the self-updater's GET requests with a bound on body size. update_http_get_into checks
 * the URL scheme and sends through a client built for that one request, using one time limit for
 * both connecting and the whole transfer. A non-2xx status comes back without its body being read.
 * A 2xx body is streamed piece by piece to a sink and refused once the byte count passes max_body.
 * update_http_get wraps it with a sink that gathers the body in memory, and transfer errors are
 * reworded to name the URL and either the time limit or the innermost cause.
 */
#include "corvanite/self_update/update_http.hpp"

#include <algorithm>

#include "corvanite/backend/http.hpp"
#include "corvanite/backend/reason_phrase.hpp"
#include "corvanite/text/text_case.hpp"

namespace corvanite::self_update {
namespace {

// Cap on the up-front reservation: 16 << 20 = 16,777,216 bytes. A larger announced length still
// fills the buffer, which then grows as chunks arrive.
constexpr std::uint64_t max_reserve = 16u << 20;

bool is_2xx(long status) { return status >= 200 && status < 300; }

std::string scheme_of(std::string_view url) {
    const std::size_t colon = url.find(':');
    return ascii_lower(url.substr(0, colon == std::string_view::npos ? 0 : colon));
}

// https is always accepted and http only when the request allows plain HTTP. Plain http and any
// other scheme, including an empty one, each get their own error text.
Result<void> check_scheme(const UpdateHttpRequest& request) {
    const std::string scheme = scheme_of(request.url);
    if (scheme == "https" || (scheme == "http" && request.allow_plain_http)) return {};
    if (scheme == "http") return Error::message("plain HTTP is not allowed for update requests (" + request.url + ")");
    return Error::message("the URL scheme is not allowed for update requests (" + request.url + ")");
}

// The client's error in the facility's words: the time limit, or the deepest cause.
Error transfer_error(const Error& error, const UpdateHttpRequest& request) {
    if (error.is_timed_out()) {
        return Error::message("the request to " + request.url + " timed out after " +
                              std::to_string(request.time_limit.count()) + " ms");
    }
    // Follows the cause chain to its end, so the message carries the innermost error's text rather
    // than the wrappers'.
    Error deepest = error;
    while (auto cause = deepest.cause()) deepest = *cause;
    return Error::message("the request to " + request.url + " failed: " + deepest.text());
}

Result<backend::HttpReply> send_get(const UpdateHttpRequest& request) {
    // The facility's own client: no backend session, the one limit for connecting and for all.
    auto client = backend::HttpClient::create({.user_agent = request.user_agent,
                                               .connect_limit = request.time_limit,
                                               .read_limit = std::nullopt,
                                               .total_limit = request.time_limit});
    if (!client) return transfer_error(client.error(), request);
    auto http_request = backend::HttpRequest::get(request.url);
    http_request.header("Accept", request.accept);
    if (!request.allow_plain_http) http_request.https_only();
    auto reply = client->send(http_request);
    if (!reply) return transfer_error(reply.error(), request);
    return reply;
}

Error too_long(std::uint64_t max_body) {
    return Error::message("the download is larger than the limit of " + std::to_string(max_body) + " bytes");
}

}  // namespace

Result<UpdateHttpReply> update_http_get(const UpdateHttpRequest& request, const BodyChunkCallback& on_chunk) {
    Bytes body;
    auto got = update_http_get_into(request, [&](ByteView chunk, std::optional<std::uint64_t> announced) {
        // The announced length is the server's word: it sizes the buffer only up to a point.
        if (body.empty()) body.reserve(static_cast<std::size_t>(std::min(announced.value_or(0), max_reserve)));
        body.insert(body.end(), chunk.begin(), chunk.end());
        if (on_chunk) on_chunk(chunk, announced);
        return Result<void>();
    });
    // A non-2xx reply never reaches the sink, so the body is only filled for 2xx. It is moved into
    // the reply only in that case.
    if (got && is_2xx(got->status)) got->body = std::move(body);
    return got;
}

Result<UpdateHttpReply> update_http_get_into(const UpdateHttpRequest& request, const BodySink& sink) {
    // The scheme is checked before any client is made, so a refused URL does no network work.
    CV_TRY(check_scheme(request));
    CV_TRY_ASSIGN(backend::HttpReply reply, send_get(request));
    UpdateHttpReply out{reply.status(), std::string(backend::reason_phrase(reply.status())), {}};
    // Such a body is not read: dropping the reply closes its connection.
    if (!is_2xx(out.status)) return out;
    const std::optional<std::uint64_t> announced = reply.announced_length();
    // An announced length over the limit fails before any byte is read. When no length is
    // announced, only the running count below enforces the bound.
    if (announced && *announced > request.max_body) {
        return Error::message("the download announces " + std::to_string(*announced) +
                              " bytes, more than the limit of " + std::to_string(request.max_body));
    }
    std::uint64_t received = 0;
    std::optional<Error> refused;  // the bound's or the sink's error, which the client hands back
    // Each piece is counted before it is checked, so the piece that crosses max_body never reaches
    // the sink. E.g. with max_body 10 and two 6-byte pieces, the first is sunk, and the second
    // brings received to 12 and is refused.
    auto read = reply.read_body_into([&](ByteView piece) -> Result<void> {
        received += piece.size();
        auto taken = received > request.max_body ? Result<void>(too_long(request.max_body)) : sink(piece, announced);
        if (!taken) refused = taken.error();
        return taken;
    });
    // A refusal by the bound or the sink is returned as it is, ahead of the client's own failure,
    // so it is not reworded as a transfer error.
    if (refused) return *refused;
    if (!read) return transfer_error(read.error(), request);
    return out;
}

}  // namespace corvanite::self_update
