// The patch run through the dispatcher against the fixture backend with real published
// builds: outcome events (one per run, busy already false), progress, the install report,
// and the run's failures. Everything is observed through the shell's event seam, the
// backend's request log and the disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "fakes/launcher_harness.hpp"
#include "corvanite/launcher/session.hpp"
#include "corvanite/patch/chunk.hpp"
#include "corvanite/patch/install_state.hpp"
#include "corvanite/patch/staging_removal.hpp"
#include "corvanite/test_support/eventually.hpp"
#include "corvanite/fixture/fixture_backend.hpp"
#include "corvanite/test_support/published_build.hpp"
#include "corvanite/test_support/test_files.hpp"
#include "corvanite/publish/publish.hpp"
#include "corvanite/fixture/test_keys.hpp"

namespace corvanite::launcher {
namespace {

namespace fs = std::filesystem;
using fakes::LauncherHarness;
using fakes::RecordedEvent;
using fakes::rejection;
using fixture::Fault;
using test_support::random_bytes;
using test_support::read_file;
using test_support::write_file;

// Names of the events that end a run. outcomes(), run_patch and the busy check in SetUp count only
// these, so "patch-progress" events never count as an outcome.
const std::set<std::string> outcome_names = {"patch-done", "patch-error", "patch-cancelled", "auth-expired"};
constexpr std::string_view manifest_path = "/api/v1/game/windows/manifest";
// ManifestFailures reads the stored session secret under this service name before and after each
// failed run, to show the run left it as it was.
constexpr std::string_view service = "Corvanite Launcher";

// Every file below a folder with its content and modification time, to see that nothing changed.
std::map<std::string, std::pair<std::string, fs::file_time_type>> tree(const fs::path& root) {
    std::map<std::string, std::pair<std::string, fs::file_time_type>> out;
    // A folder that was never made gives an empty map, so two trees of it compare equal.
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        // Folders record "<dir>" in place of content but keep their times, so the comparison
        // catches a changed folder as well as a changed file.
        out[rel] = {e.is_regular_file() ? read_file(e.path()) : std::string("<dir>"), e.last_write_time()};
    }
    return out;
}

// Each test starts from the same source build and a backend account "ada". The launcher's install
// folder is dir_/"Corvanite Game", which no run has made yet.
class PatchTaskTest : public test_support::PublishedBuildTest {
protected:
    void SetUp() override {
        game_ = dir_ / "Corvanite Game";
        write_file(source_ / "Game.exe", "MZ the game");
        write_file(source_ / "empty.dat", "");
        // Twelve whole chunks plus a 17-byte tail, so the file spans several chunks and ends on a
        // short one.
        write_file(source_ / "data/big.bin", random_bytes(chunk_size * 12 + 17, 1));
        for (int i = 0; i < 12; ++i)
            write_file(source_ / "many" / (std::to_string(i) + ".bin"), random_bytes(3000, 100 + i));
        // sign_in later issues a token for this account.
        serve().add_account({"ada", "secret"});
        harness_ = std::make_unique<LauncherHarness>(backend_->url(), fixture::dev_manifest_public_key(),
                                                     dir_ / "config" / "settings.json");
        // Points the install folder at game_, which the tests inspect on disk. Every test here
        // uses the same values for the other settings.
        replace_settings(state(), Settings{game_.string(), "", "", true, true});
        // The flag's pointer is copied into the callback, so it is read at the moment each event
        // is emitted rather than when the test checks it.
        auto busy = state().busy;
        harness_->host->on_emit([this, busy](const RecordedEvent& e) {
            // Records busy as each outcome goes out. expect_outcomes_after_busy_cleared wants
            // false for every entry, meaning the run cleared busy before it emitted its outcome.
            if (outcome_names.count(e.name) != 0) busy_at_outcome_.push_back(busy->load());
            // With cancel_on_progress_ set, the cancel is sent from inside the progress emission
            // itself. This reaches the run while it is still reporting, which CancelDuringPlanning
            // relies on.
            if (e.name == "patch-progress" && cancel_on_progress_) harness_->call("cancel_patch");
        });
    }
    void TearDown() override {
        // Destroys the harness, and the launcher state it owns, before the base fixture tears down
        // its own parts.
        harness_.reset();
        PublishedBuildTest::TearDown();
    }

