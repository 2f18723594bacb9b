// The dispatcher as the shell calls it: which names it takes, the rejections of bad
// arguments (with nothing of the command run), at-once answers, and the window commands.

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/launcher_harness.hpp"
#include "corvanite/fixture/fixture_backend.hpp"
#include "corvanite/test_support/temp_dir.hpp"
#include "corvanite/fixture/test_keys.hpp"

namespace corvanite::launcher {
namespace {

namespace fs = std::filesystem;
using fakes::LauncherHarness;
using fakes::rejection;

using fakes::parse;

// Fixture for calling commands through the dispatcher. The backend and the temporary folder are
// members declared before the harness, so both exist when SetUp builds it. The settings file lives
// in a config folder under the temporary folder.
class DispatchTest : public testing::Test {
protected:
    void SetUp() override {
        harness_ = std::make_unique<LauncherHarness>(backend_.url(), fixture::dev_manifest_public_key(),
                                                     dir_ / "config" / "settings.json");
        // Points the install folder into the temporary folder.
        // BadArgumentsAreRejectedBeforeAnythingRuns later expects no settings file to exist, so
        // this call must not write one.
        replace_settings(*harness_->state, Settings{(dir_ / "Game").string(), "Ada", "", true, true});
    }
    void TearDown() override { harness_.reset(); }

    AppState& state() { return *harness_->state; }

