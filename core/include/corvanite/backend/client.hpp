#pragma once
// The one object through which the launcher talks to its backend.

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "corvanite/backend/http.hpp"
#include "corvanite/patch/chunk_fetcher.hpp"

namespace corvanite::backend {

inline constexpr std::string_view client_user_agent = "CorvaniteLauncher/0.1.0";

// Time limits of the client's requests; tests shorten them, the program keeps the defaults.
struct ClientLimits {
    Millis connect{6000};
    Millis read{30000};
    // The whole request, for the calls whose replies are small (status, news, history, me, the
    // account calls, the ticket and the reports). The manifest and blobs have no total limit.
    Millis small_call_total{30000};
};

class BackendClient final : public ChunkFetcher {
public:
    BackendClient(HttpClient http, std::string base_url, std::string manifest_pubkey,
                  Millis small_call_total = ClientLimits{}.small_call_total);

    // Without trailing "/"; never changes.
    const std::string& base_url() const { return base_url_; }
    // The publisher key text exactly as configured.
    const std::string& manifest_pubkey() const { return manifest_pubkey_; }
    const HttpClient& http() const { return http_; }
    // base_url followed by `path`, joined as text.
    std::string url(std::string_view path) const;
    // The total time limit of a call whose reply is small.
    Millis small_call_total() const { return small_call_total_; }

    // Adds "Authorization: Bearer {token}" while a token is held.
    HttpRequest authorize_request(HttpRequest request) const;
    bool has_token() const;
    void set_token(std::optional<std::string> token);

    // GET /blobs/{hash} with the bearer header, through the reply rule; the stored bytes. The
    // plain attempt reads no more than the largest chunk the format allows may come as.
    Result<Bytes> fetch_chunk(std::string_view hash) override;
    Result<Bytes> fetch_chunk_within(std::string_view hash, const FetchBounds& bounds) override;

private:
    std::optional<std::string> token_copy() const;

    const HttpClient http_;
    const std::string base_url_;
    const std::string manifest_pubkey_;
    const Millis small_call_total_;
    mutable std::shared_mutex token_mutex_;
    std::optional<std::string> token_;
};

// Removes every trailing "/"; nothing else is normalised.
std::string trim_trailing_slashes(std::string_view url);

// Builds the HTTP client first (its error is the result), then the client; makes no request.
Result<std::shared_ptr<BackendClient>> new_backend_client(std::string_view base_url, std::string_view manifest_pubkey,
                                                          ClientLimits limits = {});

}  // namespace corvanite::backend