    AppState& state() { return *harness_->state; }

    // Signs with the development private key unless told otherwise. Passing another key, as
    // BadSignatureChangesNothingOnDisk does, yields a manifest that the harness's public key does
    // not match.
    publish::PublishResult publish(std::string version, fs::path key = fixture::dev_manifest_private_key()) {
        return PublishedBuildTest::publish(std::move(version),
                                           [&](publish::PublishOptions& o) { o.private_key = std::move(key); });
    }

    // Puts the token on the client and stores the session. Later runs send it as a Bearer header
    // and, after applying a build, post the install report. Tests that skip this run without a
    // token.
    void sign_in() {
        token_ = backend_->issue_token("ada");
        state().client->set_token(token_);
        store_session(state(), "ada", token_);
    }

    // Outcomes of all runs so far, in emission order. run_patch indexes into this list with the
    // count it took before starting.
    std::vector<RecordedEvent> outcomes() const {
        std::vector<RecordedEvent> out;
        for (const auto& e : harness_->host->events())
            if (outcome_names.count(e.name) != 0) out.push_back(e);
        return out;
    }

    // start_patch as the page sends it; its reply comes at once, the run's outcome as an event.
    RecordedEvent run_patch(bool verify) {
        // Counting first lets the wait below spot this run's outcome rather than one left by an
        // earlier run.
        const std::size_t before = outcomes().size();
        auto box = harness_->call("start_patch", json::Object{{"verify", verify}});
        // A count of 1 before wait() means the reply was already in the box when call returned.
        // The run itself goes on elsewhere.
        EXPECT_EQ(box.count(), 1u) << "start_patch answers before it returns";
        const auto reply = box.wait();
        EXPECT_TRUE(reply && reply->ok && reply->json == "null") << (reply ? reply->json : "no reply");
        // Waits up to 60 s for the number of outcome events to grow past `before`.
        const bool ended = harness_->host->wait_until(
            [&](const std::vector<RecordedEvent>& events) {
                std::size_t n = 0;
                for (const auto& e : events) n += outcome_names.count(e.name);
                return n > before;
            },
            std::chrono::seconds(60));
        EXPECT_TRUE(ended) << "the run never ended";
        // The run goes on after its outcome only to remove the finished staging folders.
        EXPECT_TRUE(test_support::eventually([&] { return finished_staging_dirs(game_).empty(); }))
            << "a finished staging folder outlived the run";
        const auto all = outcomes();
        // Returns the first outcome after `before`. A run that never ended yields an event named
        // "none", which fails every name check.
        return all.size() > before ? all[before] : RecordedEvent{"none", nullptr};
    }

    // The progress events since `from` (an index into all events).
    std::vector<json::Value> progress_since(std::size_t from) const {
        // Reads from a copy of the event list taken once, so events emitted meanwhile do not shift
        // the indices.
        std::vector<json::Value> out;
        const auto events = harness_->host->events();
        for (std::size_t i = from; i < events.size(); ++i)
            if (events[i].name == "patch-progress") out.push_back(events[i].payload);
        return out;
    }

    // Checks each manifest file's hash on disk, then that installed.json reads back equal to the
    // whole manifest.
    void expect_installed(const Manifest& manifest) {
        for (const FileEntry& entry : manifest.files) {
            SCOPED_TRACE(entry.path);
            EXPECT_TRUE(file_matches_hash(game_ / entry.path, entry.hash));
        }
        EXPECT_EQ(read_installed(game_), manifest);
    }

    // Every run so far ended with exactly one outcome, each emitted after busy was cleared.
    void expect_outcomes_after_busy_cleared(std::size_t runs) {
        // A count equal to `runs` means no run emitted two outcomes and none emitted zero.
        EXPECT_EQ(outcomes().size(), runs);
        EXPECT_EQ(busy_at_outcome_, std::vector<bool>(runs, false));
        EXPECT_FALSE(state().busy->load());
    }

