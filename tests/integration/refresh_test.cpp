// refresh against the fixture backend with real published builds and real install folders:
// each case arranges the backend and the disk, runs the command and reads its reply and the
// backend's request log.

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "corvanite/backend/api.hpp"
#include "corvanite/install_state.hpp"
#include "corvanite/launcher/commands/account_commands.hpp"
#include "corvanite/launcher/session.hpp"
#include "fakes/launcher_harness.hpp"
#include "fixture/fixture_backend.hpp"
#include "fixture/published_build.hpp"
#include "fixture/test_files.hpp"
#include "fixture/test_folder.hpp"
#include "publish/publish.hpp"

namespace corvanite::launcher {
namespace {

namespace fs = std::filesystem;
using fixture::Fault;
using fixture::FixtureBackend;
using fixture::FixtureOptions;
using fixture::random_bytes;
using fixture::write_file;

// Files below are sized in multiples of this so they span several chunks, and publish uses the
// same size, so a.pak and b.pak start with the same two chunk-sized blocks of data.
constexpr std::uint32_t chunk_size = 64 * 1024;

// Each test gets a fresh folder holding a source tree, a build root the backend serves from, an
// empty install folder, a backend with the account ada, and a harness whose settings point at that
// install folder.
class Refresh : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fixture::fresh_test_folder("refresh");
        source_ = dir_ / "game";
        root_ = dir_ / "root";
        install_ = dir_ / "install";
        fs::create_directories(install_);
        // a.pak is this shared data plus 500 more bytes and b.pak is the shared data alone, so
        // chunks with equal hashes can appear in more than one file; distinct_csize counts such a
        // chunk once.
        const std::string shared = random_bytes(chunk_size * 2, 3);
        write_file(source_ / "Game.exe", "the game");
        write_file(source_ / "data/a.pak", shared + random_bytes(500, 4));
        write_file(source_ / "data/b.pak", shared);
        write_file(source_ / "data/c.bin", random_bytes(chunk_size * 3 + 7, 5));
        backend_ = std::make_unique<FixtureBackend>(FixtureOptions{.build_root = root_});
        backend_->add_account({"ada", "secret"});
        // The harness lives in an optional so TearDown can destroy it before the backend, and so
        // CasesOfTheReply can rebuild it for each row.
        harness_.emplace(testing::InstallAt{}, backend_->url(), install_);
    }
    // The client first: the backend's stop waits for connections the client still holds.
    void TearDown() override {
        harness_.reset();
        backend_.reset();
        fs::remove_all(dir_);
    }

    AppState& state() { return *harness_->state; }

    // Publishes the current source_ into root_, where the backend serves it from, and returns the
    // manifest publish produced.
    Manifest publish(const std::string& version) {
        auto o = fixture::build_options(source_, root_, version);
        o.chunk_size = chunk_size;
        return fixture::publish_or_fail(o).manifest;
    }

