/*
 * Holds the pieces every backend call needs: an HttpClient, a base URL with no trailing slashes,
 * the manifest public key, the total limit for small calls and an optional bearer token. The token
 * sits behind a shared mutex, so requests read it concurrently while set_token replaces it. url()
 * joins the base URL and a path, and authorize_request() adds the bearer header when a token is
 * present. Chunk downloads go to /blobs/<hash> and read a body of limited length.
 */
#include "corvanite/backend/client.hpp"

#include <mutex>

#include "corvanite/backend/reply_rule.hpp"
#include "corvanite/patch/chunk.hpp"

namespace corvanite::backend {

std::string trim_trailing_slashes(std::string_view url) {
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return std::string(url);
}

BackendClient::BackendClient(HttpClient http, std::string base_url, std::string manifest_pubkey,
                             Millis small_call_total)
    : http_(std::move(http)),
      base_url_(std::move(base_url)),
      manifest_pubkey_(std::move(manifest_pubkey)),
      small_call_total_(small_call_total) {}

std::string BackendClient::url(std::string_view path) const {
    std::string out = base_url_;
    out += path;
    return out;
}

// Copies the token under the shared lock so that the header can be built after the lock is
// released.
std::optional<std::string> BackendClient::token_copy() const {
    std::shared_lock lock(token_mutex_);
    return token_;
}

HttpRequest BackendClient::authorize_request(HttpRequest request) const {
    std::optional<std::string> token = token_copy();
    // Without a token the request goes out with no Authorization header.
    if (!token) return request;
    request.header("Authorization", "Bearer " + *token);
    return request;
}

bool BackendClient::has_token() const {
    std::shared_lock lock(token_mutex_);
    return token_.has_value();
}

void BackendClient::set_token(std::optional<std::string> token) {
    std::unique_lock lock(token_mutex_);
    // Swapping with the argument replaces the token; passing none clears it.
    token_.swap(token);
}

Result<Bytes> BackendClient::fetch_chunk(std::string_view hash) {
    // Only the body bound is given, from chunk_body_limit of max_chunk_size.
    return fetch_chunk_within(hash, FetchBounds{chunk_body_limit(max_chunk_size)});
}

Result<Bytes> BackendClient::fetch_chunk_within(std::string_view hash, const FetchBounds& bounds) {
    std::string path = "/blobs/";
    path += hash;
    CV_TRY_ASSIGN(HttpReply reply, http_.send(authorize_request(HttpRequest::get(url(path))), bounds.stop));
    // check_response rejects a failed status before any body is read; unlike the small API calls,
    // no total limit is set here.
    CV_TRY_ASSIGN(reply, check_response(std::move(reply)));
    // A body longer than bounds.max_body fails instead of being returned.
    return reply.read_body(bounds.max_body);
}

Result<std::shared_ptr<BackendClient>> new_backend_client(std::string_view base_url, std::string_view manifest_pubkey,
                                                          ClientLimits limits) {
    HttpSettings settings;
    settings.user_agent = std::string(client_user_agent);
    settings.connect_limit = limits.connect;
    settings.read_limit = limits.read;
    CV_TRY_ASSIGN(HttpClient http, HttpClient::create(std::move(settings)));
    return std::make_shared<BackendClient>(std::move(http), trim_trailing_slashes(base_url),
                                           std::string(manifest_pubkey), limits.small_call_total);
}

}  // namespace corvanite::backend
