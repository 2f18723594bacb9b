#pragma once
// Command lines of the benchmark programs: "--name value" options, "--name" switches and
// positional words. A mistake ends the program with its usage text and exit code 2.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvanite::bench {

class Options {
public:
    Options(int argc, char** argv, std::set<std::string> switches, std::string usage);

    bool has(const std::string& name) const;
    std::optional<std::string> get(const std::string& name) const;
    std::string required(const std::string& name) const;
    // A byte count or number, with an optional K, M or G suffix (powers of 1024).
    std::uint64_t count(const std::string& name, std::uint64_t fallback) const;
    const std::vector<std::string>& positional() const { return positional_; }

    [[noreturn]] void fail(const std::string& message) const;

private:
    std::string program_;
    std::string usage_;
    std::map<std::string, std::string> values_;
    std::set<std::string> present_;
    std::vector<std::string> positional_;
};

std::optional<std::uint64_t> parse_count(std::string_view text);

// Ends the program with exit code 1 after printing "<program>: <message>".
[[noreturn]] void die(std::string_view program, const std::string& message);

}  // namespace corvanite::bench
