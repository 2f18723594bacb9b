// Backend choice against fixture backends on loopback. Timings are behaviour (which probe the
// choice waits for), with loose bounds; they are no speed measurements.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "backend_probe.hpp"
#include "corvanite/launcher/backend_pick.hpp"
#include "corvanite/launcher/memory_credential_store.hpp"
#include "corvanite/fixture/fixture_backend.hpp"

namespace corvanite::launcher {
namespace {

using fixture::Fault;
using fixture::FixtureBackend;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The URL of a fixture that is up but never counts as reachable.
std::string unreachable(FixtureBackend& backend) {
    // A 503 from status is enough for a probe to fail while the server still accepts connections.
    backend.add_fault(Fault::fixed_status("/api/v1/status", 503));
    return backend.url();
}

struct Picked {
    std::string url;
    Clock::duration took;
};

// A fresh Runtime for each pick; the measured time covers the whole of pick_backend.
Picked pick(const std::vector<std::string>& candidates, CredentialStore& store) {
    Runtime runtime;
    auto t0 = Clock::now();
    std::string url = pick_backend(runtime, store, candidates);
    return {url, Clock::now() - t0};
}

Picked pick(const std::vector<std::string>& candidates) {
    MemoryCredentialStore store;
    return pick(candidates, store);
}

// A probe counts as reachable only with a 2xx status and a body that decodes as a status, either
// as an object (unknown keys are allowed) or in positional form; a missing body, JSON null, a
// wrongly typed member or HTML all fail.
TEST(ProbeBackend, ReachableOnlyWithA2xxStatusBody) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool reachable;
    };
    const Case cases[] = {
        {"empty object", 200, "{}", true},
        {"unknown keys only", 200, R"({"uptime":5,"x":[1,{}]})", true},
        {"full status", 200, R"({"online":false,"server_players":3})", true},
        {"positional form", 200, "[true,false]", true},
        {"204 without body", 204, "", false},
        {"503", 503, "{}", false},
        {"not json", 200, "<html>up</html>", false},
        {"wrong type", 200, R"({"online":"yes"})", false},
        {"null", 200, "null", false},
        {"401", 401, "{}", false},
    };
    FixtureBackend backend;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults are cleared so that each row sees only its own status and body.
        backend.clear_faults();
        backend.add_fault(Fault::fixed_status("/api/v1/status", c.status, c.body));
        EXPECT_EQ(probe_backend(backend.url(), 5000ms), c.reachable);
    }
}

TEST(ProbeBackend, TrimsTheUrlAndSendsNoUserAgentOrBearer) {
    FixtureBackend backend;
    // Trailing slashes are trimmed, so the request goes to /api/v1/status.
    EXPECT_TRUE(probe_backend(backend.url() + "//", 5000ms));
    auto log = backend.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].path, "/api/v1/status");
    EXPECT_EQ(log[0].header("User-Agent"), std::nullopt);
    EXPECT_EQ(log[0].header("Authorization"), std::nullopt);
}

TEST(ProbeBackend, LimitCoversTheWholeProbe) {
    FixtureBackend backend;
    backend.add_fault(Fault::delay_head("/api/v1/status", 1000ms));
    auto t0 = Clock::now();
    EXPECT_FALSE(probe_backend(backend.url(), 300ms));
    EXPECT_LT(Clock::now() - t0, 900ms);
    backend.clear_faults();
    // The 40 leading spaces are valid JSON whitespace, so the body would decode if it were read in
    // full; the probe fails only because the limit also covers reading the body.
    backend.add_fault(Fault::fixed_status("/api/v1/status", 200, std::string(40, ' ') + "{}"));
    backend.add_fault(Fault::slow_body("/api/v1/status", 40));  // about a second of body
    EXPECT_FALSE(probe_backend(backend.url(), 400ms));
}

TEST(PickBackend, WithoutProbing) {
    EXPECT_EQ(pick({}).url, "");
    FixtureBackend backend;
    std::string only = unreachable(backend) + "/";
    // A single candidate is returned as given, trailing slash included.
    EXPECT_EQ(pick({only}).url, only);
    EXPECT_TRUE(backend.requests().empty()) << "a single candidate is not probed";
}

TEST(PickBackend, FirstAnsweringAfter100msWinsAfterAbout100ms) {
    FixtureBackend first, second;
    first.add_fault(Fault::delay_head("/api/v1/status", 100ms));
    // The second candidate answers at once, but the first in list order wins once its probe
    // succeeds.
    auto picked = pick({first.url(), second.url()});
    EXPECT_EQ(picked.url, first.url());
    EXPECT_GE(picked.took, 90ms);
    EXPECT_LT(picked.took, 700ms);
    EXPECT_EQ(second.requests().size(), 1u) << "the second was probed at the same time";
}

