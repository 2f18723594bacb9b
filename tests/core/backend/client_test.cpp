// The backend client against the fixture backend on loopback: transport errors, the reply rule,
// headers, the read limit, and sharing one client between threads.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "corvanite/backend/api.hpp"
#include "corvanite/backend/client.hpp"
#include "corvanite/backend/reply_rule.hpp"
#include "corvanite/fixture/fixture_backend.hpp"

namespace corvanite::backend {
namespace {

using fixture::Fault;
using fixture::FixtureBackend;
using namespace std::chrono_literals;

const std::string blob_hash(64, 'a');
const std::string blob_path = "/blobs/" + blob_hash;

std::shared_ptr<BackendClient> client_for(const std::string& base_url, ClientLimits limits = {}) {
    // EXPECT_TRUE is used because gtest's ASSERT macros work only in functions that return void.
    auto client = new_backend_client(base_url, "key", limits);
    EXPECT_TRUE(client.ok());
    return std::move(client).value();
}

// A loopback port where nothing listens.
int closed_port() {
    // Binding port 0 lets the kernel pick a free loopback port. Reading the port back and closing
    // the socket leaves a port that nothing listens on at that moment.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Accepts connections, keeps the raw bytes of the first request and closes without answering.
class HangUpServer {
public:
    HangUpServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 8);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Each connection gets one recv of up to 4096 bytes and is then closed. Only the first
        // non-empty read across all connections is kept, and the loop ends once accept fails.
        thread_ = std::thread([this] {
            while (true) {
                int conn = ::accept(fd_, nullptr, nullptr);
                if (conn < 0) return;
                char buf[4096];
                auto n = ::recv(conn, buf, sizeof buf, 0);
                {
                    std::lock_guard lock(mutex_);
                    if (first_request_.empty() && n > 0) first_request_.assign(buf, static_cast<std::size_t>(n));
                }
                ::close(conn);
            }
        });
    }
    ~HangUpServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string first_request() const {
        std::lock_guard lock(mutex_);
        return first_request_;
    }

private:
    mutable std::mutex mutex_;
    std::string first_request_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// One transport failure: the client's base URL, extra faults, the expected outer text, the
// expected cause, and whether the fixture logs any request.
struct TransportCase {
    const char* name;
    std::function<std::string(FixtureBackend&)> base;  // the client's base URL
    std::function<void(FixtureBackend&)> arrange;
    // An outer text that ends in "(" is matched only as a prefix.
    std::string outer;  // {url} stands for the base URL given
    std::string cause;  // empty: not checked
    bool reaches_server;
};

std::string expand(std::string text, const std::string& url) {
    // Replaces only the first {url}; 5 is the length of "{url}".
    auto at = text.find("{url}");
    if (at != std::string::npos) text.replace(at, 5, url);
    return text;
}

TEST(BackendClientTransport, FailuresHaveTheClientsOwnMessages) {
    HangUpServer hang_up;
    const int nobody = closed_port();
    auto same = [](FixtureBackend& b) { return b.url(); };
    auto none = [](FixtureBackend&) {};
    // The cases run from failures while building the request, through failures to connect or get a
    // head, to redirect errors and body failures.
    const TransportCase cases[] = {
        {"empty base", [](FixtureBackend&) { return std::string("/"); }, none, "builder error", "", false},
        {"no scheme", [](FixtureBackend& b) { return b.url().substr(7); }, none, "builder error", "", false},
        {"ftp scheme", [](FixtureBackend& b) { return "ftp" + b.url().substr(4); }, none,
         "builder error for url ({url}" + blob_path + ")", "", false},
        {"nothing listens", [nobody](FixtureBackend&) { return "http://127.0.0.1:" + std::to_string(nobody); }, none,
         "error sending request for url ({url}" + blob_path + ")", "", false},
        {"hang-up before the head", [&hang_up](FixtureBackend&) { return hang_up.url(); }, none,
         "error sending request for url ({url}" + blob_path + ")", "", false},
        {"slow head", same, [](FixtureBackend& b) { b.add_fault(Fault::delay_head("/blobs/*", 1500ms)); },
         "error sending request for url ({url}" + blob_path + ")", "operation timed out", true},
        {"redirect loop", [](FixtureBackend& b) { return b.url() + "/redirect-loop"; }, none,
         "error following redirect for url ({url}" + blob_path + ")", "", true},
        {"eleven redirects", [](FixtureBackend& b) { return b.url() + "/redirect/11"; }, none,
         "error following redirect for url (", "", true},
        {"stalled body", same,
         [](FixtureBackend& b) {
             b.add_fault(Fault::fixed_status("/blobs/*", 200, "0123456789"));
             b.add_fault(Fault::slow_body("/blobs/*", 1));
         },
         "request or response body error", "operation timed out", true},
        {"truncated body", same,
         [](FixtureBackend& b) {
             b.add_fault(Fault::fixed_status("/blobs/*", 200, "0123456789"));
             b.add_fault(Fault::truncate_body("/blobs/*", 3));
         },
         "request or response body error", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureBackend backend;
        c.arrange(backend);
        std::string base = c.base(backend);
        // 400 ms is the read limit and 6000 ms the longer limit, so every failure below must end
        // long before 6 s.
        auto client = client_for(base, ClientLimits{6000ms, 400ms});
        auto t0 = std::chrono::steady_clock::now();
        auto result = client->fetch_chunk(blob_hash);
        ASSERT_FALSE(result.ok());
        // The 5 s bound shows that the read limit, not the 6000 ms one, ended the slow cases.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
        const std::string& text = result.error().text();
        std::string outer = expand(c.outer, base);
        // The eleven-redirect case fixes only the start of the text, because its final URL is not
        // spelled out.
        if (outer.back() == '(') {
            EXPECT_EQ(text.rfind(outer, 0), 0u) << text;
        } else {
            EXPECT_EQ(text, outer);
        }
        auto cause = result.error().cause();
        ASSERT_TRUE(cause.has_value()) << "a transport error carries its cause";
        if (!c.cause.empty()) {
            EXPECT_EQ(cause->text(), c.cause);
        }
        EXPECT_FALSE(result.error().is_unauthorized());
        // Only the fixture's own log is checked, so cases aimed at the hang-up server or another
        // port, or refused while building the request, log nothing.
        EXPECT_EQ(!backend.requests().empty(), c.reaches_server);
    }
}

TEST(BackendClientTransport, TenRedirectsAreFollowedAndTheFinalUrlIsKept) {
    FixtureBackend backend;
    auto client = client_for(backend.url());
    // Ten redirects are within the client's limit, while eleven fail in the test above.
    auto reply = client->http().send(HttpRequest::get(backend.url() + "/redirect/10/api/v1/status"));
    ASSERT_TRUE(reply.ok()) << reply.error().chain_text();
    EXPECT_EQ(reply->status(), 200);
    EXPECT_EQ(reply->final_url(), backend.url() + "/api/v1/status");
    // Eleven requests: ten redirect hops and the final one.
    EXPECT_EQ(backend.requests().size(), 11u);
}

// A call held to a total limit (a small one) starts its read limit over with every piece of body
// data, however small; those without one (the manifest, blobs) are the hostile server's tests.
TEST(BackendClientTransport, ReadLimitStartsOverWithEveryPieceUnderATotalLimit) {
    FixtureBackend backend;
    // 36 bytes of JSON plus 12 spaces make 48 bytes. At two bytes per 50 ms that is 24 pieces over
    // 1.2 s, three times the 400 ms read limit, though each gap is only 50 ms.
    const std::string body = R"({"online":true,"message":"trickled"})" + std::string(12, ' ');
    backend.add_fault(Fault::fixed_status("/api/v1/status", 200, body));
    backend.add_fault(Fault::slow_body("/api/v1/status", 40));  // two bytes every 50 ms: 1.2 s in all
    auto client = client_for(backend.url(), ClientLimits{6000ms, 400ms});
    auto t0 = std::chrono::steady_clock::now();
    auto status = fetch_status(*client);
    ASSERT_TRUE(status.ok()) << status.error().chain_text();
    EXPECT_EQ(status->message, "trickled");
    // More than two read limits pass, yet the call must succeed.
    EXPECT_GT(std::chrono::steady_clock::now() - t0, 800ms) << "the body took longer than one read limit";
}

// The body buffer is sized from the announced length, up to a cap; every byte value and a body
// longer than the cap must still arrive whole when the caller sets no bound.
TEST(BackendClientTransport, BodiesArriveWholeWhateverTheirLength) {
    // Empty, one byte, a middle length and 8 MiB plus one byte.
    for (const std::size_t length :
         {std::size_t{0}, std::size_t{1}, std::size_t{300000}, std::size_t{8 * 1024 * 1024 + 1}}) {
        std::string body(length, '\0');
        // Every byte value occurs, zero included; for example, i=0 gives 0, i=1 gives 131 and i=2
        // gives 262 & 0xff = 6.
        for (std::size_t i = 0; i < length; ++i) body[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
        FixtureBackend backend;
        backend.add_fault(Fault::fixed_status("/blobs/*", 200, body));
        // FetchBounds{} sets no bound on the fetch.
        auto result = client_for(backend.url())->fetch_chunk_within(blob_hash, FetchBounds{});
        ASSERT_TRUE(result.ok()) << result.error().chain_text();
        // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing megabytes; the
        // message shows only the lengths.
        EXPECT_TRUE(as_text(*result) == body) << "length " << length << ", got " << result->size();
    }
}

TEST(BackendClientTransport, ReadLimitCoversTheWaitForTheHead) {
    FixtureBackend backend;
    backend.add_fault(Fault::fixed_status("/blobs/*", 200, "ok"));
    // The 200 ms head delay stays under the 600 ms read limit, so the fetch succeeds.
    backend.add_fault(Fault::delay_head("/blobs/*", 200ms));
    auto client = client_for(backend.url(), ClientLimits{6000ms, 600ms});
    auto result = client->fetch_chunk(blob_hash);
    ASSERT_TRUE(result.ok()) << result.error().chain_text();
    EXPECT_EQ(as_text(*result), "ok");
}

TEST(BackendClientHeaders, UserAgentAndBearerAsSent) {
    FixtureBackend backend;
    auto client = client_for(backend.url());
    struct Case {
        std::optional<std::string> token;
        std::optional<std::string> sent;
    };
    // No token means no header, and an empty token is logged as "Bearer". A tab and bytes that are
    // not valid UTF-8 pass through unchanged.
    const Case cases[] = {
        {std::nullopt, std::nullopt}, {"", "Bearer"},  // the server drops the trailing blank; on the wire below
        {"abc", "Bearer abc"},        {"a\tb", "Bearer a\tb"}, {"caf\xC3\xA9\x80", "Bearer caf\xC3\xA9\x80"},
    };
    for (const auto& c : cases) {
        backend.clear_requests();
        client->set_token(c.token);
        EXPECT_EQ(client->has_token(), c.token.has_value());
        (void)client->fetch_chunk(blob_hash);
        auto log = backend.requests_to("/blobs/*");
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].header("Authorization"), c.sent);
        EXPECT_EQ(log[0].header("User-Agent"), "CorvaniteLauncher/0.1.0");
    }
}

TEST(BackendClientHeaders, EmptyTokenSendsBearerAndABlank) {
    // The hang-up server keeps the raw bytes, so the blank after "Bearer" is still visible here.
    HangUpServer server;
    auto client = client_for(server.url());
    client->set_token(std::string());
    (void)client->fetch_chunk(blob_hash);
    EXPECT_NE(server.first_request().find("\r\nAuthorization: Bearer \r\n"), std::string::npos)
        << server.first_request();
}

TEST(BackendClientHeaders, TokenThatIsNoHeaderValueSendsNothing) {
    FixtureBackend backend;
    auto client = client_for(backend.url());
    // A line feed, carriage return, NUL or DEL cannot go in a header value, so the request fails
    // as a builder error, nothing reaches the server, and the token stays set.
    for (const std::string& token :
         {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3), std::string("a\x7f")}) {
        client->set_token(token);
        auto result = client->fetch_chunk(blob_hash);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().text(), "builder error");
        EXPECT_TRUE(client->has_token()) << "the token stays held";
    }
    EXPECT_TRUE(backend.requests().empty());
}