    // The build's files and its installed.json, as a finished install leaves them.
    void install(const Manifest& manifest) {
        // install copies source_ as it is at the moment of the call, so it must run before source_
        // is changed for a later build; overwrite_existing lets it copy over files already in the
        // folder.
        fs::copy(source_, install_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        auto text = serialize_manifest(manifest);
        ASSERT_TRUE(text.ok());
        write_file(installed_state_path(install_), *text);
    }

    // The token comes straight from the backend without a sign-in request, and is set both on the
    // client and in the credential store, so the tests can check each one being cleared.
    void sign_in_as_ada() {
        const std::string token = backend_->issue_token("ada");
        state().client->set_token(token);
        store_session(state(), "ada", token);
    }

    bool session_stored() {
        // The session is looked up by the client's base URL; this returns true only when the read
        // succeeds and an entry exists.
        auto secret = harness_->credentials->read_secret(session_service, state().client->base_url());
        return secret.ok() && secret->has_value();
    }

    json::Value run() {
        // Clearing the log first makes requests_to show only the requests this refresh made.
        backend_->clear_requests();
        auto reply = refresh(harness_->app, state());
        EXPECT_TRUE(reply.ok()) << reply.error().chain_text();
        // On a failed refresh the failure is already recorded, and an empty Value is returned so
        // the member checks still run.
        return reply.ok() ? std::move(reply).value() : json::Value();
    }

    fs::path dir_, source_, root_, install_;
    std::unique_ptr<FixtureBackend> backend_;
    std::optional<testing::LauncherHarness> harness_;
};

// Adds up csize once for each chunk hash, skipping any hash in present. For example, a chunk that
// both a.pak and b.pak use adds its csize only once; with present set to the installed build's
// hashes, only chunks that build lacks are counted.
std::uint64_t distinct_csize(const Manifest& manifest, const std::set<std::string>& present = {}) {
    std::set<std::string> seen = present;
    std::uint64_t total = 0;
    for (const FileEntry& file : manifest.files)
        for (const ChunkRef& chunk : file.chunks)
            if (seen.insert(chunk.hash).second) total += chunk.csize;
    return total;
}

std::set<std::string> chunk_hashes(const Manifest& manifest) {
    std::set<std::string> hashes;
    for (const FileEntry& file : manifest.files)
        for (const ChunkRef& chunk : file.chunks) hashes.insert(chunk.hash);
    return hashes;
}

const json::Value& member(const json::Value& reply, std::string_view key) {
    // An absent key yields a string saying "<missing>", so a comparison fails and shows a readable
    // value instead of following a null pointer.
    static const json::Value missing("<missing>");
    const json::Value* value = reply.find(key);
    return value != nullptr ? *value : missing;
}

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
    // Both sides go through the same text and parse round trip, so the comparison does not depend
    // on how numbers or member order are stored.
    EXPECT_EQ(json::to_text(member(reply, "build")),
              json::to_text(*json::parse(json::to_text(summarize_manifest(built)))));
    // One build has been published, so the history holds one entry.
    EXPECT_EQ(member(reply, "history").as_array().size(), 1u);
}

// Expected reply members; `check` adds what a row needs beyond them.
struct RefreshCase {
    std::string name;
    std::function<void()> arrange;
    bool reachable;
    bool has_build;
    std::string action;
    std::string error;  // "" = null
    bool signed_out = false;
    std::function<void(const json::Value&)> check = {};
};

