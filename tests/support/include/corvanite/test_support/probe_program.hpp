#pragma once
// For the small programs that end-to-end tests start (probes): they report what happens as lines
// on standard output, which the test reads, and why they could not start on standard error.

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvanite/result.hpp"

namespace corvanite::test_support {

// Exit code of a probe that could not start.
constexpr int probe_failed = 101;

// One observation line, flushed at once: the test reads it while the probe runs.
inline void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The word after `name` on the command line (`args[0]` is the program).
inline std::optional<std::string> option_value(const std::vector<std::string>& args, const std::string& name) {
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == name) return args[i + 1];
    }
    return std::nullopt;
}

// The value of a start-up step; nullopt after telling standard error what `step` failed with.
template <typename T>
std::optional<T> value_or_report(Result<T> made, const char* step) {
    if (!made) {
        std::fprintf(stderr, "%s: %s\n", step, made.error().chain_text().c_str());
        return std::nullopt;
    }
    return std::move(made).value();
}

// The shell's run returns only when it could not start: says why, gives the exit code.
inline int shell_did_not_start(const Error& e) {
    std::fprintf(stderr, "the shell failed to start: %s\n", e.chain_text().c_str());
    return probe_failed;
}

}  // namespace corvanite::test_support
