// The backend API calls against a backend that misbehaves on purpose: replies far longer than
// any honest one, with or without a length. Memory stays bounded, the connection is hung up and
// the error says which reply was too long.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "corvanite/backend/api.hpp"
#include "fixture/fixture_backend.hpp"
#include "fixture/peak_memory.hpp"

namespace corvanite::backend {
namespace {

using fixture::Fault;
using fixture::FixtureBackend;
using fixture::mib;
using fixture::PeakMemory;
using namespace std::chrono_literals;

constexpr std::uint64_t gib = 1024 * mib;

template <class T>
Result<void> outcome(Result<T> result) {
    if (!result) return std::move(result).error();
    return {};
}

// One API call whose successful reply is read, and the bound no honest reply reaches.
struct BoundedCall {
    const char* name;
    std::string path;
    std::uint64_t bound;
    std::function<Result<void>(BackendClient&)> call;
};

std::vector<BoundedCall> bounded_calls() {
    return {
        {"status", "/api/v1/status", mib, [](BackendClient& c) { return outcome(fetch_status(c)); }},
        {"news", "/api/v1/news", 16 * mib, [](BackendClient& c) { return outcome(fetch_news(c)); }},
        {"history", "/api/v1/game/windows/history", 16 * mib,
         [](BackendClient& c) { return outcome(fetch_history(c, "windows")); }},
        {"manifest", "/api/v1/game/windows/manifest", 512 * mib,
         [](BackendClient& c) { return outcome(fetch_manifest(c, "windows")); }},
        {"me", "/api/v1/me", mib, [](BackendClient& c) { return outcome(fetch_me(c)); }},
        {"sign-in", "/api/v1/auth/login", mib, [](BackendClient& c) { return outcome(request_login(c, "ada", "pw")); }},
        {"sign-up", "/api/v1/auth/signup", mib,
         [](BackendClient& c) { return outcome(request_signup(c, "ada", "pw", "WELCOME")); }},
        {"ticket", "/api/v1/ticket", mib, [](BackendClient& c) { return outcome(request_ticket(c)); }},
    };
}

// Every call is answered 200 with a body of filler: 2 GiB with its length, or without one and
// without end. Each fails once its bound is passed, having held less than the bound plus 32 MiB,
// and hangs up instead of reading on.
TEST(HostileApiServer, LongRepliesFailAtTheirBoundWithoutHoldingThem) {
    struct Body {
        const char* name;
        std::optional<std::uint64_t> bytes;  // none: without a length and without end
    };
    const Body bodies[] = {{"2 GiB with its length", 2 * gib}, {"endless without a length", std::nullopt}};
    for (const Body& body : bodies) {
        for (const BoundedCall& c : bounded_calls()) {
            SCOPED_TRACE(std::string(c.name) + ", " + body.name);
            FixtureBackend backend;
            backend.add_fault(Fault::fixed_status(c.path, 200));
            backend.add_fault(Fault::filler_body(c.path, body.bytes));
            auto client = new_backend_client(backend.url(), fixture::dev_manifest_public_key());
            ASSERT_TRUE(client.ok());

            const PeakMemory peak;
            const auto started = std::chrono::steady_clock::now();
            const Result<void> result = c.call(**client);
            const std::uint64_t growth = peak.growth();
            const auto took = std::chrono::steady_clock::now() - started;

            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().chain_text(),
                      "the reply to " + c.path + " is longer than " + std::to_string(c.bound) + " bytes");
            EXPECT_LT(growth, c.bound + 32 * mib) << "peak memory rose by " << growth / mib << " MiB";
            EXPECT_LT(took, 20s);
            EXPECT_TRUE(backend.await_open_requests_at_most(0, 2s)) << "the long reply was not hung up";
            EXPECT_FALSE((*client)->has_token()) << "a sign-in without a reply set a token";
        }
    }
}

}  // namespace
}  // namespace corvanite::backend