TEST(BackendClientConcurrency, SixteenThreadsShareConnections) {
    FixtureBackend backend;
    backend.add_fault(Fault::fixed_status("/blobs/*", 200, "chunk bytes"));
    auto client = client_for(backend.url());
    // 16 threads times 25 rounds make 400 requests; at most 16 distinct client ports means
    // connections were reused, not opened one per request.
    constexpr int threads = 16, rounds = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                auto result = client->fetch_chunk(blob_hash);
                if (!result || as_text(*result) != "chunk bytes") ++failures;
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(failures.load(), 0);
    auto log = backend.requests_to("/blobs/*");
    ASSERT_EQ(log.size(), static_cast<std::size_t>(threads * rounds));
    std::set<int> connections;
    for (const auto& entry : log) connections.insert(entry.remote_port);
    EXPECT_LE(connections.size(), static_cast<std::size_t>(threads));
    // A nonzero port shows the fixture records remote ports, so the set above counts real
    // connections.
    EXPECT_NE(log.front().remote_port, 0);
}

TEST(BackendClientConcurrency, RequestsRacingSetTokenCarryOneWholeToken) {
    FixtureBackend backend;
    auto client = client_for(backend.url());
    client->set_token("first-token");
    std::atomic<bool> stop{false};
    // The writer cycles through none, first-token and second-token until all readers finish.
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            client->set_token(i % 3 == 0 ? std::nullopt
                                         : std::optional<std::string>(i % 3 == 1 ? "first-token" : "second-token"));
        }
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) (void)client->fetch_chunk(blob_hash);
        });
    }
    for (auto& r : readers) r.join();
    stop = true;
    writer.join();
    auto log = backend.requests_to("/blobs/*");
    // 4 readers times 50 fetches.
    ASSERT_EQ(log.size(), 200u);
    for (const auto& entry : log) {
        auto sent = entry.header("Authorization");
        // A request sent while the token was none has no header; any header present must be one
        // whole token.
        if (sent) {
            EXPECT_TRUE(*sent == "Bearer first-token" || *sent == "Bearer second-token") << *sent;
        }
    }
}

