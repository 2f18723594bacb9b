// refresh against the fixture backend with real published builds and real install folders:
// each case arranges the backend and the disk, runs the command and reads its reply and the
// backend's request log.

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "corvanite/backend/api.hpp"
#include "corvanite/launcher/commands/refresh.hpp"
#include "corvanite/launcher/session.hpp"
#include "corvanite/patch/install_state.hpp"
#include "fakes/launcher_harness.hpp"
#include "corvanite/test_support/case_name.hpp"
#include "corvanite/fixture/fixture_backend.hpp"
#include "corvanite/test_support/published_build.hpp"
#include "corvanite/test_support/test_files.hpp"
#include "corvanite/publish/publish.hpp"

namespace corvanite::launcher {
namespace {

namespace fs = std::filesystem;
using fixture::Fault;
using test_support::random_bytes;
using test_support::write_file;

class Refresh : public test_support::PublishedBuildTest {
public:
    void SetUp() override {
        fs::create_directories(install_);
        // The same 2 * chunk_size bytes open both a.pak and b.pak, so the build holds files that
        // share content; c.bin is 3 * chunk_size + 7 bytes long, so its size is not a multiple of
        // chunk_size. Each random_bytes call gets its own second argument, which keeps the files'
        // other contents apart.
        const std::string shared = random_bytes(chunk_size * 2, 3);
        write_file(source_ / "Game.exe", "the game");
        write_file(source_ / "data/a.pak", shared + random_bytes(500, 4));
        write_file(source_ / "data/b.pak", shared);
        write_file(source_ / "data/c.bin", random_bytes(chunk_size * 3 + 7, 5));
        // The account that sign_in_as_ada later asks the backend to issue a token for.
        serve().add_account({"ada", "secret"});
        // The harness is built only after the source tree and the account exist. It is emplaced
        // into an optional so that TearDown can destroy it before the base class stops the
        // backend.
        harness_.emplace(fakes::InstallAt{}, backend_->url(), install_);
    }
    // The client first: the backend's stop waits for connections the client still holds.
    void TearDown() override {
        harness_.reset();
        PublishedBuildTest::TearDown();
    }

    // Dereferences the harness, so it is only usable between SetUp and TearDown.
    AppState& state() { return *harness_->state; }

    // Keeps only the manifest from the published result; the cases compare chunk hashes and build
    // ids against it.
    Manifest publish(const std::string& version) { return PublishedBuildTest::publish(version).manifest; }

