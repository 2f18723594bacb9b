// The self-update facility's own HTTP use against hostile or odd servers on loopback: endless
// and oversized bodies stay bounded, plain HTTP only where allowed, redirects followed, and
// the endpoint's placeholders filled in plain and percent-encoded.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "corvanite/config/shell_config.hpp"
#include "corvanite/self_update/update_http.hpp"
#include "corvanite/self_update/updater.hpp"

namespace {

using namespace std::chrono_literals;
using namespace corvanite;
using namespace corvanite::self_update;

// A loopback server with a few misbehaving routes.
class HostileServer {
public:
    // Routes are registered before the port is bound and the listening thread starts.
    HostileServer() {
        // Sends data for as long as the client reads, with no length announced.
        server_.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
            // A chunked response announces no length, which is why the client callback sees no
            // total. The provider keeps writing 64 KiB blocks and stops once sink.write returns
            // false.
            res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
                const std::string block(64 * 1024, 'e');
                // sent_ is atomic because the server thread adds to it while the test thread may
                // read it.
                sent_ += block.size();
                return sink.write(block.data(), block.size());
            });
        });
        // Announces far more than it would ever be allowed to send.
        server_.Get("/huge", [this](const httplib::Request&, httplib::Response& res) {
            // 1 << 40 is 1099511627776, the exact figure expected in the refusal text of the /huge
            // download.
            res.set_content_provider(std::size_t{1} << 40, "application/octet-stream",
                                     [this](size_t, size_t, httplib::DataSink& sink) {
                                         const std::string block(64 * 1024, 'h');
                                         sent_ += block.size();
                                         return sink.write(block.data(), block.size());
                                     });
        });
        server_.Get("/small", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("0123456789", "application/octet-stream");
        });
        server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            // Only the 10-byte body of /small may reach the client; the 5000 bytes here must be
            // skipped.
            res.set_content(std::string(5000, 'r'), "text/plain");  // a body the client must not take
            res.status = 302;
            res.set_header("Location", "/small");
        });
        // Binds a free port on loopback and keeps it for url().
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // A stop before the loop runs would be lost, and the join would wait for ever.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }
    ~HostileServer() {
        // stop ends listen_after_bind, and only then can join return.
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::uint64_t sent() const { return sent_; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<std::uint64_t> sent_{0};
};

// The default limit 1 << 20 is 1048576 bytes, the figure in the refusal texts. Plain HTTP is
// allowed here, since every route is served over http.
UpdateHttpRequest get(std::string url, std::uint64_t max_body = 1 << 20) {
    return UpdateHttpRequest{std::move(url), "application/octet-stream", 10s, true, max_body, "test"};
}

TEST(UpdateHttp, BodiesBeyondTheBoundAreRefusedWithoutHoldingThem) {
    HostileServer server;
    std::uint64_t seen = 0;
    // The callback receives each chunk with the announced total, which must stay empty for a
    // chunked body.
    const auto endless = update_http_get(get(server.url("/endless")), [&](ByteView chunk, auto total) {
        seen += chunk.size();
        EXPECT_EQ(total, std::nullopt);
    });
    ASSERT_FALSE(endless.ok());
    EXPECT_EQ(endless.error().text(), "the download is larger than the limit of 1048576 bytes");
    // The download stops at the limit, so at most 1 MiB is ever passed on.
    EXPECT_LE(seen, 1u << 20);

    // The announced length alone refuses the download, before any body is taken.
    seen = 0;
    const auto huge = update_http_get(get(server.url("/huge")), [&](ByteView chunk, auto) { seen += chunk.size(); });
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error().text(), "the download announces 1099511627776 bytes, more than the limit of 1048576");
    // Zero bytes delivered: the announced length alone refuses the download, before any body is
    // read.
    EXPECT_EQ(seen, 0u);
}

TEST(UpdateHttp, RedirectsAreFollowedAndOnlyTheFinalBodyCounts) {
    HostileServer server;
    std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> chunks;
    // /moved answers 302 with a Location of /small.
    const auto reply = update_http_get(get(server.url("/moved")),
                                       [&](ByteView chunk, auto total) { chunks.emplace_back(chunk.size(), total); });
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(std::string(as_text(reply->body)), "0123456789");
    ASSERT_EQ(chunks.size(), 1u);
    // Exactly one chunk of 10 bytes, announced as 10 in total: the redirect's own body never
    // reaches the callback.
    EXPECT_EQ(chunks[0], (std::pair<std::size_t, std::optional<std::uint64_t>>(10, 10)));
}

