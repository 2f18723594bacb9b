// The backend API calls against a backend that misbehaves on purpose: replies far longer than
// any honest one, with or without a length, and replies that never start or trickle. Memory and
// time stay bounded, the connection is hung up, and the error says what went wrong.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "corvanite/backend/api.hpp"
#include "corvanite/fixture/fixture_backend.hpp"
#include "corvanite/test_support/peak_memory.hpp"
#include "corvanite/test_support/published_build.hpp"
#include "corvanite/test_support/temp_dir.hpp"
#include "corvanite/test_support/test_files.hpp"
#include "corvanite/fixture/test_keys.hpp"

namespace corvanite::backend {
namespace {

using fixture::Fault;
using fixture::FixtureBackend;
using test_support::mib;
using test_support::PeakMemory;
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

// A call whose reply is small, and whether it reads the body of a successful reply.
struct SmallCall {
    const char* name;
    std::string path;
    bool reads_body;
    std::function<Result<void>(BackendClient&)> call;
};

std::vector<SmallCall> small_calls() {
    return {
        {"status", "/api/v1/status", true, [](BackendClient& c) { return outcome(fetch_status(c)); }},
        {"news", "/api/v1/news", true, [](BackendClient& c) { return outcome(fetch_news(c)); }},
        {"history", "/api/v1/game/windows/history", true,
         [](BackendClient& c) { return outcome(fetch_history(c, "windows")); }},
        {"me", "/api/v1/me", true, [](BackendClient& c) { return outcome(fetch_me(c)); }},
        {"sign-in", "/api/v1/auth/login", true,
         [](BackendClient& c) { return outcome(request_login(c, "ada", "pw")); }},
        {"sign-up", "/api/v1/auth/signup", true,
         [](BackendClient& c) { return outcome(request_signup(c, "ada", "pw", "WELCOME")); }},
        {"ticket", "/api/v1/ticket", true, [](BackendClient& c) { return outcome(request_ticket(c)); }},
        {"sign-out", "/api/v1/auth/logout", false,
         [](BackendClient& c) {
             request_logout(c);
             return Result<void>();
         }},
        {"builds-seen report", "/api/v1/me/seen", false,
         [](BackendClient& c) {
             return report_seen(c, SeenRequest{"0.2.4", ""});
         }},
        {"install report", "/api/v1/me/event", false,
         [](BackendClient& c) { return report_event(c, EventRequest{"install"}); }},
    };
}

constexpr auto small_call_limit = 400ms;

std::shared_ptr<BackendClient> client_with_small_call_limit(const FixtureBackend& backend) {
    auto client = new_backend_client(backend.url(), fixture::dev_manifest_public_key(),
                                     ClientLimits{.small_call_total = small_call_limit});
    EXPECT_TRUE(client.ok());
    return std::move(client).value();
}

// A reply that never starts, or one trickled a byte a second (which the read limit, starting
// over with every byte, never ends): each small call ends within its total limit, all of them
// at once against one backend.
TEST(HostileApiServer, SmallCallsEndWithinTheirTotalLimit) {
    struct Mode {
        const char* name;
        std::optional<int> trickled_status;  // none: the reply head never comes
        std::string error;                   // empty: the sending error for the request's URL
    };
    const Mode modes[] = {
        {"no reply head", std::nullopt, ""},
        {"a successful reply trickled", 200, "request or response body error: operation timed out"},
        // The error body could not be read in time: it counts as empty.
        {"an error reply trickled", 503, "the server answered 503 Service Unavailable"},
    };
    const std::string trickled = R"({"error":")" + std::string(200, 'x') + R"("})";
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        auto backend = std::make_unique<FixtureBackend>();
        std::vector<SmallCall> calls;
        std::vector<std::string> expected;
        for (SmallCall& c : small_calls()) {
            // Only a call that reads the body of a successful reply can be held by one.
            if (mode.trickled_status == 200 && !c.reads_body) continue;
            if (mode.trickled_status) {
                backend->add_fault(Fault::fixed_status(c.path, *mode.trickled_status, trickled));
                backend->add_fault(Fault::slow_body(c.path, 1));
            } else {
                backend->add_fault(Fault::delay_head(c.path, 60s));
            }
            expected.push_back(!mode.error.empty() ? mode.error
                                                   : "error sending request for url (" + backend->url() + c.path +
                                                         "): operation timed out");
            calls.push_back(std::move(c));
        }
        auto client = client_with_small_call_limit(*backend);
        const auto started = std::chrono::steady_clock::now();
        std::vector<std::future<Result<void>>> running;
        for (const SmallCall& c : calls) {
            running.push_back(std::async(std::launch::async, [client, call = c.call] { return call(*client); }));
        }
        std::vector<bool> ended;
        for (auto& r : running)
            ended.push_back(r.wait_until(started + small_call_limit + 3s) == std::future_status::ready);
        backend.reset();  // ends whatever still waits or trickles
        for (std::size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE(calls[i].name);
            EXPECT_TRUE(ended[i]) << "still running " << small_call_limit.count() << " ms + 3 s after it began";
            const Result<void> result = running[i].get();
            if (calls[i].path == "/api/v1/auth/logout") continue;  // its outcome is dropped
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().chain_text(), expected[i]);
        }
    }
}

