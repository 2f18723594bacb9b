#pragma once
// The command lines of the tools, the test servers and the benchmark programs: "--name value"
// options (a repeated one keeps every value in order), "--name" switches and positional words,
// "--" ending the options. A mistake (an unknown option, a missing or bad value) ends the program
// with a message naming the option, the usage text and exit code 2; "--help" prints the usage
// and ends with 0.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvanite::command_line {

struct Grammar {
    std::string program;             // the name messages start with
    std::string usage;               // shown after a mistake and for --help
    std::set<std::string> options;   // names (without "--") that take a value
    std::set<std::string> switches;  // names that take none
};

// The values a plain decimal number may take.
struct Range {
    std::uint64_t min = 0;
    std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
};

class Options {
public:
    // Reads argv[1] to argv[argc - 1]; argv[0] is the program (or a subcommand word).
    Options(int argc, char** argv, Grammar grammar);

    // A switch or option given at least once.
    bool has(const std::string& name) const;
    // The last value given.
    std::optional<std::string> get(const std::string& name) const;
    // Every value given, in order.
    std::vector<std::string> all(const std::string& name) const;
    std::string required(const std::string& name) const;
    // A byte count or number, with an optional K, M or G suffix (powers of 1024).
    std::uint64_t count(const std::string& name, std::uint64_t fallback) const;
    // A plain decimal number within `range`.
    std::uint64_t number(const std::string& name, std::uint64_t fallback, Range range = {}) const;
    const std::vector<std::string>& positional() const { return positional_; }

    [[noreturn]] void fail(const std::string& message) const;

private:
    Grammar grammar_;
    std::map<std::string, std::vector<std::string>> values_;
    std::set<std::string> present_;
    std::vector<std::string> positional_;
};

// "123", "4K", "2M", "1G"; none for anything else or a value beyond 64 bits.
std::optional<std::uint64_t> parse_count(std::string_view text);

}  // namespace corvanite::command_line
