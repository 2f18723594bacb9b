// The launcher's own update through its two commands, against the fixture backend: the check
// and the pending update, the installer download with its progress events, the signature
// check that refuses foreign or damaged installers, and the hand-over to a real installer
// process. Events, the exit and the restart are observed at the shell seam.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_shell.hpp"
#include "corvanite/backend/client.hpp"
#include "corvanite/config/shell_config.hpp"
#include "corvanite/launcher/app_state.hpp"
#include "corvanite/launcher/commands/focus_main_window.hpp"
#include "corvanite/launcher/commands/update_commands.hpp"
#include "corvanite/platform/xdg_desktop.hpp"
#include "corvanite/self_update/facility.hpp"
#include "corvanite/test_support/eventually.hpp"
#include "corvanite/fixture/fixture_backend.hpp"
#include "corvanite/fixture/minisign_tool.hpp"
#include "corvanite/test_support/peak_memory.hpp"
#include "corvanite/test_support/scoped_variable.hpp"
#include "corvanite/test_support/temp_dir.hpp"
#include "corvanite/test_support/test_files.hpp"
#include "corvanite/fixture/test_keys.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace corvanite;
using namespace corvanite::launcher;
using test_support::eventually;
using fixture::Fault;
using fixture::FixtureBackend;
using fixture::LauncherRelease;
using test_support::read_file;

// The path the check must request: platform linux, arch x86_64, and 0.2.4, the version these tests
// expect the launcher to report.
constexpr const char* endpoint_path = "/api/v1/launcher/update/linux/x86_64/0.2.4";

// Turns success and refusal into one string, JSON text or "rejected: " plus the error, so a single
// comparison covers both outcomes.
std::string answer_text(const CommandResult& r) { return r ? json::to_text(*r) : "rejected: " + r.error().text(); }

class LauncherUpdate : public testing::Test {
protected:
    void SetUp() override {
        // The folder must exist because tmpdir_ already points TMPDIR at it; installers are
        // unpacked beneath it.
        fs::create_directories(work_ / "tmp");

        context::AppContext context;
        context.identity = config::app_identity();
        context.facilities.updater = config::updater_settings();
        // The fake host records emitted events, the exit code, restarts and window operations,
        // instead of acting on them.
        host_ = std::make_shared<corvanite::fakes::FakeShellHost>(std::move(context));
        app_ = std::make_unique<launcher::AppHandle>(host_, std::make_shared<launcher::StateRegistry>());
        state_.client = use_backend(backend_.url());
        state_.desktop = std::make_shared<platform::XdgDesktop>();
        state_.self_update = std::make_shared<self_update::Facility>(state_.desktop);
    }
    // Static so that a test can swap state_.client for a client on another base URL. The client
    // carries the fixture's manifest public key.
    static std::shared_ptr<backend::BackendClient> use_backend(const std::string& url) {
        auto client = backend::new_backend_client(url, fixture::dev_manifest_public_key());
        EXPECT_TRUE(client.ok());
        return *client;
    }

    // A shell script that records its own path and its arguments in `marker`.
    std::string installer_script(const fs::path& marker, std::size_t padding = 0) const {
        // The script writes $0 and each argument, one per line, into the marker and exits 0. The
        // padding is appended as a shell comment, so it only grows the file. For example, padding
        // 200'000 yields a download of a little over 200 kB without changing what the script does.
        return "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + marker.string() + "'\nexit 0\n# " +
               std::string(padding, 'x') + "\n";
    }

    void offer(LauncherRelease release) {
        auto set = backend_.set_launcher_release(std::move(release));
        ASSERT_TRUE(set.ok()) << set.error().chain_text();
    }

    CommandResult check() { return check_launcher_update(*app_, state_); }
    CommandResult install() { return install_launcher_update(*app_, state_); }

    // Read under pending_update_mutex because install may run on another thread, as the
    // overlapping and async tests do.
    std::optional<std::string> pending_version() {
        std::lock_guard lock(state_.pending_update_mutex);
        return state_.pending_update ? std::optional(state_.pending_update->version) : std::nullopt;
    }

