// The real program started under Xvfb in a private session bus: it opens its window with the
// page, takes CORVANITE_BACKEND as it stands without probing, and writes no settings.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvanite/fixture/fixture_backend.hpp"
#include "corvanite/test_support/temp_dir.hpp"

// After GoogleTest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace corvanite {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string launcher = CORVANITE_BUILD_DIR "/launcher/corvanite-launcher";

// GTK creates and destroys helper windows while the scan runs; a request about a window that is
// gone must not end the test (Xlib's default handler exits the process).
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Whether a top-level window titled "Corvanite" is mapped on the display.
bool main_window_viewable(Display* display) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        XWindowAttributes attributes{};
        if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
            found = std::string(name) == "Corvanite" && XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                    attributes.map_state == IsViewable;
            XFree(name);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

// One start of the launcher, ended with SIGTERM when the test is done with it.
class LauncherProcess {
public:
    LauncherProcess(std::vector<std::string> args, std::vector<std::string> extra_env) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        args.insert(args.begin(), launcher);
        auto ptrs = [](std::vector<std::string>& v) {
            std::vector<char*> p;
            for (auto& s : v) p.push_back(s.data());
            p.push_back(nullptr);
            return p;
        };
        auto argv = ptrs(args), envp = ptrs(env);
        EXPECT_EQ(posix_spawn(&pid_, launcher.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    }
    ~LauncherProcess() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    bool running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

class StartupWindow : public testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr) << "no X display: run under xvfb-run";
        XSetErrorHandler(ignore_x_error);
    }
    void TearDown() override {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    std::vector<std::string> folders() const {
        return {"XDG_CONFIG_HOME=" + (dir_ / "config").string(), "XDG_DATA_HOME=" + (dir_ / "data").string(),
                "NO_AT_BRIDGE=1"};
    }
    // Waits for the window with a bound; false when it never appeared.
    bool window_appears(const LauncherProcess& process, std::chrono::seconds bound = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline && process.running()) {
            if (main_window_viewable(display_)) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    Display* display_ = nullptr;
    const test_support::TempDir temp_{"corvanite-startup"};
    const fs::path dir_ = temp_.path();
};

TEST_F(StartupWindow, EnvironmentBackendIsUsedWithoutAProbeAndNothingIsWritten) {
    fixture::FixtureBackend backend;
    {
        auto env = folders();
        env.push_back("CORVANITE_BACKEND=" + backend.url() + "/");
        LauncherProcess process({}, env);
        ASSERT_TRUE(window_appears(process)) << "the window did not appear";
    }
    // A probe is the only request made without the client's User-Agent.
    for (const auto& request : backend.requests())
        EXPECT_NE(request.header("User-Agent"), std::nullopt) << request.path;
    EXPECT_FALSE(fs::exists(dir_ / "config" / "com.corvanite.launcher" / "settings.json"));
    EXPECT_FALSE(fs::exists(dir_ / "data" / "Corvanite Game"));
}

TEST_F(StartupWindow, BackendCheckAsALaterArgumentStartsNormally) {
    auto env = folders();
    env.push_back("CORVANITE_BACKEND=");  // empty, used as it is
    LauncherProcess process({"--quiet", "--backend-check", "http://127.0.0.1:9"}, env);
    EXPECT_TRUE(window_appears(process)) << "the window did not appear";
}

}  // namespace
}  // namespace corvanite