// Status and body of a reply -> the reply rule's outcome. "" with unauthorized: Unauthorized.
struct ReplyCase {
    const char* name;
    std::string path;  // requested below the base URL
    int status;
    std::string body;
    std::string message;
    bool unauthorized = false;
};

TEST(ReplyRule, StatusAndBodyGiveTheMessage) {
    // Only a 401 whose final path is exactly /api/v1/auth/login reads the body's error; a trailing
    // slash or a different case makes it unauthorized. Other failures use a top-level string
    // error, the last one when the key repeats, even if empty. Otherwise they give "the server
    // answered" with the code and reason. Bytes that are not UTF-8 become U+FFFD, surrounding
    // white space is allowed, and trailing junk is not.
    const ReplyCase cases[] = {
        {"login 401 with error", "/api/v1/auth/login", 401, R"({"error":"Wrong username or password."})",
         "Wrong username or password."},
        {"login 401 without body", "/api/v1/auth/login", 401, "", "the server answered 401 Unauthorized"},
        {"other 401 with error", "/api/v1/me", 401, R"({"error":"Wrong username or password."})", "", true},
        {"login path with slash", "/api/v1/auth/login/", 401, R"({"error":"x"})", "", true},
        {"login path other case", "/api/v1/Auth/login", 401, R"({"error":"x"})", "", true},
        {"blob 401", blob_path, 401, "", "", true},
        {"error not a string", "/x", 403, R"({"error":42})", "the server answered 403 Forbidden"},
        {"html body", "/x", 500, "<html><body>oops</body></html>", "the server answered 500 Internal Server Error"},
        {"empty error text", "/x", 409, R"({"error":""})", ""},
        {"304", "/x", 304, "", "the server answered 304 Not Modified"},
        {"error twice", "/x", 400, R"({"error":"first","error":"second"})", "second"},
        {"last error not a string", "/x", 400, R"({"error":"first","error":null})",
         "the server answered 400 Bad Request"},
        {"blob 404 with error", blob_path, 404, R"({"error":"Blob not found."})", "Blob not found."},
        {"unknown code", "/x", 520, "", "the server answered 520 <unknown status code>"},
        {"teapot", "/x", 418, "[1,2]", "the server answered 418 I'm a teapot"},
        {"json then junk", "/x", 502, R"({"error":"x"} junk)", "the server answered 502 Bad Gateway"},
        {"json with whitespace", "/x", 503, " \n{\"error\":\"down\"}\n ", "down"},
        {"non-utf8 error text", "/x", 400, "{\"error\":\"bad \xFF byte\"}", "bad \xEF\xBF\xBD byte"},
        {"not an object", "/x", 422, R"("error")", "the server answered 422 Unprocessable Entity"},
        {"nested error only", "/x", 410, R"({"detail":{"error":"x"}})", "the server answered 410 Gone"},
    };
    FixtureBackend backend;
    auto client = client_for(backend.url());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend.clear_faults();
        backend.add_fault(Fault::fixed_status(c.path, c.status, c.body));
        // send alone applies no rule; check_response turns the reply into success or an error.
        auto reply = client->http().send(HttpRequest::get(client->url(c.path)));
        ASSERT_TRUE(reply.ok()) << reply.error().chain_text();
        auto checked = check_response(std::move(reply).value());
        ASSERT_FALSE(checked.ok());
        EXPECT_EQ(checked.error().is_unauthorized(), c.unauthorized);
        if (!c.unauthorized) {
            EXPECT_EQ(checked.error().text(), c.message);
            // Reply-rule errors carry no cause, unlike transport and decode errors.
            EXPECT_FALSE(checked.error().cause().has_value());
        }
    }
}