    // The build's files and its installed.json, as a finished install leaves them.
    void install(const Manifest& manifest) {
        // The copy is recursive so data/ comes along, and it overwrites so that a second build can
        // be laid over the first. The files are copied before installed.json is written.
        fs::copy(source_, install_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        record_installed(manifest);
    }

    // The token goes to two places. The client needs it for authorized requests, and the stored
    // session is what session_stored and cached_username later read.
    void sign_in_as_ada() {
        const std::string token = backend_->issue_token("ada");
        state().client->set_token(token);
        store_session(state(), "ada", token);
    }

    // A failed read counts as not stored, just like a read that finds no secret for
    // session_service at the client's base URL.
    bool session_stored() {
        auto secret = harness_->credentials->read_secret(session_service, state().client->base_url());
        return secret.ok() && secret->has_value();
    }

    // The request log is cleared first, so requests_to sees only this refresh's requests. When the
    // command fails, its error chain is recorded and a null Value is returned, so every member
    // lookup then yields "<missing>".
    json::Value run() {
        backend_->clear_requests();
        auto reply = refresh(harness_->app, state());
        EXPECT_TRUE(reply.ok()) << reply.error().chain_text();
        return reply.ok() ? std::move(reply).value() : json::Value();
    }

    // Optional so the harness can be built late in SetUp and destroyed early in TearDown.
    std::optional<fakes::LauncherHarness> harness_;
    // The first build a case published, for its checks.
    Manifest first_;
};

// Sums the csize of each chunk hash once, skipping hashes already in `present`. Example: chunks h1
// (10), h2 (20) and h1 (10) again with present = {h2} give 10. The second h1 is skipped because
// insert reports it was already seen.
std::uint64_t distinct_csize(const Manifest& manifest, const std::set<std::string>& present = {}) {
    std::set<std::string> seen = present;
    std::uint64_t total = 0;
    for (const FileEntry& file : manifest.files)
        for (const ChunkRef& chunk : file.chunks)
            if (seen.insert(chunk.hash).second) total += chunk.csize;
    return total;
}

// Every chunk hash of a build. This is the `present` set that distinct_csize uses when another
// build is already on disk.
std::set<std::string> chunk_hashes(const Manifest& manifest) {
    std::set<std::string> hashes;
    for (const FileEntry& file : manifest.files)
        for (const ChunkRef& chunk : file.chunks) hashes.insert(chunk.hash);
    return hashes;
}

// A missing key yields a static "<missing>" string rather than a null pointer, so a failed
// comparison prints something readable. Because the value is static, the returned reference stays
// valid.
const json::Value& member(const json::Value& reply, std::string_view key) {
    static const json::Value missing("<missing>");
    const json::Value* value = reply.find(key);
    return value != nullptr ? *value : missing;
}

// With one build published, no faults and nobody signed in, the reply keeps exactly these ten keys
// in this order, and status reports the backend online.
TEST_F(Refresh, ReplyHasEveryKeyInOrder) {
    const Manifest built = publish("1.0.0");
    const json::Value reply = run();
    std::vector<std::string> keys;
    for (const auto& [key, value] : reply.as_object()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"reachable", "status", "news", "build", "history", "installed", "action",
                                              "downloadBytes", "error", "signedOut"}));
    EXPECT_EQ(
        json::to_text(member(reply, "status")),
        R"({"online":true,"maintenance":false,"message":"","private":false,"server_online":true,"server_players":0})");
    // The expected summary is written to text and parsed back before being written again, so both
    // sides are compared in the form a parsed reply takes.
    EXPECT_EQ(json::to_text(member(reply, "build")),
              json::to_text(*json::parse(json::to_text(summarize_manifest(built)))));
    // One publish gives exactly one history entry.
    EXPECT_EQ(member(reply, "history").as_array().size(), 1u);
}

// Expected reply members; `check` adds what a row needs beyond them.
struct RefreshCase {
    std::string name;
    // Runs on the fixture before run(), to set up the backend, the install folder or the session.
    std::function<void(Refresh&)> arrange;
    bool reachable;
    // Whether the reply's "build" member is non-null.
    bool has_build;
    std::string action;
    std::string error;  // "" = null
    // The expected "signedOut" flag of the reply.
    bool signed_out = false;
    // Empty for rows that need only the common checks; the test calls it only when it is set.
    std::function<void(Refresh&, const json::Value&)> check = {};
};
// A failure names the row.
void PrintTo(const RefreshCase& row, std::ostream* out) { *out << row.name; }

// Each row becomes its own instance of CasesOfTheReply, named through test_support::CaseName.
const RefreshCase refresh_cases[] = {
    {"status down, manifest reachable, signed in",
     [](Refresh& t) {
         t.publish("1.0.0");
         t.sign_in_as_ada();
         // Only the status endpoint fails. The reply is unreachable, yet the manifest still
         // arrives, so a build is shown and install is offered because nothing is installed.
         t.backend_->add_fault(Fault::fixed_status("/api/v1/status", 503));
     },
     false, true, "install", "", false,
     [](Refresh& t, const json::Value& reply) {
         EXPECT_EQ(
             json::to_text(member(reply, "status")),
             R"({"online":false,"maintenance":false,"message":"","private":false,"server_online":false,"server_players":0})");
         // Being signed in is not enough: an unreachable backend gets no usage report.
         EXPECT_TRUE(t.backend_->requests_to("/api/v1/me/seen").empty()) << "no usage report while unreachable";
     }},
    {"status down and manifest failing: no error shown",
     [](Refresh& t) {
         t.publish("1.0.0");
         t.backend_->add_fault(Fault::fixed_status("/api/v1/status", 503));
         // With both endpoints down the reply is unavailable, and the manifest's 500 is not
         // surfaced as an error.
         t.backend_->add_fault(Fault::fixed_status("/api/v1/game/windows/manifest", 500, R"({"error":"boom"})"));
     },
     false, false, "unavailable", ""},
    {"manifest failing while reachable: the whole chain",
     [](Refresh& t) {
         t.first_ = t.publish("1.0.0");
         t.install(t.first_);
         // A 200 whose "manifest" is an integer fails to decode. The decoder's message becomes the
         // reply's error, while the installed build still allows play.
         t.backend_->add_fault(Fault::fixed_status("/api/v1/game/windows/manifest", 200, R"({"manifest":1})"));
     },
     true, false, "play",
     "error decoding response body: invalid type: integer `1`, expected a string at line 1 column 13"},
    {"manifest 401 with a build installed: session cleared",
     [](Refresh& t) {
         t.first_ = t.publish("1.0.0");
         t.install(t.first_);
         t.sign_in_as_ada();
         // A private backend with every token revoked answers the manifest with 401. That clears
         // the client token, the cached username and the stored session, and the installed build
         // stays playable.
         t.backend_->set_private(true);
         t.backend_->revoke_all_tokens();
     },
     true, false, "play", "", true,
     [](Refresh& t, const json::Value& reply) {
         // After the 401, no download size is computed and news and history come back empty.
         EXPECT_TRUE(member(reply, "downloadBytes").is_null());
         EXPECT_TRUE(member(reply, "news").as_array().empty());
         EXPECT_TRUE(member(reply, "history").as_array().empty());
         EXPECT_FALSE(t.state().client->has_token());
         EXPECT_FALSE(cached_username(t.state()).has_value());
         EXPECT_FALSE(t.session_stored());
         EXPECT_TRUE(t.backend_->requests_to("/api/v1/me/seen").empty()) << "no usage report when signed out";
     }},
    {"manifest 401 with nothing installed",
     [](Refresh& t) {
         // The same 401 with nothing on disk leaves nothing to play, so the action is unavailable.
         t.publish("1.0.0");
         t.sign_in_as_ada();
         t.backend_->set_private(true);
         t.backend_->revoke_all_tokens();
     },
     true, false, "unavailable", "", true},
    {"news and history rejected: nothing cleared",
     [](Refresh& t) {
         t.publish("1.0.0");
         t.sign_in_as_ada();
         // A 401 from news or history alone does not sign the player out; only these endpoints are
         // faulted here.
         t.backend_->add_fault(Fault::fixed_status("/api/v1/news", 401));
         t.backend_->add_fault(Fault::fixed_status("/api/v1/game/windows/history", 401));
     },
     true, true, "install", "", false,
     [](Refresh& t, const json::Value&) {
         // The token and the stored session both survive the rejected news and history requests.
         EXPECT_TRUE(t.state().client->has_token());
         EXPECT_TRUE(t.session_stored());
     }},
    {"nothing published, a build installed",
     [](Refresh& t) {
         t.first_ = t.publish("1.0.0");
         t.install(t.first_);
         // Removing the signed manifest from the published root leaves the backend with no build.
         // The installed one can still be played, with no error.
         fs::remove(t.root_ / "manifest.signed.json");
     },
     true, false, "play", ""},
    {"nothing published, nothing installed", [](Refresh& t) { fs::remove_all(t.root_); }, true, false, "unavailable",
     ""},
    {"bad signature with a build installed",
     [](Refresh& t) {
         t.first_ = t.publish("1.0.0");
         t.install(t.first_);
         // One digit of the signature changed: the reply still reads, the check fails.
         std::string text = test_support::read_file(t.root_ / "manifest.signed.json");
         // The offset 13 is the length of `"signature":"` (quote, nine letters, quote, colon,
         // quote), so `at` indexes the first character of the signature value.
         const auto at = text.find("\"signature\":\"") + 13;
         // Writing '1' over a '0' and '0' over anything else guarantees the character changes.
         text[at] = text[at] == '0' ? '1' : '0';
         write_file(t.root_ / "manifest.signed.json", text);
     },
     true, false, "play", "the build manifest is not signed by this launcher's publisher key"},
    {"same build installed with its files damaged",
     [](Refresh& t) {
         t.first_ = t.publish("1.0.0");
         t.install(t.first_);
         // The installed build is the published one, so the reply offers play and no download size
         // even though c.bin is overwritten and a.pak is gone.
         write_file(t.install_ / "data/c.bin", "damaged");
         fs::remove(t.install_ / "data/a.pak");
     },
     true, true, "play", "", false,
     [](Refresh&, const json::Value& reply) { EXPECT_TRUE(member(reply, "downloadBytes").is_null()); }},
    {"another build installed while a patch runs",
     [](Refresh& t) {
         t.install(t.publish("1.0.0"));
         // A new c.bin of chunk_size + 1 bytes makes 1.1.0 differ from the installed 1.0.0.
         write_file(t.source_ / "data/c.bin", random_bytes(Refresh::chunk_size + 1, 77));
         t.publish("1.1.0");
         // With the busy flag set, update is still offered, but no download size is computed.
         t.state().busy->store(true);
     },
     true, true, "update", "", false,
     [](Refresh&, const json::Value& reply) { EXPECT_TRUE(member(reply, "downloadBytes").is_null()); }},
    {"another build installed: only the new chunks count",
     [](Refresh& t) {
         t.first_ = t.publish("1.0.0");
         t.install(t.first_);
         write_file(t.source_ / "data/c.bin", random_bytes(Refresh::chunk_size + 1, 77));
         t.publish("1.1.0");
     },
     true, true, "update", "", false,
     [](Refresh& t, const json::Value& reply) {
         // Reads the manifest the backend now serves (1.1.0) and counts only chunks that the first
         // build does not already hold.
         auto served = backend::fetch_manifest(*t.state().client, "windows");
         ASSERT_TRUE(served.ok() && served->has_value());
         const std::uint64_t expected = distinct_csize(**served, chunk_hashes(t.first_));
         // Guards the row: if the new c.bin added no chunk, expected would be 0 and the equality
         // check would prove nothing.
         EXPECT_GT(expected, 0u);
         EXPECT_EQ(member(reply, "downloadBytes"), json::Value(expected));
     }},
    {"nothing installed, empty install folder", [](Refresh& t) { t.first_ = t.publish("1.0.0"); }, true, true,
     "install", "", false,
     [](Refresh& t, const json::Value& reply) {
         // With nothing installed, every distinct chunk counts once, so the content that a.pak and
         // b.pak share is not paid twice.
         EXPECT_EQ(member(reply, "downloadBytes"), json::Value(distinct_csize(t.first_)));
         EXPECT_TRUE(member(reply, "installed").is_null());
         // Refresh only plans; the install folder stays empty.
         EXPECT_TRUE(fs::is_empty(t.install_)) << "planning alone writes nothing";
     }},
};

// Combines the Refresh fixture with one RefreshCase row per instance.
class RefreshReply : public Refresh, public testing::WithParamInterface<RefreshCase> {};

TEST_P(RefreshReply, CasesOfTheReply) {
    const RefreshCase& c = GetParam();
    c.arrange(*this);
    const json::Value reply = run();
    EXPECT_EQ(member(reply, "reachable"), json::Value(c.reachable));
    // The build's text is printed on failure so the mismatch shows what came back.
    EXPECT_EQ(!member(reply, "build").is_null(), c.has_build) << json::to_text(member(reply, "build"));
    EXPECT_EQ(member(reply, "action"), json::Value(c.action));
    // An empty error string in the table means the reply must hold null.
    EXPECT_EQ(member(reply, "error"), c.error.empty() ? json::Value() : json::Value(c.error));
    EXPECT_EQ(member(reply, "signedOut"), json::Value(c.signed_out));
    if (c.check) c.check(*this, reply);
}

// The instantiation prefix is empty, so the names come from the suite and CaseName alone.
INSTANTIATE_TEST_SUITE_P(, RefreshReply, testing::ValuesIn(refresh_cases), test_support::CaseName{});

// Two refreshes. The first runs signed in with nothing installed, so the usage report's build is
// the empty string; the second runs after install and names the build id.
TEST_F(Refresh, UsageReportNamesTheLauncherAndTheInstalledBuild) {
    const Manifest built = publish("1.0.0");
    sign_in_as_ada();
    run();
    auto seen = backend_->requests_to("/api/v1/me/seen");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, R"({"launcher":"0.2.4","build":""})");
    // The usage report is sent with the session's token.
    EXPECT_TRUE(seen[0].header("Authorization").has_value());

