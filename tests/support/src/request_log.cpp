/*
 * Keeps logged requests in a list guarded by one mutex; every reader gets a copy taken under the
 * lock, so entries can be appended while a test inspects earlier ones.
 */
#include "fixture/request_log.hpp"

#include "corvanite/text/text_case.hpp"
#include "fixture/fault.hpp"

namespace corvanite::fixture {

namespace {}  // namespace

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
    // Header names compare without ASCII case and the first match wins; nullopt means the header
    // is absent.
    for (const auto& [key, value] : headers)
        if (ascii_equal_no_case(key, name)) return value;
    return std::nullopt;
}

void RequestLog::append(LoggedRequest request) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(request));
}

std::vector<LoggedRequest> RequestLog::snapshot() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<LoggedRequest> RequestLog::matching(std::string_view path_glob) const {
    std::lock_guard lock(mutex_);
    std::vector<LoggedRequest> out;
    for (const auto& entry : entries_)
        if (path_matches(path_glob, entry.path)) out.push_back(entry);
    return out;
}

void RequestLog::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace corvanite::fixture