    // Each entry is an installer's private folder, so an empty result means no installer was kept.
    std::vector<fs::path> installer_folders() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(work_ / "tmp")) out.push_back(e.path());
        return out;
    }

    // Collects the [downloaded, total] pair of each progress event in the order the events were
    // emitted.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress() const {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
        for (const auto& e : host_->events()) {
            if (e.name != "launcher-update-progress") continue;
            const auto& pair = e.payload.as_array();
            out.emplace_back(pair.at(0).as_number().as_unsigned(), pair.at(1).as_number().as_unsigned());
        }
        return out;
    }

    FixtureBackend backend_;
    const test_support::TempDir work_dir_{"corvanite-update-test"};
    // Depends on work_dir_ being declared above it, and tmpdir_ in turn depends on work_; the
    // members are initialized in declaration order.
    const fs::path work_ = work_dir_.path();
    // The installer's private folder is made under the temporary folder: this one, whatever a
    // test sets it to meanwhile.
    const test_support::ScopedVariable tmpdir_{"TMPDIR", (work_ / "tmp").string()};
    std::shared_ptr<corvanite::fakes::FakeShellHost> host_;
    std::unique_ptr<launcher::AppHandle> app_;
    AppState state_;
};

TEST_F(LauncherUpdate, CheckOffersOnlyHigherVersions) {
    struct Case {
        std::optional<std::string> version;  // none: the endpoint answers 204
        std::optional<std::string> notes;
        std::string reply;
    };
    // Only a strictly higher version is offered. A pre-release of 0.2.4 ranks below it, build
    // metadata does not count, and 1.0.0-beta.2 is offered because its major 1 exceeds 0 despite
    // the pre-release.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "null"},
        {"0.2.4", "same", "null"},
        {"0.2.3", "older", "null"},
        {"0.2.4-rc.1", "a pre-release of this one", "null"},
        {"0.2.4+build.7", "this one with build metadata", "null"},
        {"0.2.5", "Fixes.\nMore \"fixes\".", R"({"version":"0.2.5","notes":"Fixes.\nMore \"fixes\"."})"},
        {"1.0.0-beta.2", std::nullopt, R"({"version":"1.0.0-beta.2","notes":null})"},
    };
    // A signed-in player: the token must not reach the update endpoint.
    state_.client->set_token("player-token");
    // Each case either publishes a release or clears it. A pending update must exist exactly when
    // the reply is not "null".
    for (const Case& c : cases) {
        if (c.version)
            offer({.version = *c.version, .notes = c.notes, .installer = "x"});
        else
            backend_.clear_launcher_release();
        const auto reply = check();
        EXPECT_EQ(answer_text(reply), c.reply) << c.version.value_or("204");
        EXPECT_EQ(pending_version().has_value(), c.reply != "null") << c.version.value_or("204");
    }
    // One request per case, each to the exact endpoint with Accept set to JSON, and none with the
    // player's token.
    const auto requests = backend_.requests_to("/api/v1/launcher/update/*");
    ASSERT_EQ(requests.size(), std::size(cases));
    for (const auto& r : requests) {
        EXPECT_EQ(r.path, endpoint_path);
        EXPECT_EQ(r.header("Accept"), "application/json");
        EXPECT_EQ(r.header("Authorization"), std::nullopt);
    }
}