TEST(PickBackend, FirstSlowerThanItsLimitLosesToTheSecond) {
    FixtureBackend first, second;
    first.add_fault(Fault::delay_head("/api/v1/status", 1000ms));
    auto picked = pick({first.url(), second.url()});
    EXPECT_EQ(picked.url, second.url());
    // The second candidate is chosen only after the first probe's limit has run out.
    EXPECT_GE(picked.took, 750ms) << "the choice waits for the first probe's limit";
    EXPECT_LT(picked.took, 4000ms);
}

TEST(PickBackend, LaterCandidateWaitsForEarlierProbesToFail) {
    FixtureBackend first, second;
    first.add_fault(Fault::fixed_status("/api/v1/status", 503));
    // The first candidate fails only after 700 ms, and the reachable second is not returned before
    // then.
    first.add_fault(Fault::delay_head("/api/v1/status", 700ms));
    auto picked = pick({first.url(), second.url()});
    EXPECT_EQ(picked.url, second.url());
    EXPECT_GE(picked.took, 650ms);
}

TEST(PickBackend, ProbesRunAtOnceSoTheWaitIsNotTheirSum) {
    FixtureBackend a, b, c, d;
    for (auto* backend : {&b, &c}) {
        backend->add_fault(Fault::fixed_status("/api/v1/status", 503));
        backend->add_fault(Fault::delay_head("/api/v1/status", 1500ms));
    }
    // One after the other they would take 3 s; at once about 1.5 s, with room for a loaded machine.
    auto picked = pick({unreachable(a), b.url(), c.url(), d.url()});
    EXPECT_EQ(picked.url, d.url());
    EXPECT_LT(picked.took, 2800ms);
}

// With no candidate reachable, the first candidate in list order with a stored session wins,
// looked up under the trimmed URL; otherwise the last candidate is returned, and a failing store
// counts as having no session.
TEST(PickBackend, NoneReachableFallsBackToAStoredSessionThenTheLast) {
    FixtureBackend a, b, c;
    const std::vector<std::string> candidates = {unreachable(a), unreachable(b) + "/", unreachable(c)};
    struct Case {
        const char* name;
        std::vector<std::string> accounts;  // session entries stored
        bool store_unavailable;
        std::string chosen;
    };
    const Case cases[] = {
        {"second has a session", {b.url()}, false, candidates[1]},
        {"second and third", {c.url(), b.url()}, false, candidates[1]},
        {"account with the slash is not the trimmed URL", {b.url() + "/"}, false, candidates[2]},
        {"other service only", {}, false, candidates[2]},
        {"no session", {}, false, candidates[2]},
        {"store fails", {b.url()}, true, candidates[2]},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        MemoryCredentialStore store;
        for (const auto& account : row.accounts)
            ASSERT_TRUE(store.write_secret(session_service, account, "ada\ntok").ok());
        if (std::string_view(row.name) == "other service only") {
            ASSERT_TRUE(store.write_secret("Other Service", b.url(), "x").ok());
        }
        // An unavailable store makes session lookups fail, so the choice falls to the last
        // candidate.
        store.set_unavailable(row.store_unavailable);
        EXPECT_EQ(pick(candidates, store).url, row.chosen);
    }
}

TEST(PickBackend, ReachableCandidateIsReturnedWithItsSlash) {
    FixtureBackend a, b;
    auto picked = pick({unreachable(a), b.url() + "/"});
    // The URL comes back untrimmed even though the probe used the trimmed one.
    EXPECT_EQ(picked.url, b.url() + "/");
    auto log = b.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].path, "/api/v1/status");
}

TEST(ProbeBackends, GivesThePositionOrNone) {
    FixtureBackend a, b;
    Runtime runtime;
    // probe_backends gives the position of the first reachable candidate, or none when the list is
    // empty or no candidate is reachable.
    EXPECT_EQ(probe_backends(runtime, {unreachable(a), b.url()}), std::optional<std::size_t>(1));
    EXPECT_EQ(probe_backends(runtime, {a.url(), a.url()}), std::nullopt);
    EXPECT_EQ(probe_backends(runtime, {}), std::nullopt);
    // One probe handle for each candidate in list order; join gives that probe's result.
    auto probes = spawn_backend_probes(runtime, {b.url(), a.url()});
    ASSERT_EQ(probes.size(), 2u);
    EXPECT_TRUE(probes[0].join().value());
    EXPECT_FALSE(probes[1].join().value());
}

}  // namespace
}  // namespace corvanite::launcher