    fs::path game_;
    std::unique_ptr<LauncherHarness> harness_;
    std::string token_;
    std::vector<bool> busy_at_outcome_;  // written under the host's lock
    // Atomic because the test thread sets it while the emit callback reads it during a run.
    std::atomic<bool> cancel_on_progress_{false};
};

// Expects every progress payload to carry a string "phase".
std::string phase_of(const json::Value& progress) { return progress.find("phase")->as_string(); }

// Five steps on one install folder: a fresh install, a run with nothing to do, a Verify, an
// update, then an uninstall. Each step starts from what the previous one left.
TEST_F(PatchTaskTest, InstallConfirmVerifyUpdateAndUninstall) {
    const Manifest first = publish("1.0.0").manifest;
    sign_in();

    // A fresh install: downloading, installing, finalizing, then "patch-done" with the version.
    std::size_t mark = harness_->host->events().size();
    auto outcome = run_patch(false);
    EXPECT_EQ(outcome.name, "patch-done");
    EXPECT_EQ(outcome.payload_json(), "\"1.0.0\"");
    expect_installed(first);
    auto progress = progress_since(mark);
    ASSERT_FALSE(progress.empty());
    // `at` only moves forward. A phase that comes back after a later one runs `at` past the end
    // and fails ASSERT_LT, while a phase that never appears is simply passed over.
    const std::vector<std::string> order = {"verifying", "downloading", "installing", "finalizing"};
    std::size_t at = 0;
    std::string phase;
    for (const json::Value& p : progress) {
        if (phase_of(p) != phase) {
            phase = phase_of(p);
            while (at < order.size() && order[at] != phase) ++at;
            ASSERT_LT(at, order.size()) << "phase out of order: " << phase;
            EXPECT_EQ(p.find("speed")->as_number().to_double(), 0.0) << "a phase starts with speed 0";
        }
    }
    // The run's last report is finalizing at done 1 of total 1, with its keys in this order.
    EXPECT_EQ(json::to_text(progress.back()), R"({"phase":"finalizing","done":1,"total":1,"speed":0.0})");
    // Exactly one install report, posted with the signed-in token.
    const auto reports = backend_->requests_to("/api/v1/me/event");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].method, "POST");
    EXPECT_EQ(reports[0].body, R"({"kind":"install"})");
    EXPECT_EQ(reports[0].header("Authorization"), "Bearer " + token_);

    // Nothing to do: no apply, no report, installed.json untouched, no progress (nothing hashed).
    backend_->clear_requests();
    // Snapshot of contents and times; an equal tree afterwards means the run wrote nothing at all,
    // not even the same bytes again.
    const auto installed_before = tree(game_);
    mark = harness_->host->events().size();
    outcome = run_patch(false);
    EXPECT_EQ(outcome.name, "patch-done");
    EXPECT_EQ(outcome.payload_json(), "\"1.0.0\"");
    EXPECT_TRUE(progress_since(mark).empty());
    EXPECT_EQ(tree(game_), installed_before);
    EXPECT_TRUE(backend_->requests_to("/api/v1/me/event").empty());
    EXPECT_TRUE(backend_->requests_to("/blobs/*").empty());

    // Verify over an intact install: every file hashed (verifying events only), nothing written.
    mark = harness_->host->events().size();
    outcome = run_patch(true);
    EXPECT_EQ(outcome.name, "patch-done");
    progress = progress_since(mark);
    ASSERT_FALSE(progress.empty());
    for (const json::Value& p : progress) EXPECT_EQ(phase_of(p), "verifying");
    // The last verifying report has hashed every file: done equals total.
    EXPECT_EQ(progress.back().find("done")->as_number().as_unsigned(),
              progress.back().find("total")->as_number().as_unsigned());
    EXPECT_EQ(tree(game_), installed_before);
    EXPECT_TRUE(backend_->requests_to("/api/v1/me/event").empty());

    // An update fetches only the changed content.
    write_file(source_ / "many/3.bin", random_bytes(3000, 999));
    // The new build differs from 1.0.0 only in many/3.bin.
    const Manifest second = publish("1.1.0").manifest;
    backend_->clear_requests();
    outcome = run_patch(false);
    EXPECT_EQ(outcome.payload_json(), "\"1.1.0\"");
    expect_installed(second);
    // One blob request: only the changed file's content is missing locally.
    EXPECT_EQ(backend_->requests_to("/blobs/*").size(), 1u);
    EXPECT_EQ(backend_->requests_to("/api/v1/me/event").size(), 1u);

    // The page's bootstrap answer reflects the update: the version and build id of 1.1.0, and busy
    // false.
    const auto boot = json::parse(harness_->answer("bootstrap").json);
    ASSERT_TRUE(boot.ok());
    EXPECT_EQ(json::to_text(*boot->find("installed")), R"({"version":"1.1.0","buildId":")" + second.build_id + "\"}");
    EXPECT_EQ(*boot->find("busy"), json::Value(false));

    // Four runs so far: install, nothing to do, Verify, update.
    expect_outcomes_after_busy_cleared(4);

    // Uninstalling removes both the install record and the game files.
    EXPECT_EQ(harness_->answer("uninstall_game").json, "null");
    EXPECT_FALSE(fs::exists(installed_state_path(game_)));
    EXPECT_FALSE(fs::exists(game_ / "Game.exe"));
    EXPECT_FALSE(fs::exists(game_ / "data" / "big.bin"));
}

