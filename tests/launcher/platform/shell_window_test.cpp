// End-to-end test of the web-view shell: the real window and web view under Xvfb, the real
// single-instance facility on a D-Bus session, a real loopback HTTP server for the policy.
// One probe run serves every case; see shell_probe.cpp and pages/probe.js.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvanite/test_support/line_child.hpp"
#include "corvanite/test_support/test_files.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvanite::test_support::LineChild;
using corvanite::test_support::read_file;

namespace {

const fs::path build_dir = CORVANITE_BUILD_DIR;
const fs::path fixtures_dir = SHELL_FIXTURES;

// A path as one word of a shell command.
std::string quoted(const fs::path& path) {
    // Single quotes keep spaces and other shell metacharacters in the path from splitting the word
    // or being expanded when the result is pasted into a command for popen.
    std::string out = "'";
    out += path.string();
    out += "'";
    return out;
}

// Runs `command` through the shell and returns everything it wrote to standard output, read in
// 256-byte chunks. The exit status is discarded and stderr is not captured unless the command
// redirects it. If popen fails, the result is an empty string.
std::string run_text(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// The real pointer on the X display, as a user's would press and move it.
class Pointer {
public:
    // XOpenDisplay(nullptr) takes the display from DISPLAY. When that fails, ok() is false and
    // run_scenario skips every pointer step.
    Pointer() : display_(XOpenDisplay(nullptr)) {}
    ~Pointer() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }

    // The top-left corner on screen of the top-level window titled `title`.
    std::optional<std::pair<int, int>> window_position(const char* title) {
        // XQueryTree overwrites `root` with the tree's root. Only direct children of the root
        // window are searched, so attrs.x and attrs.y are already screen coordinates. A window
        // with the right title that is not mapped and viewable is passed over.
        Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
        unsigned count = 0;
        std::optional<std::pair<int, int>> found;
        if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return found;
        // The loop stops at the first viewable match, so the result is empty when there is none or
        // when the query fails.
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            XWindowAttributes attrs;
            if (XFetchName(display_, children[i], &name) && name != nullptr && std::string(name) == title &&
                XGetWindowAttributes(display_, children[i], &attrs) && attrs.map_state == IsViewable) {
                found = std::pair{attrs.x, attrs.y};
            }
            // XFetchName allocates the name whether or not it matched, so it is freed on every
            // pass.
            if (name != nullptr) XFree(name);
        }
        if (children != nullptr) XFree(children);
        return found;
    }

    // Presses the primary button at (x, y), moves by (dx, dy) in steps and releases.
    void drag(int x, int y, int dx, int dy) {
        // Screen -1 means the pointer's current screen, and delay 0 sends the event at once.
        XTestFakeMotionEvent(display_, -1, x, y, 0);
        XTestFakeButtonEvent(display_, 1, True, 0);
        XFlush(display_);
        std::this_thread::sleep_for(400ms);  // the page's call reaches the shell while the button is held
        // Each of the ten steps moves a tenth of the way. With dx = 120, x goes +12, +24, … +120,
        // so the last step lands exactly on (x + dx, y + dy).
        for (int i = 1; i <= 10; ++i) {
            XTestFakeMotionEvent(display_, -1, x + dx * i / 10, y + dy * i / 10, 0);
            XFlush(display_);
            std::this_thread::sleep_for(30ms);
        }
        XTestFakeButtonEvent(display_, 1, False, 0);
        XFlush(display_);
        // A pause after the release lets the move settle before the caller reads the window
        // position again.
        std::this_thread::sleep_for(400ms);
    }

private:
    Display* display_;
};

// Everything the single probe run produced, gathered once and then only read by the tests.
struct Scenario {
    std::map<std::string, std::string> reports;  // check name -> JSON of what the page saw
    std::vector<std::string> lines;              // every line of the first instance
    std::vector<std::string> served;             // paths the loopback server was asked for
    // Stays empty when the first instance never printed DONE, because the second start is only
    // made after DONE.
    std::optional<int> second_exit;
    std::string second_output;
    std::optional<int> first_exit;
    std::string second_start_line;
    fs::path screenshot;
    // Window position before and after each drag attempt, by where the press was.
    std::map<std::string, std::pair<std::pair<int, int>, std::pair<int, int>>> drags;
    fs::path second_cwd;
    std::string stderr_text;
    // Exit code and stderr of the separate run started with --fail-setup.
    std::optional<int> failed_setup_exit;
    std::string failed_setup_stderr;
};