// The version is compared first: a release that is not newer is no update, whether or not it
// carries an installer for this platform; only a newer one must be complete.
TEST_F(LauncherUpdate, OlderAndEqualReleasesAreNullWhateverElseTheyLack) {
    const std::string linux_entry = R"("platforms":{"linux-x86_64":{"signature":"c2ln","url":"http://127.0.0.1:1/x"}})";
    const std::string windows_entry =
        R"("platforms":{"windows-x86_64":{"signature":"c2ln","url":"http://127.0.0.1:1/x"}})";
    const std::string invalid = "rejected: the update endpoint did not answer with a valid release: ";
    // Rows up to the seventh are not newer than 0.2.4 and give null despite missing or malformed
    // platforms. From there on, each newer release must name a complete linux-x86_64 entry, and a
    // document without a version is refused.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"version":"0.2.4"})", "null"},
        {R"({"version":"0.2.3","platforms":{}})", "null"},
        {R"({"version":"0.2.4",)" + windows_entry + "}", "null"},
        {R"({"version":"0.1.0","platforms":null,"notes":7})", "null"},
        {R"({"version":"0.2.4-rc.1","platforms":{"linux-x86_64":"not an entry"}})", "null"},
        {R"({"version":"0.2.4+build.7","platforms":{"linux-x86_64":{}}})", "null"},
        {R"({"version":"0.2.5"})", invalid + "missing object `platforms`"},
        {R"({"version":"0.2.5",)" + windows_entry + "}", invalid + "the release has no installer for linux-x86_64"},
        {R"({"version":"0.2.5","platforms":{"linux-x86_64":{"url":"http://127.0.0.1:1/x"}}})",
         invalid + "missing field `signature` of platform linux-x86_64"},
        {R"({"platforms":{}})", invalid + "missing field `version`"},
        {R"({"version":"0.2.5",)" + linux_entry + "}", R"({"version":"0.2.5","notes":null})"},
    };
    for (const auto& [document, reply] : cases) {
        // Clearing the faults first means this row's document is the only answer. A reply starting
        // with '{' means an offer.
        backend_.clear_faults();
        backend_.add_fault(Fault::fixed_status(endpoint_path, 200, document));
        EXPECT_EQ(answer_text(check()), reply) << document;
        EXPECT_EQ(pending_version().has_value(), reply.front() == '{') << document;
    }
}

TEST_F(LauncherUpdate, AFailedCheckKeepsTheOfferAndAnEmptyOneClearsIt) {
    // The offer that the failures below must leave in place.
    offer({.version = "0.3.0", .installer = "x"});
    ASSERT_EQ(answer_text(check()), R"({"version":"0.3.0","notes":null})");

    const std::string windows_only =
        R"({"version":"0.3.0","pub_date":"2024-05-01T12:00:00Z","platforms":{"windows-x86_64":{"signature":"c2ln","url":"http://127.0.0.1:1/x"}}})";
    // A 500 and a 404 give the same refusal. Only prefixes are compared, so anything a message
    // adds after its prefix may vary.
    const std::pair<Fault, std::string> failures[] = {
        {Fault::fixed_status(endpoint_path, 500, R"({"error":"boom"})"),
         "Could not fetch a valid release JSON from the remote"},
        {Fault::fixed_status(endpoint_path, 404), "Could not fetch a valid release JSON from the remote"},
        {Fault::fixed_status(endpoint_path, 200, R"({"hello":"world"})"),
         "the update endpoint did not answer with a valid release: missing field `version`"},
        {Fault::fixed_status(endpoint_path, 200, "[1,2]"),
         "the update endpoint did not answer with a valid release: the document is not a JSON object"},
        {Fault::fixed_status(endpoint_path, 200, "not json at all"),
         "the update endpoint did not answer with a valid release: "},
        {Fault::fixed_status(endpoint_path, 200, R"({"version":"three","platforms":{}})"),
         "the update endpoint did not answer with a valid release: the release has no installer for linux-x86_64"},
        {Fault::fixed_status(endpoint_path, 200, windows_only),
         "the update endpoint did not answer with a valid release: the release has no installer for linux-x86_64"},
        {Fault::fixed_status(endpoint_path, 200,
                             R"({"version":"v0.3.0","platforms":{"linux-x86_64":{"signature":"","url":""}}})"),
         "the update endpoint did not answer with a valid release: invalid semantic version `v0.3.0`"},
    };
    for (const auto& [fault, refusal] : failures) {
        backend_.clear_faults();
        backend_.add_fault(fault);
        const auto reply = check();
        ASSERT_FALSE(reply.ok()) << refusal;
        EXPECT_TRUE(reply.error().text().starts_with(refusal)) << reply.error().text();
        // Every failed check leaves the earlier 0.3.0 offer pending.
        EXPECT_EQ(pending_version(), "0.3.0") << refusal;
    }
    backend_.clear_faults();
    // An empty answer, unlike a failed one, clears the pending update.
    backend_.clear_launcher_release();
    EXPECT_EQ(answer_text(check()), "null");
    EXPECT_EQ(pending_version(), std::nullopt);
}