// Every game file on disk already matches the build, but the install record is damaged in three
// ways. Each run must still write the record back and post an install report, without downloading
// anything.
TEST_F(PatchTaskTest, EmptyPlanStillRecordsTheBuild) {
    const Manifest built = publish("2.0.0").manifest;
    sign_in();
    ASSERT_EQ(run_patch(false).name, "patch-done");

    struct Case {
        const char* name;
        std::function<void()> damage;
    };
    const std::vector<Case> cases = {
        {"installed.json missing", [&] { fs::remove(installed_state_path(game_)); }},
        {"installed.json unreadable", [&] { write_file(installed_state_path(game_), "{\"app\":"); }},
        {"installed.json naming another build",
         [&] {
             Manifest other = built;
             other.build_id = "another-build";
             // Same files and hashes, different build id: only the id tells the run that the
             // record names another build.
             write_file(installed_state_path(game_), serialize_manifest(other).value());
         }},
    };
    // Starts at 1 for the install run above the loop.
    std::size_t runs = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        backend_->clear_requests();
        const auto outcome = run_patch(false);
        ++runs;
        EXPECT_EQ(outcome.name, "patch-done");
        // The record is rewritten to the exact manifest even though nothing was downloaded.
        EXPECT_EQ(read_installed(game_), built);
        EXPECT_TRUE(backend_->requests_to("/blobs/*").empty()) << "every file was current";
        // A report goes out each time, because each run records the build anew.
        EXPECT_EQ(backend_->requests_to("/api/v1/me/event").size(), 1u);
    }
    expect_outcomes_after_busy_cleared(runs);
}