class ShellWindow : public testing::Test {
protected:
    // Runs once before every test of the suite, so all the cases share one probe run. scenario_
    // stays null until then.
    static void SetUpTestSuite() { scenario_ = new Scenario(run_scenario()); }
    static void TearDownTestSuite() { delete scenario_; }

    // A missing check yields a placeholder naming it. The comparison then fails with a readable
    // message instead of matching an empty expectation.
    static std::string report(const std::string& check) {
        const auto it = scenario_->reports.find(check);
        return it == scenario_->reports.end() ? "(no report " + check + ")" : it->second;
    }
    // Matches the request path exactly, as httplib reports it without the query string.
    static bool served(const std::string& path) {
        const auto& s = scenario_->served;
        return std::find(s.begin(), s.end(), path) != s.end();
    }
    // Shown with every failure: what the probe printed, on both streams.
    static std::string trace() {
        std::string t = "probe output:\n";
        for (const auto& l : scenario_->lines) t += "  " + l + "\n";
        return t + "probe stderr:\n" + scenario_->stderr_text;
    }

    static Scenario run_scenario();
    static Scenario* scenario_;
};

Scenario* ShellWindow::scenario_ = nullptr;

// Order matters: the server, then the first instance read up to DONE, the screenshot, the drags
// and the drop, then the second start and the first instance's exit, and last the failing setup.
// The server stops only after every probe has ended.
Scenario ShellWindow::run_scenario() {
    Scenario sc;
    // The logger runs on httplib's worker threads, so pushes to sc.served are serialised.
    std::mutex served_mutex;
    httplib::Server server;
    server.set_logger([&](const httplib::Request& req, const httplib::Response&) {
        std::lock_guard lock(served_mutex);
        sc.served.push_back(req.path);
    });
    // Each handler answers, so any request the page managed to make would be logged in served. The
    // tests expect only /pic.png among these.
    server.Get("/evil.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("window.evilRan = true;", "text/javascript");
    });
    const std::string picture = read_file(fixtures_dir / "pic.png");
    server.Get("/pic.png",
               [&](const httplib::Request&, httplib::Response& res) { res.set_content(picture, "image/png"); });
    const std::string font = read_file(PROBE_FONT);
    server.Get("/font.otf", [&](const httplib::Request&, httplib::Response& res) {
        // With this CORS header, a refused font or fetch can only come from the shell's policy,
        // not from the browser's cross-origin rule.
        res.set_header("Access-Control-Allow-Origin", "*");
        res.set_content(font, "font/otf");
    });
    server.Get("/data", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Access-Control-Allow-Origin", "*");
        res.set_content("reachable", "text/plain");
    });
    // Picks a free port on the loopback address; it is handed to the probe as --port.
    const int port = server.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until server.stop(), hence the thread that is joined at the end.
    std::thread server_thread([&] { server.listen_after_bind(); });

    const fs::path work = build_dir / "shell-e2e";
    // Clears the previous run so the picks folder, stderr files and second-cwd start empty.
    fs::remove_all(work);
    fs::create_directories(work / "second-cwd");
    fs::create_directories(work / "picks");
    sc.second_cwd = work / "second-cwd";
    sc.screenshot = build_dir / "shell-e2e-window.png";
    fs::remove(sc.screenshot);

    LineChild first({SHELL_PROBE, "--port", std::to_string(port)}, {.stderr_file = work / "first.stderr", .cwd = work});
    // Reads the probe's lines until `last` (false when the output ends or stalls first).
    const auto read_until = [&](const std::string& last) {
        // next_line waits up to 60 s, and an empty result means the output ended or stalled. Every
        // line read, including the one that matches `last`, is kept in sc.lines.
        while (first.started()) {
            const auto l = first.next_line(60s);
            if (!l) return false;
            sc.lines.push_back(*l);
            // Prefix of a report line; the check name follows it up to the text `","got":`.
            const std::string prefix = "REPORT {\"check\":\"";
            if (l->starts_with(prefix)) {
                const auto name_end = l->find("\",\"got\":", prefix.size());
                if (name_end != std::string::npos) {
                    // The value starts after the 8 characters of `","got":` and drops the line's
                    // final closing brace, hence the 9. `REPORT {"check":"x","got":[1,2]}` stores
                    // `[1,2]` under x. A repeated check name overwrites the earlier value.
                    sc.reports[l->substr(prefix.size(), name_end - prefix.size())] =
                        l->substr(name_end + 8, l->size() - name_end - 9);
                }
            }
            if (l->starts_with(last)) return true;
        }
        return false;
    };
    // Without DONE, every later step but the exit code and the failing setup is skipped, and the
    // tests fail with the trace.
    const bool done = read_until("DONE");
    if (done) {
        // The page paints shortly after the window maps; until then the window's ground shows.
        const std::string shot = quoted(sc.screenshot);
        // Up to 40 captures 250 ms apart, about 10 s. The screenshot is of the whole root window.
        for (int attempt = 0; attempt < 40; ++attempt) {
            run_text("import -window root " + shot + " 2>&1");
            // `%k` is ImageMagick's count of unique colours. More than 2 means the page has
            // painted over the plain ground. atoi gives 0 for any non-numeric output, so a failed
            // capture simply retries.
            if (std::atoi(run_text("convert " + shot + " -format '%k' info:").c_str()) > 2) break;
            std::this_thread::sleep_for(250ms);
        }
        Pointer pointer;
        if (pointer.ok()) {
            // Places of the test page's title bar (its own element, a text in it, a button in it).
            const std::pair<const char*, std::pair<int, int>> presses[] = {
                {"text", {340, 18}}, {"button", {630, 20}}, {"bar", {100, 20}}};
            for (const auto& [where, at] : presses) {
                const auto before = pointer.window_position("Corvanite");
                // With no window found, later presses are skipped and drags holds fewer than three
                // entries, which the drag test asserts against.
                if (!before) break;
                pointer.drag(before->first + at.first, before->second + at.second, 120, 60);
                // (-1, -1) stands for a window that vanished during the drag, so the equality
                // checks fail.
                sc.drags[where] = {*before, pointer.window_position("Corvanite").value_or(std::pair{-1, -1})};
            }
            // A file dragged from another window and dropped on the page, then the page's own tries.
            const auto source = pointer.window_position("drop source");
            const auto target = pointer.window_position("Corvanite");
            if (source && target) {
                // Presses 50, 40 inside the drop source and releases at 640, 400 inside the
                // Corvanite window. For a source at (0, 0) and a target at (200, 100), the press
                // is at (50, 40) and dx, dy = 790, 460, so the release lands on (840, 500).
                const int x = source->first + 50, y = source->second + 40;
                pointer.drag(x, y, target->first + 640 - x, target->second + 400 - y);
                // Reads on until the page's after-leaving report, which it sends after the drop.
                // The DROP-ENDED line the drop test looks for is read on the way.
                read_until("REPORT {\"check\":\"after-leaving\"");
            }
        }
        // "a b" is one argument containing a space. The second instance's working directory is
        // second-cwd, which the first instance reports in its SECOND-START line.
        LineChild second({SHELL_PROBE, "second", "a b", "c"},
                         {.stderr_file = work / "second.stderr", .cwd = sc.second_cwd});
        // The exit is awaited first; then anything the second instance printed is drained with
        // short waits.
        sc.second_exit = second.exit_code(30s);
        while (auto l = second.next_line(100ms)) sc.second_output += *l + "\n";
        // The first instance answers the hand-over with one line, kept both in lines and as
        // second_start_line.
        if (auto l = first.next_line(10s)) {
            sc.lines.push_back(*l);
            sc.second_start_line = *l;
        }
    }
    // Read after the second start, whose handling asks the first instance to end with 7.
    sc.first_exit = first.exit_code(10s);
    sc.stderr_text = read_file(work / "first.stderr");
    {
        // A separate run that does not depend on the first instance. Its stderr holds the setup
        // failure message.
        LineChild failing({SHELL_PROBE, "--fail-setup"}, {.stderr_file = work / "failing.stderr", .cwd = work});
        sc.failed_setup_exit = failing.exit_code(30s);
        sc.failed_setup_stderr = read_file(work / "failing.stderr");
    }
    // The handlers capture picture, font and sc by reference, so the server is stopped and its
    // thread joined before they go out of scope.
    server.stop();
    server_thread.join();
    return sc;
}

