// launch_game starting a real program (the game probe) from a published and installed build:
// the command line it got, its working folder and handles, the requests the backend saw, the
// window operations and the exit watcher's event.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <latch>
#include <thread>

#include "corvanite/launcher/commands/game_launch.hpp"
#include "corvanite/launcher/session.hpp"
#include "corvanite/patch/install_state.hpp"
#include "fakes/launcher_harness.hpp"
#include "corvanite/test_support/case_name.hpp"
#include "corvanite/test_support/eventually.hpp"
#include "corvanite/fixture/fixture_backend.hpp"
#include "corvanite/test_support/published_build.hpp"
#include "corvanite/test_support/test_files.hpp"
#include "game_probe/launch_record.hpp"
#include "corvanite/publish/publish.hpp"

namespace corvanite::launcher {
namespace {

namespace fs = std::filesystem;
using test_support::eventually;
using fixture::Fault;
using launcher::WindowOp;
using namespace std::chrono_literals;
using namespace std::string_view_literals;

using game_probe::LaunchRecord;

// Returns the permission bits, including setuid, setgid and sticky, masked with 07777. The stat
// result is not checked, so a failed stat leaves info zeroed and yields 0.
mode_t file_mode(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// The second argument holds a space, to show that a manifest argument reaches the game as one argv
// entry.
const std::vector<std::string> manifest_args = {"-windowed", "two words"};

// Fixture that publishes the install folder as build 1.0.0, with the probe as bin/game, and
// records that build as installed. A text file and a folder sit next to the program, to be used as
// exe targets that cannot be run.
class GameLaunch : public test_support::PublishedBuildTest {
public:
    // The files must exist before publish runs, so that the manifest lists them.
    void SetUp() override {
        fs::create_directories(install_ / "bin");
        // The probe writes launch.out with its argv, working folder, extra descriptors and SIGPIPE
        // disposition, and stays running until a release file appears.
        fs::copy_file(GAME_PROBE, install_ / "bin/game");
        test_support::write_file(install_ / "bin/readme.txt", "not a program");
        fs::create_directories(install_ / "bin/folder");

        // Publishes straight from the install folder, so the manifest matches the files on disk,
        // and record_installed marks them as installed.
        manifest_ = publish("1.0.0", [this](publish::PublishOptions& o) {
                        o.source = install_;
                        o.exe = "bin/game";
                        o.args = manifest_args;
                    }).manifest;
        // An empty file list would mean publish found nothing in the install folder.
        ASSERT_FALSE(manifest_.files.empty());
        record_installed(manifest_);

        serve().add_account({"ada", "pw"});
        // Built after the install record is written.
        harness_.emplace(fakes::InstallAt{}, backend_->url(), install_);
        // The launcher's own state the game must not inherit.
        ::signal(SIGPIPE, SIG_IGN);
        stray_fd_ = ::open(install_.c_str(), O_RDONLY);  // no O_CLOEXEC
        // Descriptor 3 or above is not a standard handle. The probe reporting no extra descriptors
        // therefore shows that launch closed it for the child.
        ASSERT_GE(stray_fd_, 3);
    }

    // The harness is reset before the published build's own teardown removes the folders.
    void TearDown() override {
        // A probe still running is let go and watched to its end before its folder goes.
        if (harness_ && state().game_running->load()) {
            test_support::write_file(install_ / "release", "");
            EXPECT_TRUE(eventually([&] { return !state().game_running->load(); }));
        }
        if (stray_fd_ >= 0) ::close(stray_fd_);
        ::signal(SIGPIPE, SIG_DFL);
        harness_.reset();
        PublishedBuildTest::TearDown();
    }

    AppState& state() { return *harness_->state; }
    fakes::FakeShellHost& host() { return *harness_->host; }

    // Rewrites the install record with another launch exe and leaves the file list and the files
    // on disk unchanged.
    void with_exe(const std::string& exe) {
        Manifest changed = manifest_;
        changed.launch.exe = exe;
        record_installed(changed);
    }

    // A real token for "ada" plus the cached name "ada", so launch takes the signed-in path.
    void sign_in_as_ada() {
        const std::string token = backend_->issue_token("ada");
        state().client->set_token(token);
        store_session(state(), "ada", token);
    }

    // Copies the settings, changes the copy and puts it back as a whole.
    void change_settings(const std::function<void(Settings&)>& change) {
        Settings settings = settings_snapshot(state());
        change(settings);
        replace_settings(state(), settings);
    }

    // The request log is cleared first, so requests_to and requests() see only what this launch
    // sent.
    CommandResult launch() {
        backend_->clear_requests();
        return launch_game(harness_->app, harness_->window, state());
    }

    // Waits for the probe's launch.out and parses it. It returns nullopt if the file never
    // appears, that is, if the game never started.
    std::optional<LaunchRecord> wait_for_record() {
        const fs::path out = install_ / "launch.out";
        if (!eventually([&] { return fs::exists(out); })) return std::nullopt;
        return game_probe::parse_launch_record(test_support::read_file(out));
    }

    // Counts the recorded events with this name, in any order.
    std::size_t count_events(const std::string& name) {
        std::size_t n = 0;
        for (const auto& event : host().events()) n += event.name == name ? 1 : 0;
        return n;
    }

    // The release file lets the probe exit. The wait then covers the watcher noticing the exit and
    // emitting game-exited.
    void end_game() {
        test_support::write_file(install_ / "release", "");
        ASSERT_TRUE(host().wait_for_event("game-exited")) << "the watcher never reported the exit";
    }

    Manifest manifest_;
    std::optional<fakes::LauncherHarness> harness_;
    int stray_fd_ = -1;
};

// One launch that should succeed. The expected argv is the manifest's arguments, then the parsed
// extra arguments, then player_args, then, only when ticket_given is true, the four ticket
// arguments.
struct CommandLineCase {
    std::string name;
    std::function<void(GameLaunch&)> arrange;
    std::vector<std::string> player_args;  // after the manifest's and the extra arguments
    // Whether a ticket request reached the backend, even if no ticket was passed on.
    bool ticket_sent;
    // Whether -ticket and -backend were appended.
    bool ticket_given;
};
// A failure names the row.
void PrintTo(const CommandLineCase& row, std::ostream* out) { *out << row.name; }

// The display name is trimmed of Unicode blanks and dropped when nothing is left. Signed in, the
// cached name "ada" is used in place of the display name. A ticket that fails with a 500, or that
// holds a NUL, is still requested but not passed on, and the game still starts.
const CommandLineCase command_line_cases[] = {
    {"signed out, blank display name",
     [](GameLaunch& t) { t.change_settings([](Settings& s) { s.display_name = " \u3000 "; }); },
     {},
     false,
     false},
    {"signed out, display name between blanks",
     [](GameLaunch& t) { t.change_settings([](Settings& s) { s.display_name = "\u00A0 Ada Lovelace\t"; }); },
     {"-name", "Ada Lovelace"},
     false,
     false},
    {"signed in with a ticket",
     [](GameLaunch& t) {
         t.sign_in_as_ada();
         t.change_settings([](Settings& s) { s.display_name = "Someone Else"; });
     },
     {"-name", "ada"},
     true,
     true},
    {"signed in, ticket answered 500",
     [](GameLaunch& t) {
         t.sign_in_as_ada();
         t.backend_->add_fault(Fault::fixed_status("/api/v1/ticket", 500, R"({"error":"no tickets"})"));
     },
     {"-name", "ada"},
     true,
     false},
    {"signed in, ticket holding a NUL",
     [](GameLaunch& t) {
         t.sign_in_as_ada();
         // The ticket decodes to a string holding a NUL, which cannot be passed in argv, so it is
         // left out.
         t.backend_->add_fault(Fault::fixed_status("/api/v1/ticket", 200, R"({"ticket":"tkt\u0000x","expires":1})"));
     },
     {"-name", "ada"},
     true,
     false},
};

class GameLaunchCommandLine : public GameLaunch, public testing::WithParamInterface<CommandLineCase> {};

TEST_P(GameLaunchCommandLine, CommandLineCases) {
    const CommandLineCase& c = GetParam();
    // Parses into three arguments: -fast, "my map" kept as one, and an empty string from the pair
    // of quotes. The run of spaces between them adds nothing.
    change_settings([](Settings& s) { s.extra_args = "-fast   \"my map\" \"\""; });
    c.arrange(*this);
    auto reply = launch();
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    EXPECT_TRUE(reply->is_null());
    EXPECT_TRUE(state().game_running->load());

    const auto record = wait_for_record();
    ASSERT_TRUE(record.has_value()) << "the game did not start";
    EXPECT_EQ(fs::path(record->cwd), fs::canonical(install_));
    // The stray descriptor opened in SetUp must not reach the child. An empty string means no
    // extra descriptors.
    EXPECT_EQ(record->descriptors, "") << "only the standard handles are inherited";
    EXPECT_EQ(record->sigpipe, "default");
    ASSERT_FALSE(record->argv.empty());
    EXPECT_EQ(fs::path(record->argv[0]), fs::absolute(install_ / "bin/game"));

    // Worked order for the signed-in row: -windowed, "two words", -fast, "my map", "", -name, ada,
    // then -ticket, a value starting "tkt-", -backend and the backend URL.
    std::vector<std::string> expected = manifest_args;
    expected.insert(expected.end(), {"-fast", "my map", ""});
    expected.insert(expected.end(), c.player_args.begin(), c.player_args.end());
    std::vector<std::string> args(record->argv.begin() + 1, record->argv.end());
    // The ticket arguments are checked by position at the very end, then cut off so the rest can
    // be compared whole.
    if (c.ticket_given) {
        ASSERT_EQ(args.size(), expected.size() + 4);
        const std::vector<std::string> last4(args.end() - 4, args.end());
        EXPECT_EQ(last4[0], "-ticket");
        EXPECT_EQ(last4[1].substr(0, 4), "tkt-") << last4[1];
        EXPECT_EQ(last4[2], "-backend");
        EXPECT_EQ(last4[3], backend_->url());
        args.resize(args.size() - 4);
    }
    EXPECT_EQ(args, expected);

    // Paths are listed in the order the backend received them.
    const auto requests = backend_->requests();
    std::vector<std::string> paths;
    for (const auto& r : requests) paths.push_back(r.path);
    // The ticket is requested first, then a launch event is sent to /me/event with kind launch.
    if (c.ticket_sent) {
        EXPECT_EQ(paths, (std::vector<std::string>{"/api/v1/ticket", "/api/v1/me/event"}))
            << "ticket first, then the launch report, both before the start";
        EXPECT_EQ(requests.back().body, R"({"kind":"launch"})");
    } else {
        EXPECT_TRUE(paths.empty()) << "no ticket and no launch report without a cached user name";
    }
    // With minimize_on_launch left on, launch minimizes the window once and does nothing else to
    // it.
    EXPECT_EQ(host().window_ops(), std::vector<WindowOp>{WindowOp::minimize});
}

INSTANTIATE_TEST_SUITE_P(, GameLaunchCommandLine, testing::ValuesIn(command_line_cases), test_support::CaseName{});

// on_emit reads game_running at the moment game-exited is sent, to show that the flag is already
// down by then. The event carries a null payload, and the window is unminimized afterwards.
TEST_F(GameLaunch, WatcherReportsTheExitOnceAfterTheFlagIsDown) {
    std::vector<bool> running_at_emit;
    host().on_emit([&](const fakes::RecordedEvent& event) {
        if (event.name == "game-exited") running_at_emit.push_back(state().game_running->load());
    });
    ASSERT_TRUE(launch().ok());
    ASSERT_TRUE(wait_for_record().has_value());
    EXPECT_EQ(count_events("game-exited"), 0u) << "the game is still running";
    EXPECT_TRUE(state().game_running->load());

    end_game();
    EXPECT_EQ(running_at_emit, std::vector<bool>{false});
    EXPECT_TRUE(host().events().back().payload.is_null());
    EXPECT_TRUE(host().wait_for_window_op(WindowOp::unminimize));
    EXPECT_EQ(host().window_ops(), (std::vector<WindowOp>{WindowOp::minimize, WindowOp::unminimize}));
    EXPECT_EQ(count_events("game-exited"), 1u);

    // The flag is down, so the game can be started again.
    fs::remove(install_ / "release");
    fs::remove(install_ / "launch.out");
    ASSERT_TRUE(launch().ok());
    ASSERT_TRUE(wait_for_record().has_value());
    end_game();
    // Waits until a second game-exited has been seen, one for each run.
    EXPECT_TRUE(host().wait_for_event("game-exited", 2));
}

// With minimize off there is no window operation at start, but the window is still unminimized
// when the game exits.
TEST_F(GameLaunch, WithoutMinimizeTheWindowIsOnlyRestoredAtTheEnd) {
    change_settings([](Settings& s) { s.minimize_on_launch = false; });
    ASSERT_TRUE(launch().ok());
    ASSERT_TRUE(wait_for_record().has_value());
    EXPECT_TRUE(host().window_ops().empty());
    end_game();
    EXPECT_TRUE(host().wait_for_window_op(WindowOp::unminimize));
    EXPECT_EQ(host().window_ops(), std::vector<WindowOp>{WindowOp::unminimize});
}

// An execute bit is added wherever the matching read bit is set. Example: 0640 has owner and group
// read, so it becomes 0750, while 0755 stays as it is.
struct ModeCase {
    const char* name;  // the mode before
    mode_t before;
    mode_t after;
};
void PrintTo(const ModeCase& row, std::ostream* out) { *out << row.name; }

class GameLaunchExecutableMode : public GameLaunch, public testing::WithParamInterface<ModeCase> {};

// Only the launched program's mode may change. The readme next to it keeps its mode.
TEST_P(GameLaunchExecutableMode, ExecutableWithoutExecutePermissionGetsItForItsReaders) {
    const ModeCase& m = GetParam();
    fs::permissions(install_ / "bin/game", static_cast<fs::perms>(m.before));
    const mode_t other_before = file_mode(install_ / "bin/readme.txt");
    auto reply = launch();
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    EXPECT_TRUE(wait_for_record().has_value());
    // The mode after launch must equal the row's after value.
    EXPECT_EQ(file_mode(install_ / "bin/game"), m.after);
    EXPECT_EQ(file_mode(install_ / "bin/readme.txt"), other_before) << "no other file changes";
}

// Each row is named by its mode before launch.
INSTANTIATE_TEST_SUITE_P(, GameLaunchExecutableMode,
                         testing::Values(ModeCase{"0644", 0644, 0755}, ModeCase{"0600", 0600, 0700},
                                         ModeCase{"0640", 0640, 0750}, ModeCase{"0755", 0755, 0755}),
                         test_support::CaseName{});

struct RefusalCase {
    std::string name;
    std::function<void(GameLaunch&)> arrange;
    std::string rejection;
};
void PrintTo(const RefusalCase& row, std::ostream* out) { *out << row.name; }

// Refusals happen in launch's checks, before any request: a running patch, a running game, a
// missing or unparseable install record, an exe that leaves the folder, and an exe that is a
// folder or does not exist.
const RefusalCase refusal_cases[] = {
    {"a patch runs", [](GameLaunch& t) { t.state().busy->store(true); }, "Wait for the update to finish."},
    {"the game runs", [](GameLaunch& t) { t.state().game_running->store(true); }, "The game is already running."},
    {"nothing installed", [](GameLaunch& t) { fs::remove(installed_state_path(t.install_)); },
     "The game is not installed."},
    {"unreadable install record", [](GameLaunch& t) { test_support::write_file(installed_state_path(t.install_), "{"); },
     "The game is not installed."},
    {"exe outside the folder", [](GameLaunch& t) { t.with_exe("../game"); }, "unsafe path in manifest: ../game"},
    {"exe names a folder", [](GameLaunch& t) { t.with_exe("bin/folder"); },
     "bin/folder is missing. Use Verify in Settings to repair the install."},
    {"exe missing", [](GameLaunch& t) { t.with_exe("bin/gone"); },
     "bin/gone is missing. Use Verify in Settings to repair the install."},
};

class GameLaunchRefusal : public GameLaunch, public testing::WithParamInterface<RefusalCase> {};

TEST_P(GameLaunchRefusal, RefusalsChangeNothing) {
    const RefusalCase& c = GetParam();
    sign_in_as_ada();
    // The comma operator runs arrange first, so running_before also catches the row that sets the
    // game flag itself.
    const bool running_before = (c.arrange(*this), state().game_running->load());
    auto reply = launch();
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().text(), c.rejection);
    EXPECT_EQ(state().game_running->load(), running_before);
    // Lowered so that TearDown does not write a release file and wait for a probe that never
    // started.
    state().game_running->store(false);
    // Even signed in, a refused launch sends nothing, because the refusals come before the ticket.
    EXPECT_TRUE(backend_->requests().empty()) << "refused before the ticket";
    EXPECT_TRUE(host().window_ops().empty());
    EXPECT_FALSE(fs::exists(install_ / "launch.out"));
}

INSTANTIATE_TEST_SUITE_P(, GameLaunchRefusal, testing::ValuesIn(refusal_cases), test_support::CaseName{});

struct FailedStartCase {
    const char* name;
    std::function<void(GameLaunch&)> arrange;
    const char* rejection;
};
void PrintTo(const FailedStartCase& row, std::ostream* out) { *out << row.name; }

// These fail only when the program is started, and the message is the system's error text after a
// fixed prefix: a text file gives "Exec format error", an argument holding a NUL gives "Invalid
// argument".
const FailedStartCase failed_start_cases[] = {
    {"not a program", [](GameLaunch& t) { t.with_exe("bin/readme.txt"); },
     "Could not start the game: Exec format error"},
    {"an argument no command line can carry",
     [](GameLaunch& t) { t.change_settings([](Settings& s) { s.extra_args = std::string("-map \"a\0b\""sv); }); },
     "Could not start the game: Invalid argument"},
};

class GameLaunchFailedStart : public GameLaunch, public testing::WithParamInterface<FailedStartCase> {};

// The ticket and the launch report are both sent before the start fails. The running flag then
// goes back down, no window operation happens and no watcher emits.
TEST_P(GameLaunchFailedStart, FailedStartCarriesTheSystemsTextAfterTheRequests) {
    const FailedStartCase& c = GetParam();
    sign_in_as_ada();
    c.arrange(*this);
    auto reply = launch();
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().text(), c.rejection);
    EXPECT_FALSE(state().game_running->load());
    EXPECT_EQ(backend_->requests_to("/api/v1/ticket").size(), 1u);
    EXPECT_EQ(backend_->requests_to("/api/v1/me/event").size(), 1u);
    EXPECT_TRUE(host().window_ops().empty());
    EXPECT_TRUE(host().events().empty()) << "no watcher after a failed start";
    EXPECT_FALSE(fs::exists(install_ / "launch.out"));
}

INSTANTIATE_TEST_SUITE_P(, GameLaunchFailedStart, testing::ValuesIn(failed_start_cases), test_support::CaseName{});

// A start that fails leaves the exe's mode exactly as it was, even where a successful launch would
// have added execute bits, such as bin/game at 0644.
struct RefusedStartCase {
    const char* name;
    const char* exe;
    mode_t mode;
    bool nul_argument;
    const char* rejection;
};
void PrintTo(const RefusedStartCase& row, std::ostream* out) { *out << row.name; }

// Text files at 0644, 0600 and 0744 all fail with Exec format error. bin/game at 0644 is combined
// with a NUL argument so that its start fails too.
const RefusedStartCase refused_start_cases[] = {
    {"a text file", "bin/readme.txt", 0644, false, "Could not start the game: Exec format error"},
    {"a text file only its owner reads", "bin/readme.txt", 0600, false, "Could not start the game: Exec format error"},
    {"a text file executable by its owner only", "bin/readme.txt", 0744, false,
     "Could not start the game: Exec format error"},
    {"a program without execute bits, with a NUL argument", "bin/game", 0644, true,
     "Could not start the game: Invalid argument"},
};

class GameLaunchRefusedStart : public GameLaunch, public testing::WithParamInterface<RefusedStartCase> {};

TEST_P(GameLaunchRefusedStart, ARefusedStartLeavesTheExecutablesModeAsItWas) {
    const RefusedStartCase& c = GetParam();
    with_exe(c.exe);
    fs::permissions(install_ / c.exe, static_cast<fs::perms>(c.mode));
    if (c.nul_argument) change_settings([](Settings& s) { s.extra_args = std::string("-map \"a\0b\""sv); });
    auto reply = launch();
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().text(), c.rejection);
    // The mode after the failed start must equal the mode set before it.
    EXPECT_EQ(file_mode(install_ / c.exe), c.mode);
    EXPECT_FALSE(state().game_running->load());
}

