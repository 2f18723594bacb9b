/*
 * Turns argv into named option values, switches and positional words in one left-to-right pass,
 * then hands out values by name. Option and switch names are checked in the constructor; numbers
 * are checked only when count or number asks for them. Each mistake goes through fail, which
 * prints the program name, the message and the usage to stderr and exits with 2. A repeated option
 * keeps every value, and get returns the last one.
 */
#include "corvanite/command_line/options.hpp"

#include <charconv>
#include <cstdlib>
#include <iostream>

namespace corvanite::command_line {
namespace {

// Accepts only a string made entirely of decimal digits that fits in 64 bits. A sign, a space,
// trailing text or an overflowing value gives none.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// " from 1 to 1024", " up to 1024", " of at least 1" or nothing.
std::string range_text(const Range& range) {
    // The largest 64-bit value counts as unbounded. For example, Range{1, 1024} gives " from 1 to
    // 1024", and Range{} gives "".
    const bool bounded = range.max != std::numeric_limits<std::uint64_t>::max();
    const std::string max = std::to_string(range.max);
    if (range.min == 0) return bounded ? " up to " + max : "";
    const std::string min = std::to_string(range.min);
    return bounded ? " from " + min + " to " + max : " of at least " + min;
}

}  // namespace

Options::Options(int argc, char** argv, Grammar grammar) : grammar_(std::move(grammar)) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // Everything after "--" is positional, even words that start with "--".
        if (word == "--") {
            for (++i; i < argc; ++i) positional_.emplace_back(argv[i]);
            break;
        }
        if (!word.starts_with("--")) {
            positional_.push_back(word);
            continue;
        }
        const std::string name = word.substr(2);
        // The words are read in order, so an unknown option that comes before --help exits with 2
        // before the usage is printed.
        if (name == "help") {
            std::cout << grammar_.usage;
            std::exit(0);
        }
        if (grammar_.switches.contains(name)) {
            present_.insert(name);
            continue;
        }
        // There is no "--name=value" form: the whole word after "--" must be a name in the
        // grammar.
        if (!grammar_.options.contains(name)) fail("unknown option " + word);
        if (i + 1 >= argc) fail(word + " needs a value");
        present_.insert(name);
        // The next word is always taken as the value, even if it starts with "--". For example,
        // "--root --name" gives root the value "--name".
        values_[name].emplace_back(argv[++i]);
    }
}

bool Options::has(const std::string& name) const { return present_.contains(name); }

std::optional<std::string> Options::get(const std::string& name) const {
    const auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    // The value list is never empty here, because an entry is only created by pushing a value into
    // it.
    return found->second.back();
}

std::vector<std::string> Options::all(const std::string& name) const {
    const auto found = values_.find(name);
    return found == values_.end() ? std::vector<std::string>{} : found->second;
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
    // A value that is present but not a count ends the program; it never falls back.
    if (!parsed) fail("--" + name + " needs a number, not " + *value);
    return *parsed;
}

std::uint64_t Options::number(const std::string& name, std::uint64_t fallback, Range range) const {
    const auto value = get(name);
    if (!value) return fallback;
    const auto parsed = parse_decimal(*value);
    // A failed parse and an out-of-range value both reach the same message.
    if (parsed && *parsed >= range.min && *parsed <= range.max) return *parsed;
    fail("--" + name + " needs a number" + range_text(range) + ", not " + *value);
}

void Options::fail(const std::string& message) const {
    std::cerr << grammar_.program << ": " << message << "\n" << grammar_.usage;
    std::exit(2);
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
    std::uint64_t scale = 1;
    if (!text.empty()) {
        // Only the uppercase suffixes K, M and G are recognised, so "4k" fails when parsed as a
        // decimal.
        switch (text.back()) {
            case 'K': scale = 1ull << 10; break;
            case 'M': scale = 1ull << 20; break;
            case 'G': scale = 1ull << 30; break;
            default: break;
        }
        // A bare "K" leaves the text empty, and parse_decimal refuses empty text.
        if (scale != 1) text.remove_suffix(1);
    }
    const auto value = parse_decimal(text);
    // This checks against max / scale before multiplying, so the product cannot wrap. For example,
    // "4K" gives 4 * 1024 = 4096.
    if (!value || *value > std::numeric_limits<std::uint64_t>::max() / scale) return std::nullopt;
    return *value * scale;
}

}  // namespace corvanite::command_line