TEST_F(ShellWindow, StartsHiddenAndIsShownByACommandAtItsSize) {
    ASSERT_FALSE(scenario_->lines.empty()) << trace();
    // The first line the probe prints is its SETUP line.
    EXPECT_EQ(scenario_->lines.front(), "SETUP 0.2.4 com.corvanite.launcher main") << trace();
    EXPECT_EQ(report("visibility-at-start"), "\"hidden\"") << trace();
    EXPECT_EQ(report("visibility-after-show"), "\"visible\"") << trace();
    EXPECT_EQ(report("viewport"), "[1280,720]") << trace();
}

TEST_F(ShellWindow, InvokeRoundTripsRepliesAndRejections) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"bridge", R"(["function","function"])"},
        {"echo", R"({"resolved":{"n":1.5,"s":"é\"\\\n)"
                 "\xE2\x80\xA8"
                 R"(</script>","list":[1,null,true,"two"],"nested":{"k":{"deeper":[]}}}})"},
        {"echo-without-args", R"({"resolved":{}})"},
        {"string", R"({"resolved":"a \"quoted\" line\n✓"})"},
        {"null", R"({"resolved":null})"},
        {"rejection", R"({"rejected":"the probe refused"})"},
        {"reply-from-thread", R"({"resolved":{"thread":true}})"},
        {"answered-twice", R"({"resolved":"first"})"},
        {"unknown", R"({"rejected":"Command no_such_command not found"})"},
        {"unknown-case", R"({"rejected":"Command Echo not found"})"},
        {"unknown-nul", R"({"rejected":"Command echo\u0000x not found"})"},
        {"unknown-nul-first", R"({"rejected":"Command \u0000echo not found"})"},
        {"echo-nul", R"({"resolved":{"s":"a\u0000b"}})"},
    };
    // Each case prints its check name with a failure, since the trace alone would not say which
    // one differed.
    for (const auto& [check, expected] : cases) EXPECT_EQ(report(check), expected) << check << "\n" << trace();
}

