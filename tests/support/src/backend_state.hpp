#pragma once
// Shared state of one fixture backend: what it serves, its accounts, faults and log.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "account_store.hpp"
#include "fault_rules.hpp"
#include "fixture/fixture_backend.hpp"
#include "fixture/request_log.hpp"

namespace corvanite::fixture {

// Lets slow replies and delays end at once when the backend stops.
class StopSignal {
public:
    // False when the backend stopped before the time was up.
    bool wait_for(std::chrono::microseconds duration);
    void stop();
    bool stopped() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stopped_ = false;
};

// The requests being answered: from arrival until the last byte is sent or the client has gone.
class OpenRequests {
public:
    // Counts one request as open for as long as the token lives.
    std::shared_ptr<const void> enter();
    std::size_t open() const;
    std::size_t peak() const;
    void reset_peak();
    // True when at most (at least) `n` are open within `timeout`.
    bool await_at_most(std::size_t n, std::chrono::milliseconds timeout) const;
    bool await_at_least(std::size_t n, std::chrono::milliseconds timeout) const;

private:
    void leave();
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::size_t open_ = 0;
    std::size_t peak_ = 0;
};

struct SignedRelease {
    LauncherRelease release;                       // its installer moved to `installer`
    std::shared_ptr<const std::string> installer;  // held once, however often it is downloaded
    std::string signature;                         // Base64 of the .minisig text
    std::string file_name;                         // under /downloads/
};

struct FixtureBackend::State {
    FixtureOptions options;
    std::string url;
    int port = 0;
    StopSignal stop;
    FaultRules faults;
    RequestLog log;
    OpenRequests open_requests;

    mutable std::mutex mutex;  // guards the fields below; never held while sending
    std::filesystem::path build_root;
    std::string status_json;
    std::string news_json = "[]";
    bool is_private = false;
    AccountStore accounts;
    std::optional<SignedRelease> release;

    std::unique_ptr<httplib::Server> server;
    std::thread thread;
};

// What the API routes see of a request.
struct Incoming {
    std::string_view method;
    std::string_view path;
    std::string_view query;
    std::string_view body;
    std::optional<std::string> authorization;
};

Reply route_api(FixtureBackend::State& state, const Incoming& in);

}  // namespace corvanite::fixture
