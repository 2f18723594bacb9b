// The command lines of the tools, the test servers and the benchmark programs, run as processes:
// a bad, missing or unknown option ends each of them with a usage message naming the option and
// exit code 2, before it does anything else.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvanite/test_support/child_process.hpp"

namespace corvanite {
namespace {

// Path of the build folder, fixed when the test is compiled; each program is run from below it.
const std::string build_dir = CORVANITE_BUILD_DIR;

// One program run with a mistaken command line, and the first line its standard error must show
// after the program name and a colon.
struct ProgramCase {
    std::string program;  // below the build folder
    std::vector<std::string> args;
    std::string first_line;  // of standard error
};

// Text after the last slash; with no slash rfind gives npos, and npos + 1 wraps to 0, so the whole
// string is returned.
std::string name_of(const std::string& program) { return program.substr(program.rfind('/') + 1); }

// Runs each program with a bad, missing or unknown option and checks exit code 2, the error line,
// a usage block and an empty standard output.
TEST(ToolOptions, AMistakeIsAUsageMessageNamingTheOptionAndExitCode2) {
    // The cases cover out-of-range and non-numeric numbers, a value missing at the end, required
    // options left out and unknown options; 99999999999999999999 is beyond 64 bits, and
    // 17179869184G, at 2^30 per G, is 2^64, so both must be refused like text rather than wrap.
    const std::vector<ProgramCase> cases = {
        {"tools/corvanite-fixture-backend",
         {"--root", "R", "--port", "abc"},
         "--port needs a number up to 65535, not abc"},
        {"tools/corvanite-fixture-backend",
         {"--port", "70000"},
         "--port needs a number up to 65535, not 70000"},
        {"tools/corvanite-fixture-backend", {"--port", "-1"}, "--port needs a number up to 65535, not -1"},
        {"tools/corvanite-fixture-backend", {"--threads", "8x"}, "--threads needs a number up to 1024, not 8x"},
        {"tools/corvanite-fixture-backend",
         {"--threads", "99999999999999999999"},
         "--threads needs a number up to 1024, not 99999999999999999999"},
        {"tools/corvanite-fixture-backend", {"--root"}, "--root needs a value"},
        {"tools/corvanite-fixture-backend", {"--account", "nobody"}, "--account needs USER:PASSWORD"},
        {"tools/corvanite-fixture-backend", {"--colour", "red"}, "unknown option --colour"},
        {"tools/corvanite-publish", {"--threads", "abc"}, "--threads needs a number up to 1024, not abc"},
        {"tools/corvanite-publish", {"--chunk-size", "1Q"}, "--chunk-size needs a number, not 1Q"},
        {"tools/corvanite-publish", {"--chunk-size", "17179869184G"}, "--chunk-size needs a number, not 17179869184G"},
        {"tools/corvanite-publish", {"--created", "soon"}, "--created needs a number, not soon"},
        {"tools/corvanite-publish", {"--source", "S", "--exe"}, "--exe needs a value"},
        {"tools/corvanite-publish", {"--source", "S"}, "--source, --root, --version, --exe and --key are required"},
        {"tools/corvanite-publish", {"stray"}, "unexpected argument stray"},
        {"tools/corvanite-publish", {"keygen", "--private"}, "--private needs a value"},
        {"tools/corvanite-publish", {"keygen", "--secret", "K"}, "unknown option --secret"},
        {"tools/corvanite-embed-assets", {"--name", "n", "--root"}, "--root needs a value"},
        {"tools/corvanite-embed-assets",
         {"--name", "n", "--out-dir", "o", "--file", "no-key"},
         "--file needs KEY=PATH with a key that starts with /, not no-key"},
        {"tools/corvanite-embed-assets", {"--root", "r"}, "--name and --out-dir are required"},
        {"tools/corvanite-embed-assets", {"--level", "9"}, "unknown option --level"},
        {"bench/corvanite-bench-gen", {"--out", "o", "--size", "1X"}, "--size needs a number, not 1X"},
        {"bench/corvanite-bench-gen", {"--out", "o", "--sead", "1"}, "unknown option --sead"},
        {"bench/corvanite-bench-install",
         {"--dir", "d", "--plan-only", "--repeat", "many"},
         "--repeat needs a number, not many"},
        {"bench/corvanite-bench-install", {"--dir", "d", "--manifest"}, "--manifest needs a value"},
        {"bench/corvanite-bench-manifest", {}, "a command is required"},
        {"bench/corvanite-bench-assemble", {"--chunks", "c", "--dir", "d"}, "--manifest is required"},
        {"bench/corvanite-bench-serve",
         {"--dir", "d", "--threads", "-4"},
         "--threads needs a number from 1 to 1024, not -4"},
        {"bench/corvanite-bench-serve",
         {"--dir", "d", "--threads", "0"},
         "--threads needs a number from 1 to 1024, not 0"},
        {"bench/corvanite-bench-serve",
         {"--dir", "d", "--threads", "1025"},
         "--threads needs a number from 1 to 1024, not 1025"},
        {"bench/corvanite-bench-time", {"--stdout"}, "--stdout needs a value"},
    };
    for (const ProgramCase& c : cases) {
        const std::string program = name_of(c.program);
        // argv[0] is the full path, while the messages name the program by its file name only.
        std::vector<std::string> argv{build_dir + "/" + c.program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The shown command line labels every failure of this case.
        std::string shown = program;
        for (const std::string& a : c.args) shown += " " + a;
        SCOPED_TRACE(shown);
        // Each run gets an empty environment and a limit of ten seconds.
        const auto r = test_support::run_child(argv, {.env = {}, .limit = std::chrono::milliseconds(10'000)});
        EXPECT_EQ(r.exit_code, 2) << r.err;
        // Only the first line is compared: everything up to the first line break, or all of err if
        // there is none.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), program + ": " + c.first_line) << r.err;
        // The usage text must start on a later line, right after a line break.
        EXPECT_NE(r.err.find("\nusage: " + program), std::string::npos) << r.err;
        // Nothing goes to standard output on a mistake.
        EXPECT_EQ(r.out, "");
    }
}

// With --help the usage goes to standard output instead, with exit code 0 and nothing on standard
// error.
TEST(ToolOptions, HelpPrintsTheUsageAndSucceeds) {
    for (const std::string program :
         {"tools/corvanite-fixture-backend", "tools/corvanite-publish", "tools/corvanite-embed-assets",
          "bench/corvanite-bench-gen", "bench/corvanite-bench-install", "bench/corvanite-bench-serve"}) {
        SCOPED_TRACE(program);
        const auto r = test_support::run_child({build_dir + "/" + program, "--help"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with("usage: " + name_of(program))) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
}  // namespace corvanite