TEST_F(ShellWindow, ShellCommandsOutsideTheGrantAreRefused) {
    EXPECT_EQ(report("shell-not-granted"),
              R"({"rejected":"shell command plugin:window|minimize is not granted to window main"})")
        << trace();
    EXPECT_EQ(report("shell-unknown"),
              R"({"rejected":"shell command plugin:nowhere|thing is not granted to window main"})")
        << trace();
    // Granted, and a no-op on a window that cannot be resized.
    EXPECT_EQ(report("shell-maximize-toggle"), R"({"resolved":null})") << trace();
}

TEST_F(ShellWindow, AnEventReachesEveryListenerWithItsPayload) {
    EXPECT_EQ(report("events"),
              R"([["first",{"payload":{"n":7,"list":["x"]}}],["second",{"payload":{"n":7,"list":["x"]}}],)"
              R"(["first",{"payload":"after one stopped"}]])")
        << trace();
}

TEST_F(ShellWindow, PolicyBlocksScriptsFontsAndConnectionsButAdmitsHttpImages) {
    EXPECT_EQ(report("inline-script-ran"), "false") << trace();
    EXPECT_EQ(report("remote-script"), "\"refused\"") << trace();
    EXPECT_EQ(report("remote-script-ran"), "false") << trace();
    EXPECT_EQ(report("remote-image"), R"({"loaded":[3,2]})") << trace();
    EXPECT_EQ(report("remote-fetch"), "\"refused\"") << trace();
    EXPECT_EQ(report("remote-font"), "\"refused\"") << trace();
    // Only the image was fetched. The remaining paths must never reach the server, which shows the
    // policy stopped them before any request.
    EXPECT_TRUE(served("/pic.png"));
    EXPECT_FALSE(served("/evil.js"));
    EXPECT_FALSE(served("/font.otf"));
    EXPECT_FALSE(served("/data"));
}