// The total limit is the small calls' only: a signed manifest and a blob that take longer than
// it, while data keeps arriving, still arrive whole.
TEST(HostileApiServer, ManifestAndBlobsHaveNoTotalLimit) {
    const test_support::TempDir dir("no-total-limit");
    test_support::write_file(dir / "game" / "Game.exe", test_support::random_bytes(3000, 5));
    const auto published = test_support::publish_or_fail(test_support::build_options(dir / "game", dir / "root", "1.0.0"));
    ASSERT_EQ(published.manifest.files.size(), 1u);
    const std::string blob_hash = published.manifest.files[0].chunks.at(0).hash;
    FixtureBackend backend({.build_root = dir / "root"});
    // About 1.5 s for each reply at these rates, far beyond the limit of 400 ms.
    backend.add_fault(Fault::slow_body("/api/v1/game/windows/manifest", 1000));
    backend.add_fault(Fault::slow_body("/blobs/*", 2000));
    auto client = client_with_small_call_limit(backend);

    const auto started = std::chrono::steady_clock::now();
    auto manifest = fetch_manifest(*client, "windows");
    ASSERT_TRUE(manifest.ok()) << manifest.error().chain_text();
    ASSERT_TRUE(manifest->has_value());
    EXPECT_EQ((*manifest)->build_id, published.manifest.build_id);
    auto blob = client->fetch_chunk(blob_hash);
    ASSERT_TRUE(blob.ok()) << blob.error().chain_text();
    EXPECT_GT(std::chrono::steady_clock::now() - started, 2 * small_call_limit) << "the replies did not trickle";
}

// Neither has a total limit, so each must move 1 KiB within every read limit: trickled a byte a
// second, each fails as timed out soon after one limit; at 4 KiB a second, taking longer than a
// limit, each arrives whole.
TEST(HostileApiServer, ManifestAndBlobsMustMoveAKibWithinEachReadLimit) {
    const test_support::TempDir dir("read-progress");
    // Sixty small files make a manifest of about 15 KiB; the large one a blob of 14 KiB.
    for (int i = 0; i < 60; ++i) {
        test_support::write_file(dir / "game" / "data" / ("part-" + std::to_string(i) + ".txt"), std::to_string(i));
    }
    test_support::write_file(dir / "game" / "Game.exe", test_support::random_bytes(14 * 1024, 7));
    const auto published =
        test_support::publish_or_fail(test_support::build_options(dir / "game", dir / "root", "1.0.0"));
    const FileEntry* exe = nullptr;
    for (const FileEntry& f : published.manifest.files) exe = f.path == "Game.exe" ? &f : exe;
    ASSERT_NE(exe, nullptr);
    const std::string blob_hash = exe->chunks.at(0).hash;
    const std::string manifest_path = "/api/v1/game/windows/manifest";
    // Longer than the pace's gap of a second, which alone would end a transfer under this limit.
    const auto read_limit = 2s;

    struct Request {
        const char* name;
        std::string path;
        std::function<Result<void>(BackendClient&)> call;
    };
    const Request requests[] = {
        {"manifest", manifest_path,
         [](BackendClient& c) {
             auto manifest = fetch_manifest(c, "windows");
             if (manifest && !manifest->has_value()) return Result<void>(Error::message("no build"));
             return outcome(std::move(manifest));
         }},
        {"blob", "/blobs/" + blob_hash, [&](BackendClient& c) { return outcome(c.fetch_chunk(blob_hash)); }},
    };
    struct Pace {
        std::uint64_t bytes_per_second;
        bool arrives;
    };
    const Pace paces[] = {{1, false}, {4096, true}};
    for (const Request& r : requests) {
        for (const Pace& pace : paces) {
            SCOPED_TRACE(std::string(r.name) + " at " + std::to_string(pace.bytes_per_second) + " bytes a second");
            auto backend = std::make_unique<FixtureBackend>(fixture::FixtureOptions{.build_root = dir / "root"});
            backend->add_fault(Fault::slow_body(r.path, pace.bytes_per_second));
            auto client = new_backend_client(backend->url(), fixture::dev_manifest_public_key(),
                                             ClientLimits{.read = read_limit});
            ASSERT_TRUE(client.ok());
            const auto started = std::chrono::steady_clock::now();
            auto running = std::async(std::launch::async, [&] { return r.call(**client); });
            const bool ended = running.wait_for(read_limit + 8s) == std::future_status::ready;
            const auto took = std::chrono::steady_clock::now() - started;
            backend.reset();  // ends whatever still trickles
            const Result<void> result = running.get();
            EXPECT_TRUE(ended) << "still running " << read_limit.count() << " s + 8 s after it began";
            if (!ended) continue;
            if (pace.arrives) {
                EXPECT_TRUE(result.ok()) << result.error().chain_text();
                EXPECT_GT(took, read_limit + 1s) << "the reply took no longer than one read limit";
            } else {
                ASSERT_FALSE(result.ok());
                EXPECT_EQ(result.error().chain_text(), "request or response body error: operation timed out");
                EXPECT_TRUE(result.error().is_timed_out());
                EXPECT_LT(took, read_limit + 3s);
            }
        }
    }
}

}  // namespace
}  // namespace corvanite::backend
