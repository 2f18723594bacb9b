// The launcher's update hand-over and second start as processes: the real shell and page (in
// update_probe) against the fixture backend, a real installer process, a real window manager
// on Xvfb and the single-instance facility on a private D-Bus session.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture/fixture_backend.hpp"
#include "fixture/minisign_tool.hpp"
#include "fixture/test_files.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvanite::fixture::read_file;

const fs::path kBuild = CORVANITE_BUILD_DIR;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A child process whose standard output is collected line by line; standard error goes to a file.
class Child {
public:
    Child(std::vector<std::string> args, const fs::path& stderr_file, std::vector<std::string> env = {}) {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        fd_ = out[0];
        fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~Child() {
        stop();
        if (fd_ >= 0) close(fd_);
    }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Every line printed so far.
    const std::vector<std::string>& lines() {
        read_available(0);
        return lines_;
    }
    bool has_line(const std::string& prefix) {
        for (const auto& l : lines()) {
            if (l.starts_with(prefix)) return true;
        }
        return false;
    }
    // Waits for a line starting with `prefix`; false when none came in time.
    bool wait_line(const std::string& prefix, std::chrono::milliseconds bound = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!has_line(prefix)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_available(static_cast<int>(left.count()))) return has_line(prefix);
        }
        return true;
    }
    std::string output() {
        std::string all;
        for (const auto& l : lines()) all += "  " + l + "\n";
        return all;
    }

    // The exit code, or nullopt when it has not ended in time (or died by a signal).
    std::optional<int> exit_code(std::chrono::milliseconds bound) {
        eventually([&] { return reap(); }, bound);
        if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
        return WEXITSTATUS(*status_);
    }
    bool running() { return !reap(); }

    // Ends the child (by its own id) and waits for it.
    void stop() {
        if (pid_ <= 0 || reap()) return;
        kill(pid_, SIGTERM);
        if (!eventually([&] { return reap(); }, 10s)) {
            kill(pid_, SIGKILL);
            int st = 0;
            waitpid(pid_, &st, 0);
            status_ = st;
        }
    }

private:
    bool reap() {
        if (status_) return true;
        int st = 0;
        if (pid_ > 0 && waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
        return status_.has_value();
    }
    // Reads what is there (waiting up to `wait_ms` for something); false at end of output.
    bool read_available(int wait_ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0) return true;
        char buf[4096];
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) return n < 0;
        buffer_.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
            lines_.push_back(buffer_.substr(0, nl));
            buffer_.erase(0, nl + 1);
        }
        return true;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
    std::vector<std::string> lines_;
    std::optional<int> status_;
};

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
class Desktop : public ::testing::Environment {
public:
    void SetUp() override {
        fs::create_directories(kBuild / "launcher-handover");
        wm_ = std::make_unique<Child>(std::vector<std::string>{"openbox", "--sm-disable"},
                                      kBuild / "launcher-handover" / "openbox.stderr");
        Screen screen;
        ASSERT_TRUE(screen.ok()) << "no X display";
        ASSERT_TRUE(eventually([&] { return screen.window_manager_running(); })) << "openbox did not start";
    }
    void TearDown() override { wm_.reset(); }

private:
    std::unique_ptr<Child> wm_;
};

const auto* const desktop = ::testing::AddGlobalTestEnvironment(new Desktop);

class LauncherProcess : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = kBuild / "launcher-handover" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(work_);
        fs::create_directories(work_ / "tmp");
        ASSERT_TRUE(screen_.ok());
    }

    std::unique_ptr<Child> start_probe(std::vector<std::string> args, const std::string& name) {
        args.insert(args.begin(), UPDATE_PROBE);
        return std::make_unique<Child>(args, work_ / (name + ".stderr"),
                                       std::vector<std::string>{"TMPDIR=" + (work_ / "tmp").string()});
    }

    std::string stderr_of(const std::string& name) { return read_file(work_ / (name + ".stderr")); }

    // A second start with `args`: it must hand over and exit 0 without output.
    void second_start(const std::vector<std::string>& args, Child& first) {
        auto second = start_probe(args, "second");
        EXPECT_EQ(second->exit_code(30s), 0) << stderr_of("second");
        EXPECT_EQ(second->output(), "") << "the second start set up a launcher of its own";
        std::string expected = "SECOND-START";
        for (const auto& a : args) expected += " [" + a + "]";
        EXPECT_TRUE(first.wait_line(expected, 30s)) << first.output();
    }

    // The window is back: shown, not minimized, and the active one.
    void expect_in_front(Window window) {
        EXPECT_TRUE(eventually([&] { return screen_.viewable(window) && screen_.wm_state(window) == NormalState; }))
            << "viewable " << screen_.viewable(window) << ", WM_STATE " << screen_.wm_state(window);
        EXPECT_TRUE(eventually([&] { return screen_.active(window); })) << "the window did not get the focus";
    }

    fs::path work_;
    Screen screen_;
};

std::string installer_script(const fs::path& marker) {
    return "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + marker.string() + "'\nexit 0\n";
}

TEST_F(LauncherProcess, ThePageInstallsTheOfferedUpdateAndTheLauncherEndsWithZero) {
    corvanite::fixture::FixtureBackend backend;
    const fs::path marker = work_ / "installer-ran";
    ASSERT_TRUE(backend.set_launcher_release({.version = "0.3.0", .notes = "New launcher.",
                                              .installer = installer_script(marker)}).ok());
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

    ASSERT_TRUE(eventually([&] { return read_file(marker).ends_with("--passive\n"); })) << "the installer did not run";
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
    EXPECT_TRUE(probe->wait_line("REJECT install_launcher_update the installer was refused: the installer is signed "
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
    ASSERT_TRUE(eventually([&] { return (window = screen_.find("Corvanite", first->pid())).has_value(); }));
    expect_in_front(*window);
    EXPECT_TRUE(first->running());
}

TEST_F(LauncherProcess, ASecondStartRestoresAndFocusesTheMinimizedWindow) {
    auto first = start_probe({}, "first");
    std::optional<Window> window;
    ASSERT_TRUE(eventually([&] { return (window = screen_.find("Corvanite", first->pid())) && screen_.viewable(*window); }))
        << first->output() << stderr_of("first");
    screen_.iconify(*window);
    ASSERT_TRUE(eventually([&] { return !screen_.viewable(*window) && screen_.wm_state(*window) == IconicState; }))
        << "the window manager did not minimize the window";

    second_start({}, *first);
    expect_in_front(*window);
    second_start({"--backend-check"}, *first);
    expect_in_front(*window);
    EXPECT_TRUE(first->running());
}

}  // namespace
