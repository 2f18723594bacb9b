/*
 * Turns the fault rules a test registers into one plan for each incoming request. plan_for walks
 * the rules in the order they were added. It counts the request against every rule whose path
 * matches, then merges the effects of the rules that are active at that count into a FaultPlan.
 * The list and all counters sit behind one mutex, so concurrent requests each see a distinct
 * count.
 */
#include "fault_rules.hpp"

#include <algorithm>

namespace corvanite::fixture {

namespace {

Reply status_reply(const Fault& fault) {
    Reply reply = empty_reply(fault.status);
    if (!fault.body.empty()) {
        reply.body = Body(fault.body);
        bool json = fault.body.front() == '{' || fault.body.front() == '[';
        reply.content_type = json ? "application/json" : "text/plain";
    }
    return reply;
}

// A rule with `first` set fires only for the first N matching requests, and one without it fires
// on every request. An unauthorized_after rule does the reverse: with after = 3 it starts firing
// on the fourth match.
bool is_active(const Fault& fault, std::uint64_t seen) {
    if (fault.kind == FaultKind::unauthorized_after) return seen > fault.after;
    return !fault.first || seen <= *fault.first;
}

// Merges one rule into the plan. The earliest-added status, unauthorized or filler rule wins.
// Delays add up. The slowest rate and the smallest kept length win. Corrupt offsets pile up.
void apply(FaultPlan& plan, const Fault& fault) {
    switch (fault.kind) {
        case FaultKind::status:
            if (!plan.replacement) plan.replacement = status_reply(fault);
            break;
        case FaultKind::unauthorized_after:
            if (!plan.replacement) plan.replacement = error_reply(401, "Session expired.");
            break;
        case FaultKind::delay_head: plan.delay += fault.delay; break;
        case FaultKind::slow_body:
            // An unset rate (0) is taken by the first slow rule. A rule rate of 0 is stored as 1
            // byte per second, so it cannot be read back as full speed.
            if (plan.bytes_per_second == 0 || fault.bytes_per_second < plan.bytes_per_second)
                plan.bytes_per_second = std::max<std::uint64_t>(fault.bytes_per_second, 1);
            break;
        case FaultKind::truncate_body:
            plan.keep_bytes = std::min(plan.keep_bytes.value_or(fault.keep_bytes), fault.keep_bytes);
            break;
        case FaultKind::corrupt_body: plan.corrupt_offsets.push_back(fault.offset); break;
        case FaultKind::filler_body:
            if (!plan.filler) plan.filler = fault.filler_bytes;
            break;
    }
}

}  // namespace

void FaultRules::add(Fault fault) {
    std::lock_guard lock(mutex_);
    rules_.push_back(Rule{std::move(fault), 0});
}

void FaultRules::clear() {
    std::lock_guard lock(mutex_);
    rules_.clear();
}

FaultPlan FaultRules::plan_for(std::string_view path) {
    FaultPlan plan;
    std::lock_guard lock(mutex_);
    for (Rule& rule : rules_) {
        if (!path_matches(rule.fault.path, path)) continue;
        // The counter also grows while the rule is inactive, which is what lets `first` and
        // `after` count requests.
        ++rule.seen;
        if (is_active(rule.fault, rule.seen)) apply(plan, rule.fault);
    }
    return plan;
}

}  // namespace corvanite::fixture
