// The HTTP client's own switches against the fixture backend on loopback: a body handed over
// piece by piece as it arrives, a receiver that refuses it, the room a whole body is read into,
// requests held to HTTPS, the total limit recognised as such, and the URL parser's own writing
// of a URL.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "corvanite/backend/http.hpp"
#include "corvanite/fixture/fixture_backend.hpp"
#include "corvanite/test_support/peak_memory.hpp"

namespace corvanite::backend {
namespace {

using fixture::Fault;
using fixture::FixtureBackend;
using test_support::mib;
using test_support::PeakMemory;
using namespace std::chrono_literals;

HttpClient client() {
    auto created = HttpClient::create(
        {.user_agent = "test", .connect_limit = std::nullopt, .read_limit = std::nullopt, .total_limit = std::nullopt});
    EXPECT_TRUE(created.ok());
    return std::move(created).value();
}

TEST(HttpClientBody, PiecesArriveInOrderAndNoneIsKept) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> length;  // none: chunked, no length announced
    };
    const Case cases[] = {
        {"with a length", 64 * mib},
        {"short enough to come with the head", 200'000},  // still in the pieces it came in
        {"without a length", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureBackend backend;
        // Without a length the filler never ends: the receiver stops it at 64 MiB.
        backend.add_fault(Fault::fixed_status("/x", 200));
        backend.add_fault(Fault::filler_body("/x", c.length));
        auto reply = client().send(HttpRequest::get(backend.url() + "/x"));
        ASSERT_TRUE(reply.ok()) << reply.error().chain_text();
        EXPECT_EQ(reply->status(), 200);
        EXPECT_EQ(reply->announced_length(), c.length);

        std::uint64_t received = 0;
        std::size_t pieces = 0;
        bool only_filler = true;
        const PeakMemory peak;
        auto read = reply->read_body_into([&](ByteView piece) -> Result<void> {
            ++pieces;
            for (std::uint8_t b : piece) only_filler = only_filler && b == 'x';
            received += piece.size();
            if (received >= 64 * mib && !c.length) return Error::message("enough");
            return {};
        });
        const std::uint64_t growth = peak.growth();

        if (c.length) {
            ASSERT_TRUE(read.ok()) << read.error().chain_text();
            EXPECT_EQ(received, *c.length);
        } else {
            ASSERT_FALSE(read.ok());
            EXPECT_EQ(read.error().chain_text(), "enough");  // the receiver's own error, as it is
        }
        EXPECT_GT(pieces, 1u);
        EXPECT_TRUE(only_filler);
        EXPECT_LT(growth, 16 * mib) << "peak memory rose by " << growth / mib << " MiB";
        EXPECT_EQ(reply->read_body_into([](ByteView) { return Result<void>(); }).error().chain_text(),
                  "request or response body error: the body was already read");
    }
}

TEST(HttpClientBody, TheTransfersOwnFailuresAreReadBodysOnes) {
    FixtureBackend backend;
    backend.add_fault(Fault::fixed_status("/x", 200, std::string(100'000, 'y')));
    backend.add_fault(Fault::truncate_body("/x", 1000));
    auto reply = client().send(HttpRequest::get(backend.url() + "/x"));
    ASSERT_TRUE(reply.ok()) << reply.error().chain_text();
    std::uint64_t received = 0;
    auto read = reply->read_body_into([&](ByteView piece) -> Result<void> {
        received += piece.size();
        return {};
    });
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().text(), "request or response body error");
    EXPECT_LE(received, 1000u);
}

// The room a body is read into: the announced length reserved at once, so the body is never
// copied as it grows; without a length it grows with what has arrived, never past the bound, so
// that a reply without one takes no more address space than it has sent.
TEST(HttpClientBody, RoomFollowsTheAnnouncedLengthOrWhatHasArrived) {
    struct Case {
        const char* name;
        std::uint64_t size;
        bool announced;
        std::uint64_t bound;
        std::uint64_t room_at_most;
    };
    const Case cases[] = {
        {"1 MiB without a length under a bound of 512 MiB", mib, false, 512 * mib, 2 * mib},
        {"1 MiB with its length", mib, true, 512 * mib, mib},
        {"3 MiB without a length under a bound of as much", 3 * mib, false, 3 * mib, 3 * mib},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureBackend backend;
        // The fixture sends a launcher installer without a length when asked to: a chunked body.
        ASSERT_TRUE(backend
                        .set_launcher_release(
                            {.version = "9.0.0", .installer = std::string(c.size, 'x'), .announce_length = c.announced})
                        .ok());
        auto reply = client().send(HttpRequest::get(backend.url() + "/downloads/corvanite-launcher-9.0.0-setup.exe"));
        ASSERT_TRUE(reply.ok()) << reply.error().chain_text();
        EXPECT_EQ(reply->announced_length().has_value(), c.announced);
        auto body = reply->read_body(c.bound);
        ASSERT_TRUE(body.ok()) << body.error().chain_text();
        EXPECT_EQ(body->size(), c.size);
        EXPECT_LE(body->capacity(), c.room_at_most) << "room for " << body->capacity() / mib << " MiB";
    }
}

TEST(HttpClientRequest, HttpsOnlyRefusesPlainHttpBeforeSending) {
    FixtureBackend backend;
    const std::string url = backend.url() + "/api/v1/status";
    auto refused = client().send(HttpRequest::get(url).https_only());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().chain_text(), "builder error for url (" + url + "): URL scheme is not allowed");
    EXPECT_TRUE(backend.requests().empty());
    // The same request without the restriction is sent.
    auto sent = client().send(HttpRequest::get(url));
    ASSERT_TRUE(sent.ok()) << sent.error().chain_text();
    EXPECT_EQ(backend.requests().size(), 1u);
}

TEST(HttpClientRequest, ATotalLimitThatPassesIsATimeOut) {
    FixtureBackend backend;
    backend.add_fault(Fault::fixed_status("/x", 200));
    backend.add_fault(Fault::slow_body("/x", 10'000));
    backend.add_fault(Fault::filler_body("/x", 1'000'000));  // 100 s at that pace
    auto reply = client().send(HttpRequest::get(backend.url() + "/x").total_limit(1s));
    // On a slow machine the limit may pass before the head has come: a time-out all the same.
    const Result<void> outcome =
        reply ? reply->read_body_into([](ByteView) { return Result<void>(); }) : Result<void>(reply.error());
    ASSERT_FALSE(outcome.ok());
    EXPECT_TRUE(outcome.error().is_timed_out()) << outcome.error().chain_text();
    EXPECT_TRUE(outcome.error().chain_text().ends_with(": operation timed out")) << outcome.error().chain_text();
}

TEST(ParseUrlText, WritesTheUrlBackUnencodedOrGivesTheParsersMessage) {
    const std::pair<const char*, const char*> cases[] = {
        {"HTTP://Host:8080/a/{{b}}?c=%7Bd%7D", "http://Host:8080/a/{{b}}?c=%7Bd%7D"},
        {"ftp://127.0.0.1", "ftp://127.0.0.1/"},
        {"http://h/\xc3\xa4", "http://h/\xc3\xa4"},
        {"not a url", "error: Bad scheme"},
        {"http://[::1", "error: Bad IPv6 address"},
        {"http://h/a b", "error: Bad path"},
    };
    for (const auto& [text, written] : cases) {
        const auto parsed = parse_url_text(text);
        EXPECT_EQ(parsed ? *parsed : "error: " + parsed.error().chain_text(), written) << text;
    }
}

}  // namespace
}  // namespace corvanite::backend