// The arrange and check lambdas capture first by reference: arrange stores the published manifest
// in it and check reads it.
TEST_F(Refresh, CasesOfTheReply) {
    Manifest first;
    const std::vector<RefreshCase> cases = {
        {"status down, manifest reachable, signed in",
         [&] {
             publish("1.0.0");
             sign_in_as_ada();
             // A 503 from status makes the reply unreachable, yet the manifest is still fetched,
             // which is why has_build is true in this row.
             backend_->add_fault(Fault::fixed_status("/api/v1/status", 503));
         },
         false, true, "install", "", false,
         [&](const json::Value& reply) {
             EXPECT_EQ(
                 json::to_text(member(reply, "status")),
                 R"({"online":false,"maintenance":false,"message":"","private":false,"server_online":false,"server_players":0})");
             EXPECT_TRUE(backend_->requests_to("/api/v1/me/seen").empty()) << "no usage report while unreachable";
         }},
        {"status down and manifest failing: no error shown",
         [&] {
             publish("1.0.0");
             backend_->add_fault(Fault::fixed_status("/api/v1/status", 503));
             backend_->add_fault(Fault::fixed_status("/api/v1/game/windows/manifest", 500, R"({"error":"boom"})"));
         },
         false, false, "unavailable", ""},
        {"manifest failing while reachable: the whole chain",
         [&] {
             first = publish("1.0.0");
             install(first);
             // A 200 reply whose manifest is an integer fails to decode; the reply's error carries
             // the whole chain, and the installed build still allows play.
             backend_->add_fault(Fault::fixed_status("/api/v1/game/windows/manifest", 200, R"({"manifest":1})"));
         },
         true, false, "play",
         "error decoding response body: invalid type: integer `1`, expected a string at line 1 column 13"},
        {"manifest 401 with a build installed: session cleared",
         [&] {
             first = publish("1.0.0");
             install(first);
             sign_in_as_ada();
             // The case name expects the manifest request to be rejected with 401 once the backend
             // is private and every token has been revoked.
             backend_->set_private(true);
             backend_->revoke_all_tokens();
         },
         true, false, "play", "", true,
         [&](const json::Value& reply) {
             EXPECT_TRUE(member(reply, "downloadBytes").is_null());
             EXPECT_TRUE(member(reply, "news").as_array().empty());
             EXPECT_TRUE(member(reply, "history").as_array().empty());
             // The signed-out reply must match the local state: no token on the client, no cached
             // name and no stored session.
             EXPECT_FALSE(state().client->has_token());
             EXPECT_FALSE(cached_username(state()).has_value());
             EXPECT_FALSE(session_stored());
             EXPECT_TRUE(backend_->requests_to("/api/v1/me/seen").empty()) << "no usage report when signed out";
         }},
        {"manifest 401 with nothing installed",
         [&] {
             publish("1.0.0");
             sign_in_as_ada();
             backend_->set_private(true);
             backend_->revoke_all_tokens();
         },
         true, false, "unavailable", "", true},
        {"news and history rejected: nothing cleared",
         [&] {
             publish("1.0.0");
             sign_in_as_ada();
             // Unlike a rejected manifest, a 401 from news or history leaves the token and the
             // stored session in place.
             backend_->add_fault(Fault::fixed_status("/api/v1/news", 401));
             backend_->add_fault(Fault::fixed_status("/api/v1/game/windows/history", 401));
         },
         true, true, "install", "", false,
         [&](const json::Value&) {
             EXPECT_TRUE(state().client->has_token());
             EXPECT_TRUE(session_stored());
         }},
        {"nothing published, a build installed",
         [&] {
             first = publish("1.0.0");
             install(first);
             // With the signed manifest removed nothing is published, and the installed build
             // alone sets action to play with no error.
             fs::remove(root_ / "manifest.signed.json");
         },
         true, false, "play", ""},
        {"nothing published, nothing installed", [&] { fs::remove_all(root_); }, true, false, "unavailable", ""},
        {"bad signature with a build installed",
         [&] {
             first = publish("1.0.0");
             install(first);
             // One digit of the signature changed: the reply still reads, the check fails.
             std::string text = fixture::read_file(root_ / "manifest.signed.json");
             // 13 is the length of "signature":" so at points at the first character of the
             // signature value; the swap between 0 and 1 always changes that character.
             const auto at = text.find("\"signature\":\"") + 13;
             text[at] = text[at] == '0' ? '1' : '0';
             write_file(root_ / "manifest.signed.json", text);
         },
         true, false, "play", "the build manifest is not signed by this launcher's publisher key"},
        {"same build installed with its files damaged",
         [&] {
             first = publish("1.0.0");
             install(first);
             // The files are changed on disk while installed.json still names the same build: the
             // reply stays play and gives no download size.
             write_file(install_ / "data/c.bin", "damaged");
             fs::remove(install_ / "data/a.pak");
         },
         true, true, "play", "", false,
         [&](const json::Value& reply) { EXPECT_TRUE(member(reply, "downloadBytes").is_null()); }},
        {"another build installed while a patch runs",
         [&] {
             install(publish("1.0.0"));
             // Only c.bin changes, becoming chunk_size + 1 bytes with new content, so 1.1.0
             // differs from 1.0.0 in that file alone.
             write_file(source_ / "data/c.bin", random_bytes(chunk_size + 1, 77));
             publish("1.1.0");
             // With the busy flag set, the reply still says update but gives no downloadBytes.
             state().busy->store(true);
         },
         true, true, "update", "", false,
         [&](const json::Value& reply) { EXPECT_TRUE(member(reply, "downloadBytes").is_null()); }},
        {"another build installed: only the new chunks count",
         [&] {
             first = publish("1.0.0");
             install(first);
             write_file(source_ / "data/c.bin", random_bytes(chunk_size + 1, 77));
             publish("1.1.0");
         },
         true, true, "update", "", false,
         [&](const json::Value& reply) {
             // The served 1.1.0 manifest is fetched again to get its chunk hashes; the expected
             // size counts only chunks that 1.0.0 does not have.
             auto served = backend::fetch_manifest(*state().client, "windows");
             ASSERT_TRUE(served.ok() && served->has_value());
             const std::uint64_t expected = distinct_csize(**served, chunk_hashes(first));
             // This keeps the check from passing on a size of zero in case the new build brought
             // no new chunks.
             EXPECT_GT(expected, 0u);
             EXPECT_EQ(member(reply, "downloadBytes"), json::Value(expected));
         }},
        {"nothing installed, empty install folder", [&] { first = publish("1.0.0"); }, true, true, "install", "", false,
         [&](const json::Value& reply) {
             // With nothing installed, every distinct chunk of the build counts toward the
             // download.
             EXPECT_EQ(member(reply, "downloadBytes"), json::Value(distinct_csize(first)));
             EXPECT_TRUE(member(reply, "installed").is_null());
             EXPECT_TRUE(fs::is_empty(install_)) << "planning alone writes nothing";
         }},
    };
    for (const RefreshCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from fresh state, including the first row, which throws away what the
        // fixture's own SetUp built; the framework's final TearDown then removes the last row's
        // state.
        TearDown();
        SetUp();
        c.arrange();
        const json::Value reply = run();
        EXPECT_EQ(member(reply, "reachable"), json::Value(c.reachable));
        EXPECT_EQ(!member(reply, "build").is_null(), c.has_build) << json::to_text(member(reply, "build"));
        EXPECT_EQ(member(reply, "action"), json::Value(c.action));
        // An empty error string in a row means the reply's error must be null.
        EXPECT_EQ(member(reply, "error"), c.error.empty() ? json::Value() : json::Value(c.error));
        EXPECT_EQ(member(reply, "signedOut"), json::Value(c.signed_out));
        if (c.check) c.check(reply);
    }
}