    // run() clears the log again, so the second check also expects exactly one report.
    install(built);
    const json::Value reply = run();
    seen = backend_->requests_to("/api/v1/me/seen");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, R"({"launcher":"0.2.4","build":")" + built.build_id + "\"}");
    // "installed" carries the version and build id read back from installed.json.
    EXPECT_EQ(json::to_text(member(reply, "installed")), R"({"version":"1.0.0","buildId":")" + built.build_id + "\"}");
}

// A 401 on the usage report is swallowed: no sign-out, no error, and the token is kept.
TEST_F(Refresh, RejectedUsageReportChangesNothing) {
    publish("1.0.0");
    sign_in_as_ada();
    backend_->add_fault(Fault::fixed_status("/api/v1/me/seen", 401));
    const json::Value reply = run();
    EXPECT_EQ(backend_->requests_to("/api/v1/me/seen").size(), 1u);
    EXPECT_EQ(member(reply, "signedOut"), json::Value(false));
    EXPECT_TRUE(member(reply, "error").is_null());
    EXPECT_TRUE(state().client->has_token());
}

TEST_F(Refresh, SignedOutSendsNoUsageReport) {
    publish("1.0.0");
    run();
    EXPECT_TRUE(backend_->requests_to("/api/v1/me/seen").empty());
    // Without a session, no request of the refresh carries an Authorization header.
    for (const auto& request : backend_->requests()) EXPECT_FALSE(request.header("Authorization").has_value());
}

}  // namespace
}  // namespace corvanite::launcher
