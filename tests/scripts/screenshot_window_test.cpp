// The screenshot helper of scripts/run-launcher (scripts/lib/screenshot-window) under Xvfb: it
// writes a picture only once the page has shown the window itself and drawn its first view, and
// otherwise fails within its time limit, naming what did not happen, and writes nothing. The
// real launcher is held on its loading view by a backend that keeps the status reply back; a
// painted stand-in window plays a drawn page whose window the page did not show.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "corvanite/fixture/fixture_backend.hpp"
#include "corvanite/test_support/child_process.hpp"
#include "corvanite/test_support/temp_dir.hpp"

namespace corvanite {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string helper = CORVANITE_SOURCE_DIR "/scripts/lib/screenshot-window";
const std::string launcher_program = CORVANITE_BUILD_DIR "/launcher/corvanite-launcher";

enum class Program { launcher, painted_window, focused_painted_window };

struct ScreenshotCase {
    std::string name;
    Program program;
    std::chrono::milliseconds status_held;  // the launcher's backend keeps its first status reply back
    int limit_seconds;
    bool written;
    std::string message;  // in standard error when nothing is written
};

// The number of colours in a PNG picture.
int colours_of(const fs::path& picture) {
    const auto r = test_support::run_child({"/usr/bin/convert", picture.string(), "-format", "%k", "info:"});
    return r.exit_code == 0 ? std::stoi(r.out) : 0;
}

TEST(ScreenshotWindow, APictureOnlyOfAPageThatShowedItsWindowAndDrewItsFirstView) {
    const std::vector<ScreenshotCase> cases = {
        {"the first view is drawn once the backend answers", Program::launcher, 4000ms, 30, true, ""},
        // The page shows its window within a second or two; the reply comes long after the limit.
        {"the page stays on its loading view past the limit", Program::launcher, 25000ms, 12, false,
         "the launcher's page showed its window but did not draw its first view within 12 s"},
        {"a drawn window the page did not show", Program::painted_window, 0ms, 6, false,
         "the launcher's page did not show its window within 6 s"},
        {"a drawn window shown and focused", Program::focused_painted_window, 0ms, 10, true, ""},
    };
    for (const ScreenshotCase& c : cases) {
        SCOPED_TRACE(c.name);
        const test_support::TempDir dir("corvanite-screenshot");
        const fs::path picture = dir / "shot.png";
        fixture::FixtureBackend backend;
        if (c.status_held > 0ms)
            backend.add_fault(fixture::Fault::delay_head("/api/v1/status", c.status_held).times(1));
        test_support::ChildOptions options{
            .env = {{"CORVANITE_BACKEND", backend.url() + "/"},
                    {"XDG_CONFIG_HOME", (dir / "config").string()},
                    {"XDG_DATA_HOME", (dir / "data").string()},
                    {"PAINTED_WINDOW_FOCUS", c.program == Program::focused_painted_window ? "1" : "0"}},
            .limit = std::chrono::seconds(c.limit_seconds + 20)};
        const std::string program = c.program == Program::launcher ? launcher_program : PAINTED_WINDOW;

        const auto r =
            test_support::run_child({helper, program, picture.string(), std::to_string(c.limit_seconds)}, options);

        EXPECT_EQ(r.exit_code, c.written ? 0 : 1) << r.err;
        EXPECT_EQ(fs::exists(picture), c.written);
        if (!c.written) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_GE(r.took, std::chrono::seconds(c.limit_seconds));
            continue;
        }
        // Not before the page could leave its loading view, and a picture of a drawn view: the
        // loading view's title bar alone has about 300 colours, a drawn view thousands.
        EXPECT_GE(r.took, c.status_held);
        EXPECT_GT(colours_of(picture), 1000);
    }
}

}  // namespace
}  // namespace corvanite