    // Declared first, so it is built before dir_ and harness_ and destroyed last.
    fixture::FixtureBackend backend_;
    const test_support::TempDir dir_{"dispatch"};
    std::unique_ptr<LauncherHarness> harness_;
};

// A name is known only if it matches byte for byte. Changes of case, spaces before or after, a
// separator changed or removed, a prefix, an extra character, a plugin-style name, and a string of
// 13 bytes ending in a NUL are all left unhandled.
TEST_F(DispatchTest, NamesAreMatchedExactly) {
    const std::vector<std::string> not_commands = {
        "Bootstrap",
        "BOOTSTRAP",
        "bootstrap ",
        " bootstrap",
        "start_patch\t",
        "startpatch",
        "start-patch",
        "window_close2",
        "",
        std::string("window_close\0", 13),
        "plugin:window|start_dragging",
        "sign_in_",
        "refreshx",
        "install_launcher_updat",
    };
    // For every unknown name, handled must end false and nothing may be answered.
    for (const std::string& name : not_commands) {
        SCOPED_TRACE(name);
        // Starts true so that the dispatcher is seen to set it to false.
        bool handled = true;
        auto box = harness_->call(name, json::Object{}, &handled);
        EXPECT_FALSE(handled);
        EXPECT_EQ(box.count(), 0u) << "an unknown name is left for the shell to answer";
    }
    // Unknown names also must not close the window or run any window operation.
    EXPECT_FALSE(harness_->host->exit_code().has_value());
    EXPECT_TRUE(harness_->host->window_ops().empty());

    // The whole command set. The size check below makes adding or removing a name without updating
    // this list fail.
    const std::vector<std::string> commands = {"bootstrap",
                                               "auth_state",
                                               "sign_in",
                                               "sign_up",
                                               "sign_out",
                                               "refresh",
                                               "start_patch",
                                               "cancel_patch",
                                               "launch_game",
                                               "save_settings",
                                               "open_install_dir",
                                               "pick_install_dir",
                                               "uninstall_game",
                                               "check_launcher_update",
                                               "install_launcher_update",
                                               "window_show",
                                               "window_minimize",
                                               "window_close"};
    EXPECT_EQ(commands.size(), 18u);
    for (const std::string& name : commands) {
        SCOPED_TRACE(name);
        // Starts false, the opposite of the loop above, so the dispatcher is seen to set it.
        bool handled = false;
        // Arguments that are no object: commands with keys reject, the others ignore them.
        auto box = harness_->call(name, json::Value("not an object"), &handled);
        EXPECT_TRUE(handled);
        // Known calls get an answer even when their arguments are a bare string, whether that
        // answer is a rejection or a result.
        EXPECT_TRUE(box.wait().has_value()) << "every known call is answered";
    }
}

// Bad arguments are refused with a message naming the key and the command before any command code
// runs. Null, an array and a key with the wrong case all count as a missing key. Settings can be
// given as an array of fields in order: six elements is too long, and a non-string second element
// is refused.
TEST_F(DispatchTest, BadArgumentsAreRejectedBeforeAnythingRuns) {
    struct Case {
        std::string command;
        std::string args;  // JSON
        std::string message;
    };
    // Each row is a command, its arguments as JSON text, and the exact rejection message expected.
    const std::vector<Case> cases = {
        {"start_patch", "{}",
         "invalid args `verify` for command `start_patch`: command start_patch missing required key verify"},
        {"start_patch", "null",
         "invalid args `verify` for command `start_patch`: command start_patch missing required key verify"},
        {"start_patch", "[true]",
         "invalid args `verify` for command `start_patch`: command start_patch missing required key verify"},
        {"start_patch", R"({"Verify":true})",
         "invalid args `verify` for command `start_patch`: command start_patch missing required key verify"},
        {"start_patch", R"({"verify":1})",
         "invalid args `verify` for command `start_patch`: invalid type: integer `1`, expected a boolean"},
        {"start_patch", R"({"verify":"true"})",
         "invalid args `verify` for command `start_patch`: invalid type: string \"true\", expected a boolean"},
        {"start_patch", R"({"verify":null})",
         "invalid args `verify` for command `start_patch`: invalid type: null, expected a boolean"},
        {"save_settings", "{}",
         "invalid args `settings` for command `save_settings`: command save_settings missing required key settings"},
        {"save_settings", R"({"settings":"/games"})",
         "invalid args `settings` for command `save_settings`: invalid type: string \"/games\", expected struct "
         "Settings"},
        {"save_settings", R"({"settings":5})",
         "invalid args `settings` for command `save_settings`: invalid type: integer `5`, expected struct Settings"},
        {"save_settings", R"({"settings":["/g","n","",true,true,1]})",
         "invalid args `settings` for command `save_settings`: invalid length 6, expected fewer elements in array"},
        {"save_settings", R"({"settings":{"installDir":5}})",
         "invalid args `settings` for command `save_settings`: invalid type: integer `5`, expected a string"},
        {"save_settings", R"({"settings":["/g",false]})",
         "invalid args `settings` for command `save_settings`: invalid type: boolean `false`, expected a string"},
        {"save_settings", R"({"settings":{"autoUpdate":"yes"}})",
         "invalid args `settings` for command `save_settings`: invalid type: string \"yes\", expected a boolean"},
        {"sign_in", R"({"password":"pw"})",
         "invalid args `username` for command `sign_in`: command sign_in missing required key username"},
        {"sign_in", R"({"username":"ada"})",
         "invalid args `password` for command `sign_in`: command sign_in missing required key password"},
        {"sign_in", R"({"username":7,"password":"pw"})",
         "invalid args `username` for command `sign_in`: invalid type: integer `7`, expected a string"},
        {"sign_up", "{}",
         "invalid args `username` for command `sign_up`: command sign_up missing required key username"},
        {"sign_up", R"({"username":"ada","password":"pw"})",
         "invalid args `invite` for command `sign_up`: command sign_up missing required key invite"},
        {"sign_up", R"({"username":"ada","password":"pw","invite":[]})",
         "invalid args `invite` for command `sign_up`: invalid type: sequence, expected a string"},
    };
    // Raised beforehand so that any command which reached its body and reset the flag would be
    // caught by the check in the loop.
    state().cancel_requested->store(true);
    // The settings in memory must stay equal to this snapshot after every rejected call.
    const Settings before = settings_snapshot(state());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args);
        // answer() returns the reply of a single call, which the loop compares to the expected
        // rejection.
        const auto answer = harness_->answer(c.command, parse(c.args));
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.json, rejection(c.message));
        EXPECT_FALSE(state().busy->load());
        EXPECT_TRUE(state().cancel_requested->load());
        EXPECT_FALSE(state().game_running->load());
        EXPECT_EQ(settings_snapshot(state()), before);
    }
    // No settings file, no event and no backend request shows that no rejected command got past
    // its argument checks.
    EXPECT_FALSE(fs::exists(state().settings_path));
    EXPECT_TRUE(harness_->host->events().empty());
    EXPECT_TRUE(backend_.requests().empty()) << "no command reached the backend";
}

// These commands answer before call() returns, so the count is 1 right away and no wait is needed.
TEST_F(DispatchTest, AtOnceCommandsAnswerBeforeReturning) {
    for (const char* name : {"bootstrap", "cancel_patch", "window_show", "window_minimize", "open_install_dir"}) {
        SCOPED_TRACE(name);
        auto box = harness_->call(name);
        EXPECT_EQ(box.count(), 1u);
    }
    // verify given as 1 is rejected during argument decoding, so this also answers before call()
    // returns.
    auto start = harness_->call("start_patch", json::Object{{"verify", 1}});
    EXPECT_EQ(start.count(), 1u);
    // save_settings with an empty settings object also answers before call() returns.
    auto save = harness_->call("save_settings", json::Object{{"settings", json::Object{}}});
    EXPECT_EQ(save.count(), 1u);
    auto close = harness_->call("window_close");
    EXPECT_EQ(close.count(), 1u);
}