// A finished staging folder that an earlier run left (its launcher closed or killed before the
// removal ended) goes at the end of any run: one with nothing to do, a Verify, one that fails. The
// staging folder of an interrupted download stays for the run that resumes from it.
TEST_F(PatchTaskTest, EveryRunsEndRemovesTheFinishedStagingFolders) {
    publish("1.0.0");
    ASSERT_EQ(run_patch(false).name, "patch-done");
    // The prefix marks this folder as a finished staging folder. `interrupted` sits in the live
    // chunk folder instead, which a resuming download still needs.
    const fs::path left = state_dir(game_) / (std::string(finished_staging_prefix) + "left-by-an-earlier-run");
    const fs::path interrupted = staging_chunk_dir(game_) / std::string(64, 'd');
    struct Case {
        const char* name;
        bool verify;
        std::function<void()> before;
        const char* outcome;
    };
    const Case cases[] = {
        {"nothing to do", false, [] {}, "patch-done"},
        {"Verify", true, [] {}, "patch-done"},
        {"a manifest that is refused", false,
         [&] { backend_->add_fault(Fault::fixed_status(std::string(manifest_path), 500)); }, "patch-error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Refilled on every case, because the previous case's run removed it.
        for (int i = 0; i < 50; ++i) write_file(left / "chunks" / std::to_string(i), "a chunk no run needs");
        write_file(left / "files" / "data" / "big.bin", "a file that was moved long ago");
        write_file(interrupted, "a chunk the next update resumes from");
        c.before();
        // The third case ends in "patch-error", so the removal is shown to happen on failed runs
        // too.
        EXPECT_EQ(run_patch(c.verify).name, c.outcome);
        EXPECT_FALSE(fs::exists(left));
        // The interrupted chunk survives every kind of run, content unchanged.
        EXPECT_EQ(read_file(interrupted), "a chunk the next update resumes from");
        backend_->clear_faults();
    }
}

// Two runs: one without a token, which must send no report, and one whose report the server
// rejects with 401.
TEST_F(PatchTaskTest, InstallReportOnlyWithATokenAndItsFailureIsDropped) {
    publish("1.0.0");
    EXPECT_EQ(run_patch(false).name, "patch-done");
    EXPECT_TRUE(backend_->requests_to("/api/v1/me/event").empty()) << "no token, no report";

    // Without the record, the second run has a build to record, so it sends a report.
    fs::remove(installed_state_path(game_));
    sign_in();
    backend_->add_fault(Fault::fixed_status(std::string("/api/v1/me/event"), 401));
    const auto outcome = run_patch(false);
    EXPECT_EQ(outcome.name, "patch-done") << "a rejected report is not a rejected session";
    EXPECT_EQ(backend_->requests_to("/api/v1/me/event").size(), 1u);
    // The 401 on the report left the token in place.
    EXPECT_TRUE(state().client->has_token());
    expect_outcomes_after_busy_cleared(2);
}

// Manifest failures map to an outcome and payload: 401 to "auth-expired" with null, anything else
// to "patch-error" with a message. The server's error text is passed on, except for a 404 and a
// missing build, which both get the same fixed message.
TEST_F(PatchTaskTest, ManifestFailures) {
    struct Case {
        const char* name;
        bool publish_build;
        std::optional<Fault> fault;
        std::string event;
        std::string payload;  // JSON
    };
    const std::vector<Case> cases = {
        {"404 with an error body", true,
         Fault::fixed_status(std::string(manifest_path), 404, R"({"error":"no such game"})"), "patch-error",
         "\"No build has been published yet.\""},
        {"nothing published", false, std::nullopt, "patch-error", "\"No build has been published yet.\""},
        {"401", true, Fault::fixed_status(std::string(manifest_path), 401, R"({"error":"expired"})"), "auth-expired",
         "null"},
        {"500 with an error body", true,
         Fault::fixed_status(std::string(manifest_path), 500, R"({"error":"database down"})"), "patch-error",
         "\"database down\""},
        {"503 without a body", true, Fault::fixed_status(std::string(manifest_path), 503), "patch-error",
         "\"the server answered 503 Service Unavailable\""},
        {"a reply of 2 GiB", true, Fault::filler_body(std::string(manifest_path), 2ull << 30), "patch-error",
         "\"the reply to /api/v1/game/windows/manifest is longer than 536870912 bytes\""},
        {"a reply without a length or an end", true, Fault::filler_body(std::string(manifest_path), std::nullopt),
         "patch-error", "\"the reply to /api/v1/game/windows/manifest is longer than 536870912 bytes\""},
    };
    sign_in();
    // Read once after sign-in. Each case compares the stored secret against this value.
    const auto stored = state().credentials->read_secret(service, state().client->base_url());
    std::size_t runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Wiping root_ before each case is what leaves "nothing published" without a build. The
        // other cases publish again.
        fs::remove_all(root_);
        if (c.publish_build) publish("1.0.0");
        // Each case runs with its own fault only, never one left by the case before.
        backend_->clear_faults();
        if (c.fault) backend_->add_fault(*c.fault);
        const auto outcome = run_patch(false);
        ++runs;
        EXPECT_EQ(outcome.name, c.event);
        EXPECT_EQ(outcome.payload_json(), c.payload);
        // The failure comes before any folder is created, so no case leaves an empty install
        // folder behind.
        EXPECT_FALSE(fs::exists(game_)) << "the install folder is made only after the manifest";
        EXPECT_TRUE(state().client->has_token()) << "the run clears no session";
        EXPECT_EQ(state().credentials->read_secret(service, state().client->base_url()).value(), stored.value());
        EXPECT_EQ(cached_username(state()), "ada");
    }
    expect_outcomes_after_busy_cleared(runs);
}

