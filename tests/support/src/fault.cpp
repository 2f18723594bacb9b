#include "fixture/fault.hpp"

#include <charconv>
#include <utility>

namespace corvanite::fixture {

Fault Fault::fixed_status(std::string path, int status, std::string body) {
    return {.kind = FaultKind::status, .path = std::move(path), .status = status, .body = std::move(body)};
}

Fault Fault::delay_head(std::string path, std::chrono::milliseconds delay) {
    return {.kind = FaultKind::delay_head, .path = std::move(path), .delay = delay};
}

Fault Fault::slow_body(std::string path, std::uint64_t bytes_per_second) {
    return {.kind = FaultKind::slow_body, .path = std::move(path), .bytes_per_second = bytes_per_second};
}

Fault Fault::truncate_body(std::string path, std::uint64_t keep_bytes) {
    return {.kind = FaultKind::truncate_body, .path = std::move(path), .keep_bytes = keep_bytes};
}

Fault Fault::corrupt_body(std::string path, std::optional<std::uint64_t> offset) {
    return {.kind = FaultKind::corrupt_body, .path = std::move(path), .offset = offset};
}

Fault Fault::unauthorized_after(std::string path, std::uint64_t after) {
    return {.kind = FaultKind::unauthorized_after, .path = std::move(path), .after = after};
}

Fault Fault::filler_body(std::string path, std::optional<std::uint64_t> bytes) {
    return {.kind = FaultKind::filler_body, .path = std::move(path), .filler_bytes = bytes};
}

Fault Fault::times(std::uint64_t n) const {
    Fault f = *this;
    f.first = n;
    return f;
}

// A '*' matches any run of characters, '/' included. For "/b*x" against "/baxbx", the star first
// absorbs "a", fails at the first "x"-then-"b", then backtracks to absorb "axb" and ends on the
// final "x".
bool path_matches(std::string_view pattern, std::string_view path) {
    // Iterative glob with backtracking to the last '*'.
    std::size_t p = 0, s = 0, star = std::string_view::npos, mark = 0;
    while (s < path.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = s;
        } else if (p < pattern.size() && pattern[p] == path[s]) {
            ++p;
            ++s;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            s = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

namespace {

// Rejects empty text, signs, trailing characters and values beyond 64 bits, all with the same
// message.
Result<std::uint64_t> parse_number(std::string_view key, std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return Error::message("fault " + std::string(key) + " needs a number, got '" + std::string(text) + "'");
    return value;
}

// Only one kind is allowed per spec. "corrupt=mid" leaves offset unset and "filler=endless" leaves
// filler_bytes unset; any other value for these must be a number.
Result<void> set_kind(Fault& fault, bool& kind_seen, std::string_view key, std::string_view value) {
    if (kind_seen) return Error::message("a fault names one kind, got a second: " + std::string(key));
    kind_seen = true;
    if (key == "corrupt") {
        fault.kind = FaultKind::corrupt_body;
        if (value != "mid") {
            CV_TRY_ASSIGN(fault.offset, parse_number(key, value));
        }
        return {};
    }
    if (key == "filler") {
        fault.kind = FaultKind::filler_body;
        if (value != "endless") {
            CV_TRY_ASSIGN(fault.filler_bytes, parse_number(key, value));
        }
        return {};
    }
    // The number is parsed before dispatching, so every remaining kind needs a numeric value. The
    // final else is unauthorized-after, since is_kind_key admitted nothing else.
    CV_TRY_ASSIGN(std::uint64_t number, parse_number(key, value));
    if (key == "status") {
        fault.kind = FaultKind::status;
        fault.status = static_cast<int>(number);
    } else if (key == "delay-ms") {
        fault.kind = FaultKind::delay_head;
        fault.delay = std::chrono::milliseconds(number);
    } else if (key == "slow-bps") {
        fault.kind = FaultKind::slow_body;
        fault.bytes_per_second = number;
    } else if (key == "truncate") {
        fault.kind = FaultKind::truncate_body;
        fault.keep_bytes = number;
    } else {
        fault.kind = FaultKind::unauthorized_after;
        fault.after = number;
    }
    return {};
}

bool is_kind_key(std::string_view key) {
    return key == "status" || key == "delay-ms" || key == "slow-bps" || key == "truncate" || key == "corrupt" ||
           key == "unauthorized-after" || key == "filler";
}

}  // namespace

// Items are comma-separated key=value pairs, and a repeated path or first keeps the last value.
// "body=" takes the rest of the spec, commas included, so it must come last. An empty spec fails
// for lacking a kind.
Result<Fault> parse_fault(std::string_view spec) {
    Fault fault;
    bool kind_seen = false;
    while (!spec.empty()) {
        std::size_t eq = spec.find('=');
        if (eq == std::string_view::npos) return Error::message("fault item without '=': " + std::string(spec));
        std::string_view key = spec.substr(0, eq);
        spec.remove_prefix(eq + 1);
        if (key == "body") {
            fault.body = std::string(spec);
            break;
        }
        std::size_t comma = spec.find(',');
        std::string_view value = spec.substr(0, comma);
        spec = comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
        if (key == "path") {
            fault.path = std::string(value);
        } else if (key == "first") {
            CV_TRY_ASSIGN(fault.first, parse_number(key, value));
        } else if (is_kind_key(key)) {
            CV_TRY(set_kind(fault, kind_seen, key, value));
        } else {
            return Error::message("unknown fault item: " + std::string(key));
        }
    }
    if (!kind_seen) {
        return Error::message(
            "a fault needs one of status, delay-ms, slow-bps, truncate, corrupt, unauthorized-after, filler");
    }
    return fault;
}

}  // namespace corvanite::fixture