// The game check comes before the busy check: with both flags set, the message is still the game
// one. A refusal leaves both flags and cancel_requested as they were.
TEST_F(DispatchTest, StartPatchRefusals) {
    struct Case {
        const char* name;
        bool game_running;
        bool busy;
        const char* message;
    };
    // Each row gives the two flags and the refusal message start_patch should send.
    const std::vector<Case> cases = {
        {"game running", true, false, "Close the game before updating it."},
        {"game running and a patch running: the game test comes first", true, true,
         "Close the game before updating it."},
        {"a patch running", false, true, "An update is already running."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state().game_running->store(c.game_running);
        state().busy->store(c.busy);
        // Raised in every round to show that a refused start does not reset the cancel request.
        state().cancel_requested->store(true);
        const auto answer = harness_->answer("start_patch", json::Object{{"verify", false}});
        EXPECT_EQ(answer.json, rejection(c.message));
        EXPECT_EQ(state().busy->load(), c.busy);
        EXPECT_EQ(state().game_running->load(), c.game_running);
        EXPECT_TRUE(state().cancel_requested->load());
    }
    EXPECT_TRUE(harness_->host->events().empty());
    EXPECT_TRUE(backend_.requests().empty());
}

// With no patch running, cancel still sets the flag and replies null, and busy is not raised.
TEST_F(DispatchTest, CancelWithoutARunRepliesNull) {
    const auto answer = harness_->answer("cancel_patch");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, "null");
    EXPECT_TRUE(state().cancel_requested->load());
    EXPECT_FALSE(state().busy->load());
}

// window_show records show and then focus, and minimize adds to the same log. Neither command ends
// the app.
TEST_F(DispatchTest, WindowCommands) {
    using launcher::WindowOp;
    EXPECT_EQ(harness_->answer("window_show").json, "null");
    EXPECT_EQ(harness_->host->window_ops(), (std::vector<WindowOp>{WindowOp::show, WindowOp::focus}));
    EXPECT_EQ(harness_->answer("window_minimize").json, "null");
    EXPECT_EQ(harness_->host->window_ops(),
              (std::vector<WindowOp>{WindowOp::show, WindowOp::focus, WindowOp::minimize}));
    EXPECT_FALSE(harness_->host->exit_code().has_value());

    // A window that is gone: the failure is ignored.
    {
        // Targets a window labelled "gone". The failed window call is ignored, and the command
        // still replies null.
        fakes::AnswerBox box;
        EXPECT_TRUE(dispatch_command("window_show", json::Object{}, launcher::WindowHandle(harness_->host, "gone"),
                                     harness_->app, box.responder()));
        ASSERT_EQ(box.count(), 1u);
        EXPECT_EQ(box.wait()->json, "null");
    }

    // With busy set, window_close still replies null and sets exit code 0, without waiting for the
    // patch to end.
    state().busy->store(true);  // nothing is waited for
    const auto closed = harness_->answer("window_close");
    EXPECT_TRUE(closed.ok);
    EXPECT_EQ(closed.json, "null");
    EXPECT_EQ(harness_->host->exit_code(), 0);
}

// An AppHandle with an empty StateRegistry. Commands that need AppState still count as handled but
// answer with a failure.
TEST_F(DispatchTest, CommandsNeedTheRegisteredState) {
    auto host = std::make_shared<fakes::FakeShellHost>(fakes::launcher_context());
    // The registry is empty, so no AppState can be found through this handle.
    launcher::AppHandle bare(host, std::make_shared<launcher::StateRegistry>());
    // These three commands need AppState. verify is passed so start_patch gets past argument
    // decoding.
    for (const char* name : {"bootstrap", "refresh", "start_patch"}) {
        SCOPED_TRACE(name);
        fakes::AnswerBox box;
        EXPECT_TRUE(dispatch_command(name, json::Object{{"verify", true}}, launcher::WindowHandle(host, "main"), bare,
                                     box.responder()));
        ASSERT_EQ(box.count(), 1u);
        EXPECT_FALSE(box.wait()->ok);
    }
    // window_minimize needs no AppState, so it still replies null with the empty registry.
    fakes::AnswerBox box;
    EXPECT_TRUE(dispatch_command("window_minimize", json::Object{}, launcher::WindowHandle(host, "main"), bare,
                                 box.responder()));
    EXPECT_EQ(box.wait()->json, "null");
}

// Checks the dispatcher's return value directly: true for a known name, false when only the first
// letter's case differs, and no answer in the false case.
TEST_F(DispatchTest, TheEntryTheShellIsGivenKnowsCommandsByTheirExactName) {
    fakes::AnswerBox box;
    EXPECT_TRUE(dispatch_command("cancel_patch", json::Object{}, harness_->window, harness_->app, box.responder()));
    EXPECT_EQ(box.wait()->json, "null");
    fakes::AnswerBox unknown;
    // A name that differs only in case returns false, and no answer is sent.
    EXPECT_FALSE(
        dispatch_command("Cancel_patch", json::Object{}, harness_->window, harness_->app, unknown.responder()));
    EXPECT_EQ(unknown.count(), 0u);
}

}  // namespace
}  // namespace corvanite::launcher