TEST_F(PatchTaskTest, BadSignatureChangesNothingOnDisk) {
    publish("1.0.0");
    ASSERT_EQ(run_patch(false).name, "patch-done");
    const auto before = tree(game_);

    // A second key pair in the test folder, unknown to the harness, which verifies with the
    // development public key.
    auto other_key = publish::generate_key_pair(dir_ / "other.pem", dir_ / "other.pub");
    ASSERT_TRUE(other_key.ok());
    write_file(source_ / "Game.exe", "MZ a new game");
    // The new build is signed with the other key, so its manifest fails the launcher's signature
    // check.
    publish("1.1.0", dir_ / "other.pem");
    backend_->clear_requests();
    const auto outcome = run_patch(false);
    EXPECT_EQ(outcome.name, "patch-error");
    ASSERT_TRUE(outcome.payload.is_string());
    // rfind(text, 0) == 0 means the message starts with this text; whatever follows it is not
    // checked.
    EXPECT_EQ(outcome.payload.as_string().rfind("the build manifest is not signed by this launcher's publisher key", 0),
              0u)
        << outcome.payload.as_string();
    // The rejected build changes nothing on disk and downloads no content.
    EXPECT_EQ(tree(game_), before);
    EXPECT_TRUE(backend_->requests_to("/blobs/*").empty());
    expect_outcomes_after_busy_cleared(2);
}

// A plain file sits where the install folder's parent must be, so the folder cannot be made.
TEST_F(PatchTaskTest, FolderThatCannotBeCreated) {
    publish("1.0.0");
    write_file(dir_ / "blocker", "a file where a folder must go");
    const fs::path folder = dir_ / "blocker" / "Game";
    replace_settings(state(), Settings{folder.string(), "", "", true, true});
    const auto outcome = run_patch(false);
    EXPECT_EQ(outcome.name, "patch-error");
    // Either errno message is accepted: which one comes back depends on how the platform reports a
    // path through a file.
    const std::set<std::string> expected = {
        "Cannot create " + folder.string() + ": " + std::generic_category().message(ENOTDIR),
        "Cannot create " + folder.string() + ": " + std::generic_category().message(EEXIST)};
    EXPECT_EQ(expected.count(outcome.payload.as_string()), 1u) << outcome.payload.as_string();
    expect_outcomes_after_busy_cleared(1);
}

// Verify on an intact install is sent a cancel at its first progress report. It must stop part
// way, write nothing and fetch nothing.
TEST_F(PatchTaskTest, CancelDuringPlanning) {
    publish("1.0.0");
    ASSERT_EQ(run_patch(false).name, "patch-done");
    const auto before = tree(game_);
    backend_->clear_requests();
    cancel_on_progress_ = true;  // the first verifying report asks the run to stop
    const auto outcome = run_patch(true);
    cancel_on_progress_ = false;
    EXPECT_EQ(outcome.name, "patch-cancelled");
    EXPECT_EQ(outcome.payload_json(), "null");
    // Covers verifying reports from both runs; none reaches its total, so the cancelled run
    // stopped before hashing every file.
    for (const json::Value& p : progress_since(0)) {
        if (phase_of(p) != "verifying") continue;
        EXPECT_LT(p.find("done")->as_number().as_unsigned(), p.find("total")->as_number().as_unsigned());
    }
    EXPECT_EQ(tree(game_), before);
    EXPECT_TRUE(backend_->requests_to("/blobs/*").empty());
    // Two runs: the install and the cancelled Verify.
    expect_outcomes_after_busy_cleared(2);
}

