#pragma once
// The backend HTTP API under /api/v1/: one blocking call per endpoint, made through the shared
// client. Callers run them on run-time tasks. No call repeats a request.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "corvanite/backend/client.hpp"
#include "corvanite/backend/records.hpp"

namespace corvanite::backend {

// Bounds on the bodies of successful replies, far beyond any honest one: a longer body fails its
// call with "the reply to {path} is longer than {bound} bytes" as soon as it passes the bound.
inline constexpr std::uint64_t record_reply_bound = 1u << 20;      // status, me, sign-in, sign-up, ticket
inline constexpr std::uint64_t list_reply_bound = 16u << 20;       // news, build history
inline constexpr std::uint64_t manifest_reply_bound = 512u << 20;  // the signed manifest

Result<Status> fetch_status(const BackendClient& client);
Result<std::vector<NewsItem>> fetch_news(const BackendClient& client);
Result<std::vector<ManifestSummary>> fetch_history(const BackendClient& client, std::string_view game_id);
// None when the backend answers 404 (nothing published); else the verified manifest. Once `stop`
// is requested the request ends at once with Error::cancelled().
Result<std::optional<Manifest>> fetch_manifest(const BackendClient& client, std::string_view game_id,
                                               std::stop_token stop = {});
Result<Me> fetch_me(const BackendClient& client);

// Sign-in and sign-up POST without the bearer header; the token is replaced only once the reply has
// decoded.
Result<AuthResponse> request_login(BackendClient& client, std::string_view username, std::string_view password);
Result<AuthResponse> request_signup(BackendClient& client, std::string_view username, std::string_view password,
                                    std::string_view invite);
// Waits for the reply head or the failure and drops either.
void request_logout(const BackendClient& client);
Result<void> report_seen(const BackendClient& client, const SeenRequest& request);
Result<void> report_event(const BackendClient& client, const EventRequest& request);
Result<TicketResponse> request_ticket(const BackendClient& client);

}  // namespace corvanite::backend