TEST(ReplyRule, SuccessPassesWithItsBodyUnread) {
    FixtureBackend backend;
    // A 30 s read limit, so a check that read the slow body would take far longer than the 5 s
    // bound below.
    auto client = client_for(backend.url(), ClientLimits{6000ms, 30000ms});
    // 200 and 299 are the ends of the success range, and 204 has an empty body.
    for (int status : {200, 204, 299}) {
        backend.clear_faults();
        backend.add_fault(Fault::fixed_status("/x", status, status == 204 ? "" : "body"));
        auto reply = client->http().send(HttpRequest::get(client->url("/x")));
        ASSERT_TRUE(reply.ok());
        auto checked = check_response(std::move(reply).value());
        ASSERT_TRUE(checked.ok()) << status;
        EXPECT_EQ(checked->status(), status);
    }
    // A body that would take a minute is not waited for.
    backend.clear_faults();
    backend.add_fault(Fault::fixed_status("/x", 200, std::string(60, 'x')));
    backend.add_fault(Fault::slow_body("/x", 1));
    auto t0 = std::chrono::steady_clock::now();
    {
        auto reply = client->http().send(HttpRequest::get(client->url("/x")));
        ASSERT_TRUE(reply.ok());
        ASSERT_TRUE(check_response(std::move(reply).value()).ok());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST(ReplyRule, LoginPathIsTheFinalUrlsAfterRedirects) {
    FixtureBackend backend;
    backend.add_fault(Fault::fixed_status("/api/v1/auth/login", 401, R"({"error":"Wrong username or password."})"));
    backend.add_fault(Fault::fixed_status("/elsewhere", 401, R"({"error":"x"})"));
    auto client = client_for(backend.url());
    // Two redirects end at the login path, so the body's error is read; the single redirect to
    // /elsewhere ends as unauthorized.
    auto via = client->http().send(HttpRequest::post(client->url("/redirect/2/api/v1/auth/login")));
    ASSERT_TRUE(via.ok());
    auto checked = check_response(std::move(via).value());
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().text(), "Wrong username or password.");
    auto away = client->http().send(HttpRequest::post(client->url("/redirect/1/elsewhere")));
    ASSERT_TRUE(away.ok());
    EXPECT_TRUE(check_response(std::move(away).value()).error().is_unauthorized());
}

TEST(BackendClient, BaseUrlIsTrimmedAndKeyKeptVerbatim) {
    // Every trailing slash is trimmed from the base URL, while the key keeps its leading space and
    // line feed.
    auto client = new_backend_client("http://127.0.0.1:1/game///", " KEY\n");
    ASSERT_TRUE(client.ok());
    EXPECT_EQ((*client)->base_url(), "http://127.0.0.1:1/game");
    EXPECT_EQ((*client)->manifest_pubkey(), " KEY\n");
    EXPECT_EQ((*client)->url("/api/v1/status"), "http://127.0.0.1:1/game/api/v1/status");
    EXPECT_FALSE((*client)->has_token());
}

}  // namespace
}  // namespace corvanite::backend