// Three calls back to back while the first run waits on a delayed manifest: the second start is
// refused, and the cancel still stops the first run.
TEST_F(PatchTaskTest, StartCancelStartInQuickSuccession) {
    publish("1.0.0");
    // The manifest answers late, so the three calls all land while the run waits for it.
    backend_->add_fault(Fault::delay_head(std::string(manifest_path), std::chrono::milliseconds(300)));
    // A 300 ms delay on the manifest's reply head keeps the first run waiting while the other two
    // calls arrive.
    auto first = harness_->call("start_patch", json::Object{{"verify", false}});
    auto cancel = harness_->call("cancel_patch");
    auto second = harness_->call("start_patch", json::Object{{"verify", false}});
    EXPECT_EQ(first.wait()->json, "null");
    EXPECT_EQ(cancel.wait()->json, "null");
    EXPECT_EQ(second.wait()->json, rejection("An update is already running."));
    // The refused start does not reset the cancel flag, so the running run still sees it.
    EXPECT_TRUE(state().cancel_requested->load()) << "the refused start leaves the cancel in place";
    ASSERT_TRUE(harness_->host->wait_for_event("patch-cancelled", 1, std::chrono::seconds(60)));
    EXPECT_TRUE(backend_->requests_to("/blobs/*").empty());
    // The run ended before installing anything, so no install record exists.
    EXPECT_FALSE(read_installed(game_).has_value());
    expect_outcomes_after_busy_cleared(1);
}

// Whatever the server does with the manifest or the blobs, "patch-cancelled" comes within a
// second of the cancel, and the next run installs the build.
TEST_F(PatchTaskTest, ACancelEndsTheRunWithinASecondWhateverTheServerDoes) {
    // Four ways a server can stall, each cancelled mid-request. Each stall must end in
    // "patch-cancelled" within one second, and a clean run must then install the build.
    const Manifest built = publish("1.0.0").manifest;
    const std::string manifest(manifest_path);
    struct Case {
        const char* name;
        Fault fault;
        std::string waits_on;  // the path whose request is open when the cancel comes
    };
    // Those that send nothing come last: they keep their requests open until their delay ends.
    const Case cases[] = {
        {"blobs trickled a byte a second", Fault::slow_body("/blobs/*", 1), "/blobs/*"},
        {"the manifest trickled a byte a second", Fault::slow_body(manifest, 1), manifest},
        {"no reply head for the blobs", Fault::delay_head("/blobs/*", std::chrono::seconds(600)), "/blobs/*"},
        {"no reply head for the manifest", Fault::delay_head(manifest, std::chrono::seconds(600)), manifest},
    };
    std::size_t runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the game folder each case forces a full download, so a blob request is sure to
        // be made and stall.
        fs::remove_all(game_);
        backend_->clear_faults();
        backend_->add_fault(c.fault);
        backend_->clear_requests();
        auto start = harness_->call("start_patch", json::Object{{"verify", false}});
        ASSERT_EQ(start.wait()->json, "null");
        // First the stalled request must reach the server; then it must still be open, so the
        // cancel arrives while it hangs.
        ASSERT_TRUE(test_support::eventually([&] { return !backend_->requests_to(c.waits_on).empty(); }));
        ASSERT_TRUE(backend_->await_open_requests_at_least(1, std::chrono::seconds(10)));
        // Counts the cancels already seen, so the wait below needs one more than that.
        const std::size_t cancelled_before = [&] {
            std::size_t n = 0;
            for (const auto& e : outcomes()) n += e.name == "patch-cancelled" ? 1 : 0;
            return n;
        }();

        EXPECT_EQ(harness_->answer("cancel_patch").json, "null");
        // The one-second budget starts at the cancel's reply.
        if (!harness_->host->wait_for_event("patch-cancelled", cancelled_before + 1, std::chrono::seconds(1))) {
            backend_.reset();  // ends what still trickles or waits, so that the run can end
            FAIL() << "no \"patch-cancelled\" 1 s after the cancel";
        }
        ++runs;
        EXPECT_EQ(outcomes().back().name, "patch-cancelled");
        EXPECT_FALSE(state().busy->load());
        // A server that sends nothing sees the hang-up only when its delay ends; one that trickles
        // sees it at its next byte but one.
        if (c.fault.kind == fixture::FaultKind::slow_body) {
            // A trickling server notices the hang-up at its next bytes, so within 5 s no request
            // may stay open.
            EXPECT_TRUE(backend_->await_open_requests_at_most(0, std::chrono::seconds(5))) << "a request was left open";
        }
        // A cancelled run records no install.
        EXPECT_FALSE(read_installed(game_).has_value());

        // With the fault gone, the next run must install everything. Nothing a cancelled run left
        // behind may block it.
        backend_->clear_faults();
        EXPECT_EQ(run_patch(false).name, "patch-done");
        ++runs;
        expect_installed(built);
    }
    expect_outcomes_after_busy_cleared(runs);
}