TEST_F(Refresh, UsageReportNamesTheLauncherAndTheInstalledBuild) {
    const Manifest built = publish("1.0.0");
    sign_in_as_ada();
    run();
    auto seen = backend_->requests_to("/api/v1/me/seen");
    ASSERT_EQ(seen.size(), 1u);
    // The launcher version is the harness's test_launcher_version, and the build is an empty
    // string while nothing is installed.
    EXPECT_EQ(seen[0].body, R"({"launcher":"0.2.4","build":""})");
    EXPECT_TRUE(seen[0].header("Authorization").has_value());

    install(built);
    const json::Value reply = run();
    seen = backend_->requests_to("/api/v1/me/seen");
    ASSERT_EQ(seen.size(), 1u);
    // After install, the report and the installed member both carry the build id from
    // installed.json.
    EXPECT_EQ(seen[0].body, R"({"launcher":"0.2.4","build":")" + built.build_id + "\"}");
    EXPECT_EQ(json::to_text(member(reply, "installed")), R"({"version":"1.0.0","buildId":")" + built.build_id + "\"}");
}

TEST_F(Refresh, RejectedUsageReportChangesNothing) {
    publish("1.0.0");
    sign_in_as_ada();
    // A 401 on the usage report does not sign out: the token stays and the reply shows no error.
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
    // With no session, none of refresh's requests carry an Authorization header.
    for (const auto& request : backend_->requests()) EXPECT_FALSE(request.header("Authorization").has_value());
}

}  // namespace
}  // namespace corvanite::launcher
