#pragma once
// The program's one HTTP client, under the backend client and the self-update facility:
// requests, replies whose body is read on demand (whole or piece by piece), and one connection
// pool shared by every thread that sends through the same client.

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvanite/bytes.hpp"
#include "corvanite/result.hpp"

namespace corvanite::backend {

using Millis = std::chrono::milliseconds;

struct HttpSettings {
    std::optional<std::string> user_agent;  // none: no User-Agent header at all
    std::optional<Millis> connect_limit;    // establishing a connection
    // From the start of a request until its reply head, then again for each piece of body data;
    // for a request without a total limit, only once at least 1 KiB has come since the wait
    // started, so that a trickle of bytes fails as timed out instead of lasting for ever.
    std::optional<Millis> read_limit;
    std::optional<Millis> total_limit;  // the whole request, body included
};

// A request under construction. Building never fails; a request that cannot be built carries
// its error and fails when it is sent, before anything reaches the network.
class HttpRequest {
public:
    static HttpRequest get(std::string url);
    static HttpRequest post(std::string url);

    // Adds a header; a value with a control byte (below 0x20 but tab, or 0x7F) fails the request.
    HttpRequest& header(std::string name, std::string_view value);
    // Attaches a body sent with Content-Type "application/json".
    HttpRequest& json_body(std::string body);
    // Limits the whole request, body included, in place of the client's total limit.
    HttpRequest& total_limit(Millis limit);
    // Refuses plain HTTP for this request and every redirect it follows.
    HttpRequest& https_only();

    const std::string& method() const { return method_; }
    const std::string& url() const { return url_; }
    const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
    const std::optional<std::string>& body() const { return body_; }
    const std::optional<Error>& failure() const { return failure_; }
    const std::optional<Millis>& total_limit() const { return total_limit_; }
    bool is_https_only() const { return https_only_; }

private:
    HttpRequest(std::string method, std::string url) : method_(std::move(method)), url_(std::move(url)) {}
    std::string method_;
    std::string url_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::optional<std::string> body_;
    std::optional<Error> failure_;
    std::optional<Millis> total_limit_;
    bool https_only_ = false;
};

// Takes each piece of a body as it arrives; an error ends the transfer.
using BodySink = std::function<Result<void>(ByteView piece)>;

class Transfer;

// A reply whose head has arrived. The body is read only when asked for; a reply dropped
// unread closes its connection instead of waiting for the rest of the body.
class HttpReply {
public:
    explicit HttpReply(std::unique_ptr<Transfer> transfer);
    HttpReply(HttpReply&&) noexcept;
    HttpReply& operator=(HttpReply&&) noexcept;
    ~HttpReply();

    long status() const { return status_; }
    // The URL that finally answered, after redirects.
    const std::string& final_url() const { return final_url_; }
    // The body's length as the reply head announced it; only the server's word.
    const std::optional<std::uint64_t>& announced_length() const { return announced_length_; }
    // Reads the rest of the body; call at most once. Room for an announced length is taken at
    // once (up to `max_bytes`); without one it grows with what has arrived. A body longer than
    // `max_bytes` fails as soon as it is seen to be (its announced length already may show it),
    // and its connection is closed. The error is "request or response body error" over "the body is longer than
    // {max_bytes} bytes", or the plain message `too_long` when one is given.
    Result<Bytes> read_body(std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max(),
                            std::optional<std::string> too_long = std::nullopt);
    // Reads the rest of the body, handing each piece to `sink` as it arrives and keeping none;
    // call at most once, instead of read_body. An error of `sink` closes the connection and is
    // returned as it is; the transfer's own failures are read_body's.
    Result<void> read_body_into(const BodySink& sink);

private:
    long status_ = 0;
    std::string final_url_;
    std::optional<std::uint64_t> announced_length_;
    std::unique_ptr<Transfer> transfer_;
};

class ConnectionPool;

// Safe to share between threads; copies share one connection pool.
class HttpClient {
public:
    static Result<HttpClient> create(HttpSettings settings);
    // Sends the request and waits for the reply head (redirects are followed, at most 10).
    // Once `stop` is requested the transfer ends at once with Error::cancelled(), whether it
    // waits for the head or, later, for the body; its connection is closed.
    Result<HttpReply> send(const HttpRequest& request, std::stop_token stop = {}) const;
    const HttpSettings& settings() const { return settings_; }

private:
    HttpClient(HttpSettings settings, std::shared_ptr<ConnectionPool> pool);
    HttpSettings settings_;
    std::shared_ptr<ConnectionPool> pool_;
};

// The path of a URL as the URL parser gives it (no query), or the empty text when it does not parse.
std::string url_path(std::string_view url);

// `text` as an absolute URL of any scheme, written back by the URL parser, which leaves it
// unencoded (a blank is refused); the error is the parser's message.
Result<std::string> parse_url_text(std::string_view text);

}  // namespace corvanite::backend
