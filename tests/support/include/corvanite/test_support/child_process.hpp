#pragma once
// Runs a program as a child process with its own environment and collects its standard
// output; the run is bounded in time (the child is killed past the bound).

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvanite::test_support {

struct ChildResult {
    std::optional<int> exit_code;  // none when it was killed or died of a signal
    std::string out;
    std::string err;
    std::chrono::steady_clock::duration took{};
};

struct ChildOptions {
    // Variables set (or, with a nullopt value, removed) on top of the test's environment.
    std::map<std::string, std::optional<std::string>> env;
    std::chrono::milliseconds limit{20'000};
    // Standard output is a pipe whose reading end is closed before the child starts, as when the
    // reader of a shell pipeline has gone: every write to it fails.
    bool stdout_unread = false;
};

ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options = {});

}  // namespace corvanite::test_support