TEST_F(LauncherUpdate, CheckRejectsBadEndpointsWithoutTouchingTheOffer) {
    offer({.version = "0.3.0", .installer = "x"});
    ASSERT_TRUE(check().ok());
    // Covers malformed URLs, a scheme that is neither HTTPS nor HTTP, and a refused connection.
    // Each is matched by prefix, because the connection error's tail may differ.
    const std::pair<std::string, std::string> endpoints[] = {
        {"not a url", "Bad scheme"},
        {"http://[::1", "Bad IPv6 address"},
        // The configuration admits plain HTTP, so the message names both.
        {"ftp://127.0.0.1", "the update endpoint must use HTTPS or HTTP: ftp://127.0.0.1/api/v1/launcher/update/"},
        // A port nothing listens on.
        {"http://127.0.0.1:1",
         "the update check failed: the request to http://127.0.0.1:1/api/v1/launcher/update/"
         "linux/x86_64/0.2.4 failed: "},
    };
    // Kept so the fixture's own client is back in place once the loop ends.
    const auto original = state_.client;
    for (const auto& [base, refusal] : endpoints) {
        state_.client = use_backend(base);
        const auto reply = check();
        ASSERT_FALSE(reply.ok()) << base;
        EXPECT_TRUE(reply.error().text().starts_with(refusal)) << base << ": " << reply.error().text();
        EXPECT_EQ(pending_version(), "0.3.0");
    }
    state_.client = original;
}

TEST_F(LauncherUpdate, InstallHandsOverToTheVerifiedInstallerAndEnds) {
    const fs::path marker = work_ / "installer-ran";
    // The padding makes the download long enough to report progress more than once, which the
    // events check below requires.
    const std::string installer = installer_script(marker, 200'000);
    offer({.version = "0.3.0", .installer = installer});
    ASSERT_TRUE(check().ok());

    const auto outcome = install();
    // The fake shell does not end the process: the command says so instead of replying.
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().text(), "the launcher did not end for its update");
    // The command asked the shell for exit code 0 and one restart.
    EXPECT_EQ(host_->exit_code(), 0);
    EXPECT_EQ(host_->restart_count(), 1);

    // The installer runs as its own process, so the test waits until the marker holds at least its
    // first line.
    ASSERT_TRUE(eventually([&] { return read_file(marker).find('\n') != std::string::npos; }))
        << "the installer did not run";
    const std::string ran = read_file(marker);
    // The first line is $0, the path of the started installer; the only argument after it is
    // --passive.
    const fs::path started = ran.substr(0, ran.find('\n'));
    EXPECT_EQ(ran.substr(ran.find('\n') + 1), "--passive\n");
    // The installer sits in its own folder directly under work_/tmp. The folder and the file are
    // both owner-only read, write and execute, and the file holds exactly the offered bytes.
    EXPECT_EQ(started.parent_path().parent_path(), work_ / "tmp");
    EXPECT_EQ(fs::status(started.parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(started).permissions(), fs::perms::owner_all);
    EXPECT_EQ(read_file(started), installer);

    const auto events = progress();
    ASSERT_GT(events.size(), 1u);
    // Every event carries the full size as its total, and the downloaded count strictly increases
    // up to that size.
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].second, installer.size());
        if (i > 0) {
            EXPECT_GT(events[i].first, events[i - 1].first);
        }
    }
    EXPECT_EQ(events.back().first, installer.size());
    // The installer is fetched once, asking for octet-stream.
    const auto downloads = backend_.requests_to("/downloads/*");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].header("Accept"), "application/octet-stream");

    // The first install consumed the pending update, so a second one is refused.
    const auto again = install();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().text(), "No launcher update is pending.");
}

