// Set-up of the launcher against loopback backends and real folders, with the shell seen
// through a recording host.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "corvanite/launcher/app_state.hpp"
#include "corvanite/launcher/memory_credential_store.hpp"
#include "corvanite/launcher/setup.hpp"
#include "corvanite/patch/install_state.hpp"
#include "corvanite/patch/staging_removal.hpp"
#include "corvanite/platform/xdg_desktop.hpp"
#include "fakes/fake_shell.hpp"
#include "corvanite/fixture/fixture_backend.hpp"
#include "corvanite/test_support/eventually.hpp"
#include "corvanite/test_support/temp_dir.hpp"
#include "corvanite/test_support/test_files.hpp"

namespace corvanite::launcher {
namespace {

namespace fs = std::filesystem;
using fixture::FixtureBackend;
using namespace std::chrono_literals;

class LauncherSetup : public testing::Test {
protected:
    // The identifier names the settings folder under the config home, as settings_path shows.
    void SetUp() override {
        context::AppContext context;
        context.identity.identifier = "com.corvanite.launcher";
        host_ = std::make_shared<fakes::FakeShellHost>(context);
        app_.emplace(host_, std::make_shared<launcher::StateRegistry>());
        config_ = {
            .app_name = "Corvanite", .backend_url = primary_.url(), .fallback_urls = {}, .manifest_pubkey = "ab"};
        store_ = std::make_shared<MemoryCredentialStore>();
    }

    static std::shared_ptr<const Desktop> desktop(platform::FolderEnvironment folders) {
        return std::make_shared<platform::XdgDesktop>(folders);
    }
    // Each call makes a fresh Runtime but shares the one credential store, so a secret that a test
    // writes beforehand is seen by setup. The desktop gets whatever folder strings the test has
    // set by then.
    SetupInputs inputs(std::optional<std::string> backend_env) {
        return {.config = config_,
                .runtime = std::make_shared<Runtime>(),
                .credentials = store_,
                .backend_env = std::move(backend_env),
                .desktop = desktop({.home = home_, .xdg_config_home = config_home_, .xdg_data_home = data_home_}),
                .self_update = nullptr};  // set-up only keeps it
    }
    // A failed setup is reported with its whole error chain. The state is returned anyway and may
    // be null.
    std::shared_ptr<AppState> run_setup(std::optional<std::string> backend_env) {
        auto r = setup_app(*app_, inputs(std::move(backend_env)));
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().chain_text());
        return app_->state<AppState>();
    }
    fs::path settings_path() const { return fs::path(config_home_) / "com.corvanite.launcher" / "settings.json"; }

    FixtureBackend primary_;
    const test_support::TempDir temp_{"corvanite-setup"};
    // dir_ is initialised from temp_, so temp_ must stay declared before it.
    const fs::path dir_ = temp_.path();
    std::string home_;
    std::string config_home_, data_home_;
    std::shared_ptr<fakes::FakeShellHost> host_;
    std::optional<launcher::AppHandle> app_;
    LauncherConfig config_;
    std::shared_ptr<MemoryCredentialStore> store_;