TEST(UpdateHttp, PlainHttpOnlyWhenAllowed) {
    HostileServer server;
    auto request = get(server.url("/small"));
    // With plain HTTP disallowed, an http URL is refused before any connection.
    request.allow_plain_http = false;
    const auto refused = update_http_get(request);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "plain HTTP is not allowed for update requests (" + server.url("/small") + ")");
    // A file URL is refused by its scheme even though plain HTTP is allowed.
    request.url = "file:///etc/passwd";
    request.allow_plain_http = true;
    EXPECT_EQ(update_http_get(request).error().text(),
              "the URL scheme is not allowed for update requests (file:///etc/passwd)");

    context::UpdaterSettings settings = config::updater_settings();
    // With the insecure transport setting off, build accepts HTTPS endpoints only.
    settings.dangerous_insecure_transport_protocol = false;
    const auto updater = Updater::build(settings, "0.2.4", {server.url("/{{target}}")}, 20s);
    ASSERT_FALSE(updater.ok());
    EXPECT_EQ(updater.error().text(), "the update endpoint must use HTTPS: " + server.url("/{{target}}"));
    // Build judges only the scheme; nothing has to listen on port 1 for it to succeed.
    EXPECT_TRUE(Updater::build(settings, "0.2.4", {"https://127.0.0.1:1/{{target}}"}, 20s).ok());
}

// An endpoint of another scheme is refused with the schemes the configuration admits.
TEST(Updater, BuildNamesTheSchemesAnEndpointMayUse) {
    struct Case {
        bool plain_http;
        std::string endpoint;
        std::string refusal;  // empty: built
    };
    // The refusal names HTTPS or HTTP when plain HTTP is allowed, and HTTPS alone otherwise.
    const Case cases[] = {
        {true, "ftp://127.0.0.1/u", "the update endpoint must use HTTPS or HTTP: ftp://127.0.0.1/u"},
        {true, "file:///etc/passwd", "the update endpoint must use HTTPS or HTTP: file:///etc/passwd"},
        {true, "http://127.0.0.1/u", ""},
        {true, "https://127.0.0.1/u", ""},
        {false, "ftp://127.0.0.1/u", "the update endpoint must use HTTPS: ftp://127.0.0.1/u"},
        {false, "http://127.0.0.1/u", "the update endpoint must use HTTPS: http://127.0.0.1/u"},
        {false, "https://127.0.0.1/u", ""},
    };
    for (const Case& c : cases) {
        context::UpdaterSettings settings = config::updater_settings();
        settings.dangerous_insecure_transport_protocol = c.plain_http;
        const auto updater = Updater::build(settings, "0.2.4", {c.endpoint}, 20s);
        if (c.refusal.empty()) {
            EXPECT_TRUE(updater.ok()) << c.endpoint << ": " << updater.error().text();
        } else {
            ASSERT_FALSE(updater.ok()) << c.endpoint;
            EXPECT_EQ(updater.error().text(), c.refusal);
        }
    }
}

TEST(Updater, FillsPlaceholdersPlainAndPercentEncoded) {
    // An empty endpoint list still builds, and fill_placeholders works on any text passed in.
    const auto updater = Updater::build(config::updater_settings(), "0.2.4", {}, 20s);
    ASSERT_TRUE(updater.ok()) << updater.error().text();
    // Placeholders with percent-encoded braces are filled whatever the case of the hex digits, and
    // a repeated placeholder is filled each time. Upper-case names, single braces and unknown
    // names stay as written.
    const std::pair<const char*, const char*> cases[] = {
        {"http://h/u/{{target}}/{{arch}}/{{current_version}}", "http://h/u/linux/x86_64/0.2.4"},
        {"http://h/u/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d/%7B%7bcurrent_version%7d%7D", "http://h/u/linux/x86_64/0.2.4"},
        {"http://h/u?t={{target}}&t2={{target}}", "http://h/u?t=linux&t2=linux"},
        {"http://h/{{TARGET}}/{target}/{{unknown}}", "http://h/{{TARGET}}/{target}/{{unknown}}"},
    };
    for (const auto& [endpoint, filled] : cases) EXPECT_EQ(updater->fill_placeholders(endpoint), filled);
}

TEST(Updater, BuildRefusesAMissingOrMalformedKeyAndVersion) {
    context::UpdaterSettings settings = config::updater_settings();
    struct Case {
        std::string pubkey;
        std::string version;
        std::string refusal;
    };
    // The Case array is built before the loop changes settings.pubkey, so the last case still
    // holds the valid key. The third key is valid Base64 yet, as its refusal shows, holds only one
    // line.
    const Case cases[] = {
        {"", "0.2.4", "the updater has no public key"},
        {"not*base64", "0.2.4", "the updater's public key is not valid Base64"},
        {"dW50cnVzdGVkIGNvbW1lbnQ6IHgK", "0.2.4", "the minisign public key is malformed: expected 2 lines, found 1"},
        {settings.pubkey, "0.2", "invalid semantic version `0.2`"},
    };
    for (const Case& c : cases) {
        // The same settings object is reused, and each case overwrites only its public key.
        settings.pubkey = c.pubkey;
        const auto updater = Updater::build(settings, c.version, {}, 20s);
        ASSERT_FALSE(updater.ok()) << c.refusal;
        EXPECT_TRUE(updater.error().text().starts_with(c.refusal)) << updater.error().text();
    }
}

}  // namespace
