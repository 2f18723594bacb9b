#include "corvanite/backend/api.hpp"

#include "corvanite/backend/reply_rule.hpp"
#include "corvanite/json/record.hpp"

namespace corvanite::backend {

namespace {

std::string game_path(std::string_view game_id, std::string_view leaf) {
    std::string path = "/api/v1/game/";
    path += game_id;
    path += leaf;
    return path;
}

// A call whose reply is small must end within the client's total limit for such calls.
HttpRequest small_call(const BackendClient& client, HttpRequest request) {
    request.total_limit(client.small_call_total());
    return request;
}

Result<HttpReply> send_checked(const BackendClient& client, const HttpRequest& request) {
    CV_TRY_ASSIGN(HttpReply reply, client.http().send(request));
    return check_response(std::move(reply));
}

// The body's record, or "error decoding response body" over the JSON reader's message.
template <class T>
Result<T> decode_body(ByteView body) {
    return json::from_text<T>(as_text(body), "error decoding response body");
}

// The body of a reply to `path`, no longer than `bound`; the connection of a longer one is closed.
Result<Bytes> read_bounded_body(HttpReply& reply, std::string_view path, std::uint64_t bound) {
    std::string too_long = "the reply to ";
    too_long += path;
    too_long += " is longer than " + std::to_string(bound) + " bytes";
    return reply.read_body(bound, std::move(too_long));
}

// GET base_url + path with the bearer header, the reply rule, then the whole body within `bound`.
Result<Bytes> get_body(const BackendClient& client, std::string_view path, std::uint64_t bound) {
    const auto request = small_call(client, client.authorize_request(HttpRequest::get(client.url(path))));
    CV_TRY_ASSIGN(HttpReply reply, send_checked(client, request));
    return read_bounded_body(reply, path, bound);
}

// get_body, read as T (a record or a list of records).
template <class T>
Result<T> get_json(const BackendClient& client, std::string_view path, std::uint64_t bound) {
    CV_TRY_ASSIGN(Bytes body, get_body(client, path, bound));
    return decode_body<T>(body);
}

// POST without the bearer header; the token is replaced only once the reply has decoded.
Result<AuthResponse> post_auth(BackendClient& client, std::string_view path, const AuthRequest& request) {
    auto http_request = small_call(client, HttpRequest::post(client.url(path)));
    http_request.json_body(json::to_text(request));
    CV_TRY_ASSIGN(HttpReply reply, send_checked(client, http_request));
    CV_TRY_ASSIGN(Bytes body, read_bounded_body(reply, path, record_reply_bound));
    CV_TRY_ASSIGN(AuthResponse response, decode_body<AuthResponse>(body));
    client.set_token(response.token);
    return response;
}

// A bearer POST whose successful reply is dropped unread.
Result<void> post_report(const BackendClient& client, std::string_view path, std::string body) {
    auto request = small_call(client, client.authorize_request(HttpRequest::post(client.url(path))));
    request.json_body(std::move(body));
    CV_TRY(send_checked(client, request));
    return {};
}

// The body goes as soon as it is decoded, before the manifest text in it is parsed.
Result<SignedManifest> read_signed_manifest(HttpReply& reply, std::string_view path) {
    CV_TRY_ASSIGN(const Bytes body, read_bounded_body(reply, path, manifest_reply_bound));
    return decode_body<SignedManifest>(body);
}

}  // namespace

Result<Status> fetch_status(const BackendClient& client) {
    return get_json<Status>(client, "/api/v1/status", record_reply_bound);
}

Result<std::vector<NewsItem>> fetch_news(const BackendClient& client) {
    return get_json<std::vector<NewsItem>>(client, "/api/v1/news", list_reply_bound);
}

Result<std::vector<ManifestSummary>> fetch_history(const BackendClient& client, std::string_view game_id) {
    return get_json<std::vector<ManifestSummary>>(client, game_path(game_id, "/history"), list_reply_bound);
}

Result<std::optional<Manifest>> fetch_manifest(const BackendClient& client, std::string_view game_id,
                                               std::stop_token stop) {
    const std::string path = game_path(game_id, "/manifest");
    const auto request = client.authorize_request(HttpRequest::get(client.url(path)));
    CV_TRY_ASSIGN(HttpReply reply, client.http().send(request, std::move(stop)));
    if (reply.status() == 404) return std::optional<Manifest>();
    CV_TRY_ASSIGN(reply, check_response(std::move(reply)));
    CV_TRY_ASSIGN(const SignedManifest signed_manifest, read_signed_manifest(reply, path));
    CV_TRY_ASSIGN(Manifest manifest, verify_signed_manifest(signed_manifest, client.manifest_pubkey()));
    return std::optional<Manifest>(std::move(manifest));
}

Result<Me> fetch_me(const BackendClient& client) { return get_json<Me>(client, "/api/v1/me", record_reply_bound); }

Result<AuthResponse> request_login(BackendClient& client, std::string_view username, std::string_view password) {
    return post_auth(client, login_path, AuthRequest{std::string(username), std::string(password), std::nullopt});
}

Result<AuthResponse> request_signup(BackendClient& client, std::string_view username, std::string_view password,
                                    std::string_view invite) {
    return post_auth(client, "/api/v1/auth/signup",
                     AuthRequest{std::string(username), std::string(password), std::string(invite)});
}

void request_logout(const BackendClient& client) {
    (void)client.http().send(
        small_call(client, client.authorize_request(HttpRequest::post(client.url("/api/v1/auth/logout")))));
}

Result<void> report_seen(const BackendClient& client, const SeenRequest& request) {
    return post_report(client, "/api/v1/me/seen", json::to_text(request));
}

Result<void> report_event(const BackendClient& client, const EventRequest& request) {
    return post_report(client, "/api/v1/me/event", json::to_text(request));
}

Result<TicketResponse> request_ticket(const BackendClient& client) {
    constexpr std::string_view path = "/api/v1/ticket";
    const auto request = small_call(client, client.authorize_request(HttpRequest::post(client.url(path))));
    CV_TRY_ASSIGN(HttpReply reply, send_checked(client, request));
    CV_TRY_ASSIGN(Bytes body, read_bounded_body(reply, path, record_reply_bound));
    return decode_body<TicketResponse>(body);
}

}  // namespace corvanite::backend
