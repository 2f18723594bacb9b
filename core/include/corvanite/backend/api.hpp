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
#include "corvanite/backend/reply_rule.hpp"
#include "corvanite/json_record.hpp"

namespace corvanite::backend {

// The body's record, or "error decoding response body" over the JSON reader's message.
template <class T>
Result<T> decode_body(ByteView body) {
    auto decoded = json::from_text<T>(as_text(body));
    if (!decoded) return decoded.error().context("error decoding response body");
    return decoded;
}

// Bounds on the bodies of successful replies, far beyond any honest one: a longer body fails its
// call with "the reply to {path} is longer than {bound} bytes" as soon as it passes the bound.
inline constexpr std::uint64_t record_reply_bound = 1u << 20;      // status, me, sign-in, sign-up, ticket
inline constexpr std::uint64_t list_reply_bound = 16u << 20;       // news, build history
inline constexpr std::uint64_t manifest_reply_bound = 512u << 20;  // the signed manifest

// The body of a reply to `path`, no longer than `bound`; the connection of a longer one is closed.
Result<Bytes> read_bounded_body(HttpReply& reply, std::string_view path, std::uint64_t bound);

// GET base_url + path with the bearer header, the reply rule, then the whole body within `bound`.
Result<Bytes> get_body(const BackendClient& client, std::string_view path, std::uint64_t bound);

// get_body, read as T (a record or a list of records).
template <class T>
Result<T> get_json(const BackendClient& client, std::string_view path, std::uint64_t bound) {
    CV_TRY_ASSIGN(Bytes body, get_body(client, path, bound));
    return decode_body<T>(body);
}

Result<Status> fetch_status(const BackendClient& client);
Result<std::vector<NewsItem>> fetch_news(const BackendClient& client);
Result<std::vector<ManifestSummary>> fetch_history(const BackendClient& client, std::string_view game_id);
// None when the backend answers 404 (nothing published); else the verified manifest. Once `stop`
// is requested the request ends at once with Error::cancelled().
Result<std::optional<Manifest>> fetch_manifest(const BackendClient& client, std::string_view game_id,
                                               std::stop_token stop = {});
Result<Me> fetch_me(const BackendClient& client);

// POST without the bearer header; the token is replaced only once the reply has decoded.
Result<AuthResponse> post_auth(BackendClient& client, std::string_view path, const AuthRequest& request);
Result<AuthResponse> request_login(BackendClient& client, std::string_view username, std::string_view password);
Result<AuthResponse> request_signup(BackendClient& client, std::string_view username, std::string_view password,
                                    std::string_view invite);
// Waits for the reply head or the failure and drops either.
void request_logout(const BackendClient& client);
Result<void> report_seen(const BackendClient& client, const SeenRequest& request);
Result<void> report_event(const BackendClient& client, const EventRequest& request);
Result<TicketResponse> request_ticket(const BackendClient& client);

}  // namespace corvanite::backend