// A cancel sent with no run going does not reach the next run, which installs the build in full. A
// refused start, by contrast, leaves the cancel in place.
TEST_F(PatchTaskTest, CancelWithoutARunIsUndoneByTheNextStart) {
    const Manifest built = publish("1.0.0").manifest;
    EXPECT_EQ(harness_->answer("cancel_patch").json, "null");
    EXPECT_EQ(run_patch(false).name, "patch-done");
    expect_installed(built);
    expect_outcomes_after_busy_cleared(1);
}

// A 401 on a chunk download ends the run as "auth-expired". The token stays and no install report
// is sent.
TEST_F(PatchTaskTest, RejectedChunkDownloadEndsAsAuthExpired) {
    publish("1.0.0");
    sign_in();
    backend_->add_fault(Fault::fixed_status("/blobs/*", 401));
    const auto outcome = run_patch(false);
    EXPECT_EQ(outcome.name, "auth-expired");
    EXPECT_EQ(outcome.payload_json(), "null");
    EXPECT_TRUE(state().client->has_token());
    EXPECT_TRUE(backend_->requests_to("/api/v1/me/event").empty());
    // The next run, with the session accepted again, reuses what the first one staged.
    backend_->clear_faults();
    // The second run, without the fault, finishes the install.
    EXPECT_EQ(run_patch(false).name, "patch-done");
    expect_outcomes_after_busy_cleared(2);
}

// While a run waits on its delayed manifest, a save that moves the install folder and an uninstall
// are both refused. A save that changes only the display name goes through, and the run still
// installs into the original folder.
TEST_F(PatchTaskTest, SettingsSavedDuringARunDoNotReachIt) {
    publish("1.0.0");
    backend_->add_fault(Fault::delay_head(std::string(manifest_path), std::chrono::milliseconds(300)));
    auto start = harness_->call("start_patch", json::Object{{"verify", false}});
    EXPECT_EQ(start.wait()->json, "null");
    const fs::path elsewhere = dir_ / "Elsewhere";
    EXPECT_EQ(harness_
                  ->answer("save_settings",
                           json::Object{{"settings", settings_value(Settings{elsewhere.string(), "", "", true, true})}})
                  .json,
              rejection("The install folder cannot change while the game is running or updating."));
    // The current settings with only the display name changed. The install folder stays the same,
    // so this save is allowed.
    Settings same = settings_snapshot(state());
    same.display_name = "Bo";
    EXPECT_TRUE(harness_->answer("save_settings", json::Object{{"settings", settings_value(same)}}).ok);
    EXPECT_EQ(harness_->answer("uninstall_game").json, rejection("The game is running or updating."));
    ASSERT_TRUE(harness_->host->wait_for_event("patch-done", 1, std::chrono::seconds(60)));
    // The install landed in game_, the folder the run started with.
    EXPECT_TRUE(read_installed(game_).has_value());
    expect_outcomes_after_busy_cleared(1);
}

}  // namespace
}  // namespace corvanite::launcher