INSTANTIATE_TEST_SUITE_P(, GameLaunchRefusedStart, testing::ValuesIn(refused_start_cases), test_support::CaseName{});

// Two threads call launch_game at once while the ticket reply is held back. Exactly one may start,
// the other is refused as already running, and only one ticket is ever requested.
TEST_F(GameLaunch, SecondCallDuringALaunchIsRefused) {
    sign_in_as_ada();
    // The ticket takes half a second, far longer than both calls need to pass their checks.
    backend_->add_fault(Fault::delay_head("/api/v1/ticket", 500ms));
    // Both threads block on the latch until the other has arrived, so their calls start together.
    std::latch go(2);
    // Starts every slot as a failure, so a call that never ran cannot count as a start.
    std::vector<CommandResult> results(2, Error::message("not run"));
    std::vector<std::thread> calls;
    for (std::size_t i = 0; i < 2; ++i) {
        calls.emplace_back([&, i] {
            go.arrive_and_wait();
            results[i] = launch_game(harness_->app, harness_->window, state());
        });
    }
    for (auto& call : calls) call.join();
    // Counts the calls that succeeded. Exactly one may.
    const std::size_t started = (results[0].ok() ? 1 : 0) + (results[1].ok() ? 1 : 0);
    ASSERT_EQ(started, 1u) << "one game at a time";
    const CommandResult& refused = results[0].ok() ? results[1] : results[0];
    EXPECT_EQ(refused.error().text(), "The game is already running.");
    EXPECT_TRUE(wait_for_record().has_value());
    // The refused call stops before the ticket, so the backend sees just one ticket request.
    EXPECT_EQ(backend_->requests_to("/api/v1/ticket").size(), 1u);
}

}  // namespace
}  // namespace corvanite::launcher