TEST_F(LauncherUpdate, ADownloadWithoutLengthReportsTotalZero) {
    const fs::path marker = work_ / "installer-ran";
    const std::string installer = installer_script(marker, 150'000);
    // When the server announces no length, every event reports total 0, while the downloaded count
    // still ends at the full size.
    offer({.version = "0.3.0", .installer = installer, .announce_length = false});
    ASSERT_TRUE(check().ok());
    EXPECT_FALSE(install().ok());
    EXPECT_EQ(host_->exit_code(), 0);
    const auto events = progress();
    ASSERT_GT(events.size(), 1u);
    for (const auto& [downloaded, total] : events) EXPECT_EQ(total, 0u) << downloaded;
    EXPECT_EQ(events.back().first, installer.size());
    EXPECT_TRUE(eventually([&] { return fs::exists(marker); }));
}

// The installer goes to its private file as it arrives: one of 200 MiB sent without a length
// raises the launcher's peak memory by a few MiB at most, where holding it would take hundreds.
TEST_F(LauncherUpdate, TheInstallerIsWrittenAsItArrivesNotHeldInMemory) {
    const fs::path marker = work_ / "installer-ran";
    const std::size_t size = 200 * test_support::mib;
    offer({.version = "0.3.0", .installer = installer_script(marker, size), .announce_length = false});
    ASSERT_TRUE(check().ok());

    // Measures peak growth from this point, around the install alone.
    const test_support::PeakMemory peak;
    const auto outcome = install();
    const std::uint64_t growth = peak.growth();

    EXPECT_EQ(outcome.error().text(), "the launcher did not end for its update");
    EXPECT_EQ(host_->exit_code(), 0);
    // 16 MiB for a 200 MiB installer shows the download was streamed to disk, not held in memory.
    EXPECT_LT(growth, 16 * test_support::mib) << "peak memory rose by " << growth / test_support::mib << " MiB";
    ASSERT_TRUE(eventually([&] { return read_file(marker).find('\n') != std::string::npos; }));
    const std::string ran = read_file(marker);
    // The started file's size equals the script's size, so the streamed write lost nothing.
    EXPECT_EQ(fs::file_size(ran.substr(0, ran.find('\n'))), installer_script(marker, size).size());
    EXPECT_EQ(progress().back().first, installer_script(marker, size).size());
}

// While it arrives the installer is a file its owner alone may read and write, and nobody may
// run; it becomes executable only once its signature has held.
TEST_F(LauncherUpdate, TheInstallerIsNotExecutableUntilItsSignatureHeld) {
    const fs::path marker = work_ / "installer-ran";
    offer({.version = "0.3.0", .installer = installer_script(marker, 400'000)});
    ASSERT_TRUE(check().ok());
    // The slow body keeps the download running long enough for the test to see the partial file.
    backend_.add_fault(Fault::slow_body("/downloads/*", 400'000));
    auto installing = std::async(std::launch::async, [&] { return install(); });
    std::optional<fs::perms> while_downloading;
    // Polls the installer folders until any entry appears and records that entry's permissions.
    ASSERT_TRUE(eventually([&] {
        for (const fs::path& folder : installer_folders()) {
            for (const auto& e : fs::directory_iterator(folder)) while_downloading = e.status().permissions();
        }
        return while_downloading.has_value();
    }));
    // While still downloading, the file is owner read and write only, with no execute bit.
    EXPECT_EQ(*while_downloading, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(installing.get().error().text(), "the launcher did not end for its update");
    EXPECT_TRUE(eventually([&] { return fs::exists(marker); }));
    EXPECT_FALSE(progress().empty());
}

TEST_F(LauncherUpdate, TwoOverlappingInstallsRunOneInstaller) {
    const fs::path marker = work_ / "installer-ran";
    offer({.version = "0.3.0", .installer = installer_script(marker, 100'000)});
    ASSERT_TRUE(check().ok());
    // The first download trickles, so the second install starts while the first one runs.
    backend_.add_fault(Fault::slow_body("/downloads/*", 200'000));
    auto first = std::async(std::launch::async, [&] { return install(); });
    // Waits until the first install has taken the pending update, shown by its download request or
    // the cleared offer.
    ASSERT_TRUE(eventually([&] { return !backend_.requests_to("/downloads/*").empty() || !pending_version(); }));
    // The second install finds nothing pending, so only one download and one installer run.
    const auto second = install();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().text(), "No launcher update is pending.");
    EXPECT_EQ(first.get().error().text(), "the launcher did not end for its update");
    EXPECT_EQ(backend_.requests_to("/downloads/*").size(), 1u);
    EXPECT_TRUE(eventually([&] { return fs::exists(marker); }));
}

TEST_F(LauncherUpdate, RefusedInstallersAreNeitherKeptNorRun) {
    const fs::path marker = work_ / "installer-ran";
    const std::string installer = installer_script(marker, 50'000);
    const fs::path other_pub = work_ / "other.pub", other_key = work_ / "other.key";
    // A second key pair whose signatures the launcher must not accept.
    ASSERT_TRUE(fixture::minisign_generate(other_pub, other_key).ok());
    const auto foreign = fixture::minisign_signature(installer, {.secret_key = other_key});
    ASSERT_TRUE(foreign.ok());
    // A legacy-format signature of other bytes than the installer, to be paired with the real
    // installer.
    auto of_other_installer = fixture::minisign_signature(installer + "more", {.legacy = true});
    ASSERT_TRUE(of_other_installer.ok());

    struct Case {
        const char* name;
        std::optional<std::string> signature;  // none: the fixture's valid one
        std::optional<Fault> fault;
        std::string refusal;
    };
    // Signature refusals, a corrupted body, a truncated body and HTTP errors on the download. Each
    // one must end the same way: nothing pending, nothing kept, no exit and no restart.
    const Case cases[] = {
        {"signed by another key", *foreign, std::nullopt,
         "the installer was refused: the installer is signed with another key"},
        {"the signature of other bytes", *of_other_installer, std::nullopt,
         "the installer was refused: the installer's signature does not match its content"},
        {"a byte changed on the way", std::nullopt, Fault::corrupt_body("/downloads/*"),
         "the installer was refused: the installer's signature does not match its content"},
        {"a signature that is not Base64", "not*base64", std::nullopt,
         "the installer was refused: the release's signature is not valid Base64"},
        {"a signature file that is no signature", fixture::base64_encode("untrusted comment: x\n"), std::nullopt,
         "the installer was refused: the minisign signature is malformed"},
        {"a body cut short", std::nullopt, Fault::truncate_body("/downloads/*", 1000),
         "the installer download failed: "},
        {"a missing installer", std::nullopt, Fault::fixed_status("/downloads/*", 404),
         "`Download request failed with status: 404 Not Found`"},
        {"an installer server in trouble", std::nullopt, Fault::fixed_status("/downloads/*", 503, "busy"),
         "`Download request failed with status: 503 Service Unavailable`"},
    };
    for (const Case& c : cases) {
        backend_.clear_faults();
        // Each row offers the release anew and checks again, because the previous failure cleared
        // the pending update.
        offer({.version = "0.3.0", .installer = installer, .signature = c.signature});
        ASSERT_TRUE(check().ok()) << c.name;
        if (c.fault) backend_.add_fault(*c.fault);
        const auto outcome = install();
        ASSERT_FALSE(outcome.ok()) << c.name;
        EXPECT_TRUE(outcome.error().text().starts_with(c.refusal)) << c.name << ": " << outcome.error().text();
        // The HTTP status rows give the whole expected message, so they are compared in full.
        if (c.refusal.front() == '`') {
            EXPECT_EQ(outcome.error().text(), c.refusal);  // the whole text
        }
        // A failed install drops the pending update, so the next install is refused until a new
        // check.
        EXPECT_EQ(pending_version(), std::nullopt) << c.name << ": a failed install needs a new check";
        EXPECT_EQ(install().error().text(), "No launcher update is pending.");
        EXPECT_TRUE(installer_folders().empty()) << c.name << ": the refused installer was kept";
        EXPECT_EQ(host_->exit_code(), std::nullopt) << c.name;
        EXPECT_EQ(host_->restart_count(), 0) << c.name;
    }
    // Across every row, the refused installer never ran.
    EXPECT_FALSE(fs::exists(marker)) << "a refused installer ran";
}

TEST_F(LauncherUpdate, ADownloadSlowerThanItsLimitFails) {
    offer({.version = "0.3.0", .installer = test_support::random_bytes(200'000, 3)});
    ASSERT_TRUE(check().ok());
    {
        // The check set 20 s; a shorter limit keeps the test short, the rule is the same.
        std::lock_guard lock(state_.pending_update_mutex);
        // The check sets a 20 s limit. It is lowered to 1 s under the mutex, so the 20'000-byte
        // slow body overruns it.
        ASSERT_EQ(state_.pending_update->timeout, 20s);
        state_.pending_update->timeout = 1s;
    }
    backend_.add_fault(Fault::slow_body("/downloads/*", 20'000));
    const auto outcome = install();
    ASSERT_FALSE(outcome.ok());
    EXPECT_TRUE(outcome.error().text().starts_with("the installer download failed: the request to " + backend_.url() +
                                                   "/downloads/"))
        << outcome.error().text();
    // The message reports the lowered limit in milliseconds: 1 s becomes 1000 ms.
    EXPECT_NE(outcome.error().text().find("timed out after 1000 ms"), std::string::npos) << outcome.error().text();
    // A download that timed out leaves no installer folder behind, and the launcher does not exit.
    EXPECT_TRUE(installer_folders().empty());
    EXPECT_EQ(host_->exit_code(), std::nullopt);
}

TEST_F(LauncherUpdate, AnInstallerThatCannotBeStartedLeavesTheLauncherRunning) {
    offer({.version = "0.3.0", .installer = installer_script(work_ / "installer-ran")});
    // TMPDIR is pointed at a path that does not exist and then at a regular file; neither can hold
    // the installer's folder.
    for (const fs::path& tmp : {work_ / "missing", work_ / "a-file"}) {
        test_support::write_file(work_ / "a-file", "not a folder");
        // Checks again on each pass, since the failed install before it cleared the pending
        // update.
        ASSERT_TRUE(check().ok());
        // Overrides the TMPDIR that tmpdir_ set, only after the check has run.
        setenv("TMPDIR", tmp.c_str(), 1);
        const auto outcome = install();
        ASSERT_FALSE(outcome.ok());
        EXPECT_TRUE(outcome.error().text().starts_with("the installer could not be started: "))
            << outcome.error().text();
        EXPECT_EQ(host_->exit_code(), std::nullopt);
        EXPECT_EQ(host_->restart_count(), 0);
    }
    // Neither failure started the installer.
    EXPECT_FALSE(fs::exists(work_ / "installer-ran"));
}

TEST_F(LauncherUpdate, InstallWithoutACheckIsRefused) {
    const auto outcome = install();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().text(), "No launcher update is pending.");
    // With no pending update the command refuses before any request reaches the backend.
    EXPECT_TRUE(backend_.requests().empty());
}

TEST(FocusMainWindow, UnminimizesShowsAndFocusesWhateverTheArguments) {
    auto host = std::make_shared<corvanite::fakes::FakeShellHost>();
    launcher::AppHandle app(host, std::make_shared<launcher::StateRegistry>());
    // The arguments and working folder are ignored: both a full argument list and an empty one
    // lead to the same window operations.
    focus_main_window(app, {"/usr/bin/corvanite-launcher", "--anything", ""}, "/nowhere");
    focus_main_window(app, {}, {});
    using launcher::WindowOp;
    // Each call asks for unminimize, show and focus in that order, so two calls record the
    // sequence twice.
    const std::vector<WindowOp> once = {WindowOp::unminimize, WindowOp::show, WindowOp::focus};
    std::vector<WindowOp> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(host->window_ops(), twice);
}

}  // namespace
