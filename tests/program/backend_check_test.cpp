// The program's backend check mode, run as a process: what it prints, which candidates it
// probes and how long it waits, with real loopback servers and no display.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "corvanite/test_support/child_process.hpp"
#include "corvanite/fixture/fixture_backend.hpp"

namespace corvanite {
namespace {

using fixture::Fault;
using fixture::FixtureBackend;
using namespace std::chrono_literals;

const std::string launcher = CORVANITE_BUILD_DIR "/launcher/corvanite-launcher";

// The check never needs a display or a session bus.
test_support::ChildResult backend_check(std::vector<std::string> candidates, bool stdout_unread = false) {
    std::vector<std::string> argv{launcher, "--backend-check"};
    argv.insert(argv.end(), candidates.begin(), candidates.end());
    test_support::ChildOptions options;
    options.stdout_unread = stdout_unread;
    options.env = {
        {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"CORVANITE_BACKEND", "http://127.0.0.1:9/env"}};
    return test_support::run_child(argv, options);
}

std::string dead_url() {
    FixtureBackend gone;
    return gone.url();  // nothing listens there once it is destroyed
}

TEST(BackendCheck, OneArgumentIsPrintedUnchangedWithoutAProbe) {
    FixtureBackend backend;
    for (const std::string& arg : {backend.url() + "//", std::string(" spaced url "), std::string("")}) {
        auto r = backend_check({arg});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, arg + "\n");
    }
    auto r = backend_check({backend.url() + "/"});
    EXPECT_EQ(r.out, backend.url() + "/\n");
    EXPECT_TRUE(backend.requests().empty());
}

TEST(BackendCheck, SeveralArgumentsChooseAmongThemOnly) {
    FixtureBackend first, second;
    auto r = backend_check({first.url(), second.url()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, first.url() + "\n");
    EXPECT_EQ(first.requests_to("/api/v1/status").size(), 1u);

    // None reachable and no stored session: the last, with its spelling kept.
    const std::string a = dead_url(), b = dead_url() + "/";
    r = backend_check({a, b});
    EXPECT_EQ(r.out, b + "\n");
}

TEST(BackendCheck, FirstCandidateHas800MsOthersFiveSeconds) {
    FixtureBackend late_first, late_second, never;
    late_first.add_fault(Fault::delay_head("/api/v1/status", 1500ms));
    late_second.add_fault(Fault::delay_head("/api/v1/status", 1500ms));
    never.add_fault(Fault::delay_head("/api/v1/status", 30s));

    // The first answers after its limit, so the second (answering within its 5 s) wins.
    auto r = backend_check({late_first.url(), late_second.url()});
    EXPECT_EQ(r.out, late_second.url() + "\n");
    EXPECT_GE(r.took, 1400ms);

    // A candidate that never answers is given up after 5 s; the last is printed.
    const std::string last = dead_url();
    r = backend_check({dead_url(), never.url(), last});
    EXPECT_EQ(r.out, last + "\n");
    EXPECT_GE(r.took, 4900ms);
    EXPECT_LT(r.took, 15s);
}

TEST(BackendCheck, AStandardOutputNobodyReadsIsAFailureWithItsMessage) {
    FixtureBackend backend;
    const std::vector<std::vector<std::string>> candidate_lists = {
        {backend.url()},
        {"not even a URL"},
        {backend.url(), dead_url()},
    };
    for (const auto& candidates : candidate_lists) {
        SCOPED_TRACE(candidates.front() + " and " + std::to_string(candidates.size() - 1) + " more");
        auto r = backend_check(candidates, true);
        EXPECT_EQ(r.exit_code, 101) << "killed by a signal, or ended otherwise: " << r.err;
        EXPECT_EQ(r.err, "failed printing to stdout: Broken pipe\n");
    }
}

TEST(BackendCheck, WithoutArgumentsUsesTheBuiltInCandidatesAndIgnoresTheEnvironment) {
    auto r = backend_check({});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The development backend when one runs on this machine, else the last candidate.
    EXPECT_TRUE(r.out == "http://127.0.0.1:8787\n" || r.out == "https://backend.corvanite.invalid\n") << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
}

}  // namespace
}  // namespace corvanite
