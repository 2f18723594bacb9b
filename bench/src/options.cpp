/*
 * Parses the command line once, in the constructor, into three tables: positional words, every
 * option name seen, and the values of options that are not switches. The accessors only read those
 * tables, and fail and die end the process with exit codes 2 and 1. "--help" prints the usage text
 * and exits with 0 at once, and after "--" every word is positional.
 */
#include "options.hpp"

#include <charconv>
#include <cstdlib>
#include <iostream>

namespace corvanite::bench {

Options::Options(int argc, char** argv, std::set<std::string> switches, std::string usage)
    : program_(argc > 0 ? argv[0] : "corvanite-bench"), usage_(std::move(usage)) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") {
            for (++i; i < argc; ++i) positional_.emplace_back(argv[i]);
            break;
        }
        // Any word not starting with "--", single-dash words included, is positional.
        if (word.rfind("--", 0) != 0) {
            positional_.push_back(word);
            continue;
        }
        const std::string name = word.substr(2);
        if (name == "help") {
            std::cout << usage_;
            std::exit(0);
        }
        // Switches and valued options are both recorded here; a valued option given twice keeps
        // its last value.
        present_.insert(name);
        if (switches.contains(name)) continue;
        // The next word is taken as the value even when it itself starts with "--"; only running
        // out of words fails.
        if (i + 1 >= argc) fail(word + " needs a value");
        values_[name] = argv[++i];
    }
}

bool Options::has(const std::string& name) const { return present_.contains(name); }

std::optional<std::string> Options::get(const std::string& name) const {
    const auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

std::string Options::required(const std::string& name) const {
    auto value = get(name);
    if (!value) fail("--" + name + " is required");
    return *value;
}

std::uint64_t Options::count(const std::string& name, std::uint64_t fallback) const {
    const auto value = get(name);
    if (!value) return fallback;
    const auto parsed = parse_count(*value);
    if (!parsed) fail("--" + name + " needs a number, not " + *value);
    return *parsed;
}

void Options::fail(const std::string& message) const {
    std::cerr << program_ << ": " << message << "\n" << usage_;
    std::exit(2);
}

// A trailing K, M or G scales by 1024, 1048576 or 1073741824: "4M" gives 4 × 1048576 = 4194304.
// Lower-case suffixes are not recognised.
std::optional<std::uint64_t> parse_count(std::string_view text) {
    std::uint64_t scale = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 'K': scale = 1ull << 10; break;
            case 'M': scale = 1ull << 20; break;
            case 'G': scale = 1ull << 30; break;
            default: break;
        }
        if (scale != 1) text.remove_suffix(1);
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text, a lone suffix such as "K", a sign, a value beyond 64 bits or any character after
    // the digits gives none.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value * scale;
}

void die(std::string_view program, const std::string& message) {
    std::cerr << program << ": " << message << "\n";
    std::exit(1);
}

}  // namespace corvanite::bench