    // Points home, config and data at sub-folders of the temporary folder. Until this is called,
    // all three strings are empty.
    void use_folders() {
        home_ = (dir_ / "home").string();
        config_home_ = (dir_ / "config").string();
        data_home_ = (dir_ / "data").string();
    }
};

TEST_F(LauncherSetup, EnvironmentBackendIsTakenVerbatimWithoutAProbe) {
    use_folders();
    // The backend value is used even when it is blank or spaced. For example, url + "/api/"
    // becomes url + "/api", because only trailing slashes are removed.
    for (const std::string& value : {primary_.url() + "/api/", std::string(" spaced "), std::string("")}) {
        SCOPED_TRACE(value);
        auto state = run_setup(value);
        ASSERT_NE(state, nullptr);
        // The client drops trailing '/' only (the account of the session entry).
        std::string expected = value;
        while (!expected.empty() && expected.back() == '/') expected.pop_back();
        EXPECT_EQ(state->client->base_url(), expected);
    }
    // No request reached the backend, so no candidate was probed.
    EXPECT_TRUE(primary_.requests().empty());
}

// The environment value is not valid UTF-8 and is ignored, so normal probing runs. The primary
// answers 503 and the fallback is chosen.
TEST_F(LauncherSetup, InvalidUtf8InTheEnvironmentCountsAsUnset) {
    use_folders();
    FixtureBackend fallback;
    config_.fallback_urls = {fallback.url()};
    primary_.add_fault(fixture::Fault::fixed_status("/api/v1/status", 503));
    auto state = run_setup(std::string("http://127.0.0.1:9/\xff"));
    EXPECT_EQ(state->client->base_url(), fallback.url());
    // The primary is asked exactly once before the fallback is taken.
    EXPECT_EQ(primary_.requests_to("/api/v1/status").size(), 1u);
}

// With no settings file, the install folder defaults to the data folder plus "/Corvanite Game".
// Neither that folder nor the settings folder is created.
TEST_F(LauncherSetup, DefaultsAndTheDefaultInstallFolderWriteNothing) {
    use_folders();
    auto state = run_setup(primary_.url());
    Settings expected;
    expected.install_dir = data_home_ + "/Corvanite Game";
    EXPECT_EQ(settings_snapshot(*state), expected);
    EXPECT_EQ(state->settings_path, settings_path());
    EXPECT_FALSE(fs::exists(settings_path().parent_path()));
    EXPECT_FALSE(fs::exists(expected.install_dir));
    EXPECT_FALSE(state->busy->load() || state->cancel_requested->load() || state->game_running->load());
    EXPECT_FALSE(state->pending_update.has_value());
    EXPECT_EQ(cached_username(*state), std::nullopt);
}

TEST_F(LauncherSetup, SettingsFileIsReadWholeOrNotAtAll) {
    use_folders();
    struct Case {
        const char* name;
        std::string text;
        std::string install_dir;  // empty: the default folder
        std::string display_name;
    };
    // An empty installDir is replaced by the default, while a blank or relative one is kept as
    // written. Any error in the file discards every key in it, including a valid displayName.
    const Case cases[] = {
        {"valid", R"({"installDir":"/games/x","displayName":"Ada"})", "/games/x", "Ada"},
        {"relative folder kept", R"({"installDir":"games","displayName":"Ada"})", "games", "Ada"},
        {"blank folder kept", R"({"installDir":"  "})", "  ", ""},
        {"empty folder replaced", R"({"installDir":"","displayName":"Ada"})", "", "Ada"},
        {"wrong type rejects all", R"({"installDir":"/games/x","displayName":5})", "", ""},
        {"key twice rejects all", R"({"installDir":"/a","installDir":"/b"})", "", ""},
        {"trailing text rejects all", R"({"installDir":"/games/x"} x)", "", ""},
        {"byte-order mark rejects all", "\xEF\xBB\xBF{\"installDir\":\"/games/x\"}", "", ""},
        {"invalid UTF-8 rejects all", "{\"installDir\":\"/games/\xff\"}", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same path is overwritten for each case, so no file is left over from the previous
        // case.
        test_support::write_file(settings_path(), c.text);
        auto state = run_setup(primary_.url());
        const Settings s = settings_snapshot(*state);
        EXPECT_EQ(s.install_dir, c.install_dir.empty() ? data_home_ + "/Corvanite Game" : c.install_dir);
        EXPECT_EQ(s.display_name, c.display_name);
        EXPECT_EQ(test_support::read_file(settings_path()), c.text);  // never rewritten at start-up
    }
}

// A finished staging folder that a closed or killed launcher left in the install folder goes after
// the start, in the background; the staging folder of an interrupted download stays for the next run.
TEST_F(LauncherSetup, AFinishedStagingFolderLeftBehindGoesAfterTheStart) {
    use_folders();
    const fs::path game = fs::path(data_home_) / "Corvanite Game";
    // The finished folder carries the finished-staging prefix inside the game's state folder.
    const fs::path finished = state_dir(game) / (std::string(finished_staging_prefix) + "left-by-a-closed-launcher");
    for (int i = 0; i < 200; ++i) test_support::write_file(finished / "chunks" / std::to_string(i), "no run needs it");
    test_support::write_file(finished / "files" / "bin" / "game", "moved into place long ago");
    // This chunk sits in the download staging folder and is named by 64 characters, so it counts
    // as an interrupted download.
    const fs::path resumed = staging_chunk_dir(game) / std::string(64, 'e');
    test_support::write_file(resumed, "the next run resumes from it");
    auto state = run_setup(primary_.url());
    ASSERT_NE(state, nullptr);
    // Removal happens in the background after setup returns, so the test polls until the folder is
    // gone.
    EXPECT_TRUE(test_support::eventually([&] { return !fs::exists(finished); }));
    EXPECT_EQ(test_support::read_file(resumed), "the next run resumes from it");
}

TEST_F(LauncherSetup, StoredSessionIsRestoredIntoClientAndName) {
    use_folders();
    // The secret is stored under the URL without a slash. Its first line is the user name,
    // followed by the token with stray white space.
    ASSERT_TRUE(store_->write_secret(session_service, primary_.url(), "ada\n tok-1 \r\n").ok());
    // The trailing slash on the backend URL does not stop the stored session from being found.
    auto state = run_setup(primary_.url() + "/");
    EXPECT_TRUE(state->client->has_token());
    EXPECT_EQ(cached_username(*state), "ada");
    EXPECT_TRUE(primary_.requests().empty());  // the backend is not asked at start-up
}

TEST_F(LauncherSetup, UnnamedFoldersFailTheSetUp) {
    home_.clear();
    config_home_.clear();
    data_home_.clear();
    SetupInputs in = inputs(primary_.url());
    // No folder is named at all, so setup fails and registers no AppState.
    in.desktop = desktop({});
    EXPECT_FALSE(setup_app(*app_, in).ok());
    EXPECT_EQ(app_->state<AppState>(), nullptr);
}

// The set-up's error says what is wrong with $HOME.
TEST_F(LauncherSetup, UnnamedFoldersSayWhy) {
    const std::string config = (dir_ / "config").string();
    struct Case {
        std::optional<std::string> home;
        std::optional<std::string> xdg_config_home;
        std::string error;
    };
    // With XDG_CONFIG_HOME unset, the roaming folder is the first one that cannot be named. With
    // it set, the error moves to the local folder, because XDG_DATA_HOME is unset and $HOME cannot
    // stand in for it. An empty $HOME counts as not absolute.
    const std::string roaming = "unknown path: the roaming application-data folder cannot be named ";
    const std::string local = "unknown path: the local application-data folder cannot be named ";
    const Case cases[] = {
        {std::nullopt, std::nullopt, roaming + "($HOME is not set)"},
        {"relative/home", std::nullopt, roaming + "($HOME is not an absolute path)"},
        {"", std::nullopt, roaming + "($HOME is not an absolute path)"},
        {std::nullopt, config, local + "($HOME is not set)"},
        {"relative/home", config, local + "($HOME is not an absolute path)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home.value_or("unset") + ", " + c.xdg_config_home.value_or("unset"));
        SetupInputs in = inputs(primary_.url());
        in.desktop = desktop({.home = c.home, .xdg_config_home = c.xdg_config_home, .xdg_data_home = std::nullopt});
        const auto r = setup_app(*app_, in);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().chain_text(), c.error);
        EXPECT_EQ(app_->state<AppState>(), nullptr);
    }
}

TEST_F(LauncherSetup, WindowIsShownThreeSecondsAfterSetUp) {
    use_folders();
    const auto t0 = std::chrono::steady_clock::now();
    run_setup(primary_.url());
    // Right after setup returns, the window has not been touched yet.
    EXPECT_TRUE(host_->window_ops().empty());
    ASSERT_TRUE(host_->wait_for_window_op(launcher::WindowOp::show, 10s)) << "the window was never shown";
    ASSERT_EQ(host_->window_ops(), std::vector<launcher::WindowOp>{launcher::WindowOp::show});
    // The 100 ms margin below three seconds allows for clock granularity. Exactly one show is
    // expected, with no other window operation.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 2900ms);
}

}  // namespace
}  // namespace corvanite::launcher