TEST_F(ShellWindow, ServesEmbeddedFilesWithTheirTypeAnd404ForOthers) {
    EXPECT_EQ(report("own-json"),
              R"({"status":200,"type":"application/json","body":"{\"from\": \"the embedded page\"}\n"})")
        << trace();
    EXPECT_EQ(report("own-missing"), R"({"status":404,"type":"text/plain","body":""})") << trace();
    EXPECT_EQ(report("own-font"), "1") << trace();
}

TEST_F(ShellWindow, DragRegionMovesTheWindowOnlyFromTheMarkedElement) {
    // Asserted first because drags.at below throws for a missing key.
    ASSERT_EQ(scenario_->drags.size(), 3u) << trace();
    for (const char* child : {"text", "button"}) {
        const auto& [before, after] = scenario_->drags.at(child);
        EXPECT_EQ(after, before) << "a press on the " << child << " inside the drag region moved the window";
    }
    const auto& [before, after] = scenario_->drags.at("bar");
    // The bar drag must move the window by exactly the drag's (120, 60).
    EXPECT_EQ(after, std::pair(before.first + 120, before.second + 60)) << trace();
}

TEST_F(ShellWindow, TheWindowNeverLeavesTheEmbeddedPage) {
    const auto& lines = scenario_->lines;
    ASSERT_NE(std::find(lines.begin(), lines.end(), "DROP-ENDED"), lines.end()) << "no drop was made\n" << trace();
    // The drop is ignored (the page sees no drag at all), and every navigation away is refused;
    // the page stays and answers.
    EXPECT_EQ(report("after-leaving"), R"({"href":"corvanite://app/index.html","dragEvents":[]})") << trace();
    // These paths were never requested, so no navigation away reached the loopback server.
    for (const char* path : {"/away-assign", "/away-replace", "/away-link", "/away-form", "/away-open"})
        EXPECT_FALSE(served(path)) << path;
}

TEST_F(ShellWindow, FolderPickerWaitsOffTheMainThreadForTheDialog) {
    // The accepted pick is the picks folder created in run_scenario.
    const std::string picks = (build_dir / "shell-e2e" / "picks").string();
    EXPECT_EQ(report("pick-accepted"), R"({"resolved":")" + picks + R"("})") << trace();
    EXPECT_EQ(report("pick-cancelled"), R"({"resolved":null})") << trace();
    EXPECT_EQ(report("pick-on-main-thread"), R"({"rejected":"the folder picker cannot wait on the main thread"})")
        << trace();
}

TEST_F(ShellWindow, SecondStartHandsOverAndExitsZero) {
    EXPECT_EQ(scenario_->second_exit, 0) << trace();
    // Any line from the second instance means it set itself up instead of handing over.
    EXPECT_EQ(scenario_->second_output, "") << "the second start must not set up a window";
    EXPECT_EQ(scenario_->second_start_line,
              std::string("SECOND-START ") + SHELL_PROBE + " second a b c | " + scenario_->second_cwd.string())
        << trace();
    // The callback asked the application to end with 7.
    EXPECT_EQ(scenario_->first_exit, 7) << trace();
}

TEST_F(ShellWindow, AFailedSetupEndsTheProgramWith101) {
    // 101 is the exit code expected when setup fails, with the setup's message on stderr.
    EXPECT_EQ(scenario_->failed_setup_exit, 101);
    EXPECT_NE(scenario_->failed_setup_stderr.find("Failed to setup app: the probe's setup failed\n"), std::string::npos)
        << scenario_->failed_setup_stderr;
}

TEST_F(ShellWindow, ScreenshotShowsThePage) {
    ASSERT_TRUE(fs::exists(scenario_->screenshot)) << trace();
    const std::string shot = quoted(scenario_->screenshot);
    // The same colour count used while waiting for the capture; atoi turns non-numeric output into
    // 0.
    const std::string colours = run_text("convert " + shot + " -format '%k' info:");
    EXPECT_GT(std::atoi(colours.c_str()), 2) << "unique colours: " << colours;
    // The test page's yellow slab and its ground, where the page puts them.
    EXPECT_EQ(run_text("convert " + shot + " -format '%[pixel:p{300,350}]' info:"), "srgb(247,217,11)");
    EXPECT_EQ(run_text("convert " + shot + " -format '%[pixel:p{1000,600}]' info:"), "srgb(11,13,23)");
}

}  // namespace
