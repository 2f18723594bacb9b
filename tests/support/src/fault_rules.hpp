#pragma once
// The active fault rules of a fixture backend with their per-rule request counters.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "fixture/fault.hpp"
#include "reply.hpp"

namespace corvanite::fixture {

// What the rules do to one request.
struct FaultPlan {
    std::optional<Reply> replacement;  // answered instead of the real reply
    std::chrono::milliseconds delay{0};
    std::uint64_t bytes_per_second = 0;  // 0: full speed
    std::optional<std::uint64_t> keep_bytes;
    std::vector<std::optional<std::uint64_t>> corrupt_offsets;
    // Filler in place of the body: its length, or none for a body without end.
    std::optional<std::optional<std::uint64_t>> filler;
};

class FaultRules {
public:
    void add(Fault fault);
    void clear();
    // Counts the request against every rule whose path matches and collects their effects.
    FaultPlan plan_for(std::string_view path);

private:
    struct Rule {
        Fault fault;
        std::uint64_t seen = 0;
    };
    std::mutex mutex_;
    std::vector<Rule> rules_;
};

}  // namespace corvanite::fixture
