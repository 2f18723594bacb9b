// The launcher's update hand-over and second start as processes: the real shell and page (in
// update_probe) against the fixture backend, a real installer process, a real window manager
// on Xvfb and the single-instance facility on a private D-Bus session.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "corvanite/test_support/eventually.hpp"
#include "corvanite/fixture/fixture_backend.hpp"
#include "corvanite/test_support/line_child.hpp"
#include "corvanite/fixture/minisign_tool.hpp"
#include "corvanite/test_support/test_files.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvanite::test_support::eventually;
using corvanite::test_support::LineChild;
using corvanite::test_support::read_file;

const fs::path build_dir = CORVANITE_BUILD_DIR;

// Windows and files of other processes: they get a while.
constexpr auto wait_bound = 30s;

// What the X server and the window manager say about the launcher's window.
class Screen {
public:
    Screen() : display_(XOpenDisplay(nullptr)) {
        // Windows of ended launchers vanish while they are looked at; that is no failure.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~Screen() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }

    bool window_manager_running() {
        return root_window_property(intern("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW).has_value();
    }

    // The client window of process `pid` titled `title`, at any depth (the manager reparents it into a frame).
    std::optional<Window> find(const std::string& title, pid_t pid) {
        return find_below(DefaultRootWindow(display_), title, pid);
    }

    bool viewable(Window w) {
        XWindowAttributes attrs;
        return XGetWindowAttributes(display_, w, &attrs) && attrs.map_state == IsViewable;
    }
    // ICCCM WM_STATE: 1 normal, 3 iconic; 0 when the manager set none (withdrawn).
    long wm_state(Window w) {
        const Atom state = intern("WM_STATE");
        return property(w, state, state).value_or(0);
    }
    bool active(Window w) {
        return root_window_property(intern("_NET_ACTIVE_WINDOW"), XA_WINDOW) == static_cast<long>(w);
    }
    // Asks the manager to minimize, as the title bar's button of a framed window would.
    void iconify(Window w) {
        XIconifyWindow(display_, w, DefaultScreen(display_));
        XFlush(display_);
    }

private:
    Atom intern(const char* name) { return XInternAtom(display_, name, False); }

    std::optional<long> property(Window w, Atom name, Atom type) {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<long> value;
        if (XGetWindowProperty(display_, w, name, 0, 1, False, type, &actual, &format, &count, &after, &data) ==
                Success &&
            data != nullptr && count == 1 && format == 32) {
            value = *reinterpret_cast<long*>(data);
        }
        if (data != nullptr) XFree(data);
        return value;
    }
    std::optional<long> root_window_property(Atom name, Atom type) {
        return property(DefaultRootWindow(display_), name, type);
    }

    std::optional<Window> find_below(Window parent, const std::string& title, pid_t pid) {
        Window root = 0, up = 0, *children = nullptr;
        unsigned count = 0;
        std::optional<Window> found;
        if (!XQueryTree(display_, parent, &root, &up, &children, &count)) return found;
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            if (XFetchName(display_, children[i], &name) && name != nullptr && title == name &&
                property(children[i], intern("_NET_WM_PID"), XA_CARDINAL) == pid) {
                found = children[i];
            }
            if (name != nullptr) XFree(name);
            if (!found) found = find_below(children[i], title, pid);
        }
        if (children != nullptr) XFree(children);
        return found;
    }

    Display* display_;
};

// One window manager for the whole program, as a desktop has.
class Desktop : public testing::Environment {
public:
    void SetUp() override {
        fs::create_directories(build_dir / "launcher-handover");
        wm_ = std::make_unique<LineChild>(
            std::vector<std::string>{"openbox", "--sm-disable"},
            corvanite::test_support::LineChildOptions{.stderr_file = build_dir / "launcher-handover" / "openbox.stderr"});
        Screen screen;
        ASSERT_TRUE(screen.ok()) << "no X display";
        ASSERT_TRUE(eventually([&] { return screen.window_manager_running(); }, wait_bound)) << "openbox did not start";
    }
    void TearDown() override { wm_.reset(); }

private:
    std::unique_ptr<LineChild> wm_;
};

const auto* const desktop = testing::AddGlobalTestEnvironment(new Desktop);

class LauncherProcess : public testing::Test {
protected:
    void SetUp() override {
        work_ = build_dir / "launcher-handover" / testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(work_);
        fs::create_directories(work_ / "tmp");
        ASSERT_TRUE(screen_.ok());
    }

    std::unique_ptr<LineChild> start_probe(std::vector<std::string> args, const std::string& name) {
        args.insert(args.begin(), UPDATE_PROBE);
        return std::make_unique<LineChild>(
            args, corvanite::test_support::LineChildOptions{.stderr_file = work_ / (name + ".stderr"),
                                                       .extra_env = {"TMPDIR=" + (work_ / "tmp").string()}});
    }

    std::string stderr_of(const std::string& name) { return read_file(work_ / (name + ".stderr")); }

    // A second start with `args`: it must hand over and exit 0 without output.
    void second_start(const std::vector<std::string>& args, LineChild& first) {
        auto second = start_probe(args, "second");
        EXPECT_EQ(second->exit_code(30s), 0) << stderr_of("second");
        EXPECT_EQ(second->output(), "") << "the second start set up a launcher of its own";
        std::string expected = "SECOND-START";
        for (const auto& a : args) expected += " [" + a + "]";
        EXPECT_TRUE(first.wait_line(expected, 30s)) << first.output();
    }

    // The window is back: shown, not minimized, and the active one.
    void expect_in_front(Window window) {
        EXPECT_TRUE(
            eventually([&] { return screen_.viewable(window) && screen_.wm_state(window) == NormalState; }, wait_bound))
            << "viewable " << screen_.viewable(window) << ", WM_STATE " << screen_.wm_state(window);
        EXPECT_TRUE(eventually([&] { return screen_.active(window); }, wait_bound))
            << "the window did not get the focus";
    }

    fs::path work_;
    Screen screen_;
};

// A command line for failure messages.
std::string joined(const std::vector<std::string>& args) {
    std::string text = "arguments:";
    for (const auto& a : args) text += " [" + a + "]";
    return text;
}

std::string installer_script(const fs::path& marker) {
    return "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + marker.string() + "'\nexit 0\n";
}

TEST_F(LauncherProcess, ThePageInstallsTheOfferedUpdateAndTheLauncherEndsWithZero) {
    corvanite::fixture::FixtureBackend backend;
    const fs::path marker = work_ / "installer-ran";
    ASSERT_TRUE(
        backend
            .set_launcher_release({.version = "0.3.0", .notes = "New launcher.", .installer = installer_script(marker)})
            .ok());
    auto probe = start_probe({"--backend", backend.url()}, "first");
    ASSERT_TRUE(probe->started());
    const auto code = probe->exit_code(60s);
    EXPECT_EQ(code, 0) << probe->output() << stderr_of("first");
    EXPECT_TRUE(probe->has_line(R"(REPLY check_launcher_update {"version":"0.3.0","notes":"New launcher."})"))
        << probe->output();
    EXPECT_TRUE(probe->has_line("CALL install_launcher_update")) << probe->output();
    // Success gives no answer: the launcher ended instead.
    EXPECT_FALSE(probe->has_line("REPLY install_launcher_update")) << probe->output();
    EXPECT_FALSE(probe->has_line("REJECT install_launcher_update")) << probe->output();

    ASSERT_TRUE(eventually([&] { return read_file(marker).ends_with("--passive\n"); }, wait_bound))
        << "the installer did not run";
    const std::string ran = read_file(marker);
    const fs::path installer = ran.substr(0, ran.find('\n'));
    EXPECT_EQ(ran, installer.string() + "\n--passive\n");
    EXPECT_EQ(installer.parent_path().parent_path(), work_ / "tmp");
    EXPECT_EQ(fs::status(installer.parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(backend.requests_to("/downloads/*").size(), 1u);
    // The exit came first, so the restart behind it never ran.
    EXPECT_EQ(std::count_if(probe->lines().begin(), probe->lines().end(),
                            [](const std::string& l) { return l.starts_with("SETUP "); }),
              1)
        << probe->output();
}

TEST_F(LauncherProcess, ARestartStartsTheProgramAgainAndTakesBackTheApplicationId) {
    auto probe = start_probe({"--restart-once"}, "first");
    ASSERT_TRUE(probe->wait_line("SETUP ")) << stderr_of("first");
    const std::string first_setup = probe->lines().front();
    ASSERT_TRUE(probe->wait_line(first_setup + " restarted")) << probe->output() << stderr_of("first");
    // The same process with the same command line, and again the one running launcher.
    second_start({"after-restart"}, *probe);
    EXPECT_TRUE(probe->running());
}

TEST_F(LauncherProcess, AnInstallerOfAnotherKeyIsRefusedAndTheLauncherStays) {
    corvanite::fixture::FixtureBackend backend;
    const fs::path marker = work_ / "installer-ran";
    const std::string installer = installer_script(marker);
    ASSERT_TRUE(corvanite::fixture::minisign_generate(work_ / "other.pub", work_ / "other.key").ok());
    const auto foreign = corvanite::fixture::minisign_signature(installer, {.secret_key = work_ / "other.key"});
    ASSERT_TRUE(foreign.ok());
    ASSERT_TRUE(backend.set_launcher_release({.version = "0.3.0", .installer = installer, .signature = *foreign}).ok());
    auto probe = start_probe({"--backend", backend.url()}, "first");
    EXPECT_TRUE(
        probe->wait_line("REJECT install_launcher_update the installer was refused: the installer is signed "
                         "with another key"))
        << probe->output() << stderr_of("first");
    EXPECT_TRUE(probe->running());
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(fs::is_empty(work_ / "tmp"));
}

TEST_F(LauncherProcess, ASecondStartShowsAndFocusesTheHiddenWindow) {
    auto first = start_probe({"--stay-hidden"}, "first");
    // The page has asked for the window, which this run keeps hidden.
    ASSERT_TRUE(first->wait_line("CALL window_show")) << first->output() << stderr_of("first");
    // A hidden window may not even exist on the X server yet.
    std::optional<Window> window = screen_.find("Corvanite", first->pid());
    EXPECT_FALSE(window && screen_.viewable(*window));

    second_start({"second", "--passive", "a b", ""}, *first);
    ASSERT_TRUE(eventually([&] { return (window = screen_.find("Corvanite", first->pid())).has_value(); }, wait_bound));
    expect_in_front(*window);
    EXPECT_TRUE(first->running());
}

TEST_F(LauncherProcess, ASecondStartRestoresAndFocusesTheMinimizedWindow) {
    auto first = start_probe({}, "first");
    std::optional<Window> window;
    ASSERT_TRUE(eventually(
        [&] { return (window = screen_.find("Corvanite", first->pid())) && screen_.viewable(*window); }, wait_bound))
        << first->output() << stderr_of("first");
    // Whatever its arguments, GLib's own options among them: they are no business of the toolkit.
    const std::vector<std::vector<std::string>> second_args = {
        {}, {"--backend-check"}, {"--gapplication-service"}, {"foo", "--gapplication-service"}, {"--help"}};
    for (const auto& args : second_args) {
        SCOPED_TRACE(joined(args));
        screen_.iconify(*window);
        ASSERT_TRUE(eventually([&] { return !screen_.viewable(*window) && screen_.wm_state(*window) == IconicState; },
                               wait_bound))
            << "the window manager did not minimize the window";
        second_start(args, *first);
        expect_in_front(*window);
    }
    EXPECT_TRUE(first->running());
}

TEST_F(LauncherProcess, AFirstStartWithAnyArgumentsOpensTheWindow) {
    const std::vector<std::vector<std::string>> first_args = {
        {"--gapplication-service"}, {"foo", "--gapplication-service"}, {"--help"}};
    for (const auto& args : first_args) {
        SCOPED_TRACE(joined(args));
        auto first = start_probe(args, "first");
        EXPECT_TRUE(first->wait_line("SETUP ", wait_bound)) << first->output() << stderr_of("first");
        std::optional<Window> window;
        EXPECT_TRUE(
            eventually([&] { return (window = screen_.find("Corvanite", first->pid())) && screen_.viewable(*window); },
                       wait_bound))
            << "no window: " << first->output() << stderr_of("first");
        first->stop();
    }
}

}  // namespace
