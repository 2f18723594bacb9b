// Every child the launcher starts (the game, the program that opens the install folder, the
// update installer), each played by the game probe from a launcher that holds descriptors of its
// own, ignores and blocks signals: the child gets the standard handles and nothing else, every
// signal at its default and none blocked, and a session of its own.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "corvanite/launcher/commands/game_launch.hpp"
#include "corvanite/patch/install_state.hpp"
#include "corvanite/platform/xdg_desktop.hpp"
#include "corvanite/self_update/passive_install.hpp"
#include "fakes/launcher_harness.hpp"
#include "corvanite/test_support/eventually.hpp"
#include "corvanite/test_support/published_build.hpp"
#include "corvanite/test_support/scoped_variable.hpp"
#include "corvanite/test_support/test_files.hpp"
#include "game_probe/launch_record.hpp"

namespace corvanite::launcher {
namespace {

namespace fs = std::filesystem;
using test_support::eventually;
using test_support::ScopedVariable;

// What the launcher holds that no child may keep: a descriptor and a pipe without close-on-exec,
// two signals ignored and two blocked on the thread that starts the child.
class LauncherProcessState {
public:
    LauncherProcessState() {
        stray_ = ::open("/", O_RDONLY);
        EXPECT_EQ(::pipe(pipe_), 0);
        previous_pipe_ = ::signal(SIGPIPE, SIG_IGN);
        previous_usr2_ = ::signal(SIGUSR2, SIG_IGN);
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGUSR1);
        sigaddset(&block, SIGHUP);
        ::pthread_sigmask(SIG_BLOCK, &block, &previous_mask_);
    }
    ~LauncherProcessState() {
        ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
        ::signal(SIGUSR2, previous_usr2_);
        ::signal(SIGPIPE, previous_pipe_);
        ::close(pipe_[0]);
        ::close(pipe_[1]);
        ::close(stray_);
    }
    LauncherProcessState(const LauncherProcessState&) = delete;
    LauncherProcessState& operator=(const LauncherProcessState&) = delete;

private:
    int stray_ = -1;
    int pipe_[2] = {-1, -1};
    sighandler_t previous_pipe_ = SIG_DFL;
    sighandler_t previous_usr2_ = SIG_DFL;
    sigset_t previous_mask_{};
};

class ChildProcess : public test_support::PublishedBuildTest {
protected:
    void SetUp() override {
        fs::create_directories(install_ / "bin");
        fs::copy_file(GAME_PROBE, install_ / "bin/game");
        record_installed(publish("1.0.0", [this](publish::PublishOptions& o) {
                             o.source = install_;
                             o.exe = "bin/game";
                         }).manifest);
        // Nothing listens there: signed out, the launch asks the backend nothing.
        harness_.emplace(fakes::InstallAt{}, "http://127.0.0.1:9", install_);
    }
    void TearDown() override {
        if (harness_ && harness_->state->game_running->load()) {
            test_support::write_file(install_ / "release", "");
            EXPECT_TRUE(eventually([&] { return !harness_->state->game_running->load(); }));
        }
        harness_.reset();
    }

    std::optional<fakes::LauncherHarness> harness_;
};

struct ChildCase {
    std::string name;
    // Starts the child from the launcher's state; the path of the record its probe writes.
    std::function<fs::path()> start;
};

TEST_F(ChildProcess, GetsTheStandardHandlesDefaultSignalsAndASessionOfItsOwn) {
    const fs::path opener_bin = dir_ / "opener-bin";
    fs::create_directories(opener_bin);
    fs::create_symlink(GAME_PROBE, opener_bin / "xdg-open");
    const std::vector<ChildCase> cases = {
        {"the game",
         [&] {
             auto reply = launch_game(harness_->app, harness_->window, *harness_->state);
             EXPECT_TRUE(reply.ok()) << reply.error().text();
             return install_ / "launch.out";
         }},
        {"the program that opens the install folder",
         [&] {
             fs::create_directories(dir_ / "opened");
             const ScopedVariable record(game_probe::probe_record_variable, (dir_ / "opened/launch.out").string());
             const ScopedVariable path("PATH", opener_bin.string() + ":" + std::getenv("PATH"));
             const auto answer = harness_->answer("open_install_dir");
             EXPECT_TRUE(answer.ok) << answer.json;
             return dir_ / "opened/launch.out";
         }},
        {"the update installer",
         [&] {
             fs::create_directories(dir_ / "installed");
             fs::create_directories(dir_ / "tmp");
             const ScopedVariable record(game_probe::probe_record_variable, (dir_ / "installed/launch.out").string());
             const std::string installer = test_support::read_file(GAME_PROBE);
             auto file = self_update::InstallerFile::create(dir_ / "tmp", "installer");
             if (!file.ok()) {
                 ADD_FAILURE() << file.error().chain_text();
                 return dir_ / "installed/launch.out";
             }
             EXPECT_TRUE(file->append(as_bytes(installer)).ok());
             auto started = self_update::start_passive_installer(std::move(*file), platform::XdgDesktop());
             EXPECT_TRUE(started.ok()) << started.error().chain_text();
             return dir_ / "installed/launch.out";
         }},
    };
    for (const ChildCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path record_file;
        {
            const LauncherProcessState launcher_state;
            record_file = c.start();
        }
        ASSERT_TRUE(eventually([&] { return fs::exists(record_file); })) << "the child did not start";
        const auto record = game_probe::parse_launch_record(test_support::read_file(record_file));
        test_support::write_file(record_file.parent_path() / "release", "");
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->descriptors, "") << "only the standard handles are inherited";
        EXPECT_EQ(record->sigpipe, "default");
        EXPECT_EQ(record->signals, "") << "signals left ignored";
        EXPECT_EQ(record->blocked, "") << "signals left blocked";
        EXPECT_EQ(record->session, "own");
    }
}

}  // namespace
}  // namespace corvanite::launcher
