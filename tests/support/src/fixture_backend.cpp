#include "fixture/fixture_backend.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "backend_state.hpp"
#include "corvanite/json/writer.hpp"
#include "fixture/minisign_tool.hpp"

namespace corvanite::fixture {

namespace {

using State = FixtureBackend::State;

constexpr std::string_view default_status =
    R"({"online":true,"maintenance":false,"message":"","private":false,"server_online":true,"server_players":0})";
// Largest piece written per call, and the length of the static filler block.
constexpr std::size_t full_speed_piece = 1 << 20;

class Server : public httplib::Server {
public:
    // The library listens with a backlog of 5; sixteen clients connecting at once need more.
    void widen_backlog() { ::listen(svr_sock_, 512); }
};

// These entries describe the connection, not headers the client sent, so they are kept out of the
// log.
bool is_transport_header(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

LoggedRequest capture(const httplib::Request& req) {
    LoggedRequest entry;
    entry.method = req.method;
    entry.path = req.path;
    // The query is everything after the first '?' of the raw target, kept undecoded.
    std::size_t q = req.target.find('?');
    if (q != std::string::npos) entry.query = req.target.substr(q + 1);
    for (const auto& [name, value] : req.headers)
        if (!is_transport_header(name)) entry.headers.emplace_back(name, value);
    entry.body = req.body;
    entry.remote_port = req.remote_port;
    return entry;
}

Incoming incoming(const LoggedRequest& entry) {
    return Incoming{entry.method, entry.path, entry.query, entry.body, entry.header("Authorization")};
}

// Works on a copy and inverts every bit of the byte at each offset. No offset means the middle
// byte: for a 10-byte body that is byte 5, and 0x41 becomes 0xBE. Offsets past the end are
// ignored. The same offset given twice restores the byte.
Body corrupted(const Body& body, const std::vector<std::optional<std::uint64_t>>& offsets) {
    std::string bytes(body.data(), body.size());
    for (const auto& offset : offsets) {
        std::uint64_t at = offset.value_or(bytes.size() / 2);
        if (at < bytes.size()) bytes[at] = static_cast<char>(~static_cast<unsigned char>(bytes[at]));
    }
    return Body(std::move(bytes));
}

// Waits between pieces of a body sent at `bytes_per_second`; false when the backend stops.
bool pace(std::size_t sent, std::uint64_t bytes_per_second, StopSignal& stop) {
    if (bytes_per_second == 0) return true;
    // The wait matches the time the piece takes at the target rate: 100 bytes at 2000 B/s waits
    // 50000 µs.
    return stop.wait_for(std::chrono::microseconds(sent * 1000000 / bytes_per_second));
}

// About twenty pieces a second, each at least one byte and at most full_speed_piece. At 2000 B/s a
// piece is 100 bytes. At 10 B/s it is 1 byte, followed by a 100 ms wait.
std::size_t piece_size(std::uint64_t bytes_per_second) {
    if (bytes_per_second == 0) return full_speed_piece;
    return std::clamp<std::size_t>(bytes_per_second / 20, 1, full_speed_piece);
}

// One piece of filler of at most `length` bytes; false drops the connection.
bool write_filler(std::size_t length, std::uint64_t bytes_per_second, StopSignal& stop, httplib::DataSink& sink) {
    static const std::string block(full_speed_piece, 'x');
    // The piece never exceeds the block, because piece_size is capped at full_speed_piece.
    const std::size_t n = std::min(length, piece_size(bytes_per_second));
    return sink.write(block.data(), n) && pace(n, bytes_per_second, stop);
}

// A body of filler, so that a huge or endless one costs the backend no memory.
void send_filler(httplib::Response& res, const Reply& reply, std::optional<std::uint64_t> size,
                 std::uint64_t bytes_per_second, StopSignal& stop, std::shared_ptr<const void> open) {
    // The reply's own body is never read here; only its content type is used, with a generic
    // default.
    const std::string type = reply.content_type.empty() ? "application/octet-stream" : reply.content_type;
    // A known size is announced as Content-Length, and httplib keeps asking for pieces until that
    // many bytes are out. Without a size the body is chunked and only ends when a write fails or
    // the backend stops.
    if (size) {
        res.set_content_provider(
            *size, type, [bytes_per_second, &stop, open](std::size_t, std::size_t length, httplib::DataSink& sink) {
                return write_filler(length, bytes_per_second, stop, sink);
            });
        return;
    }
    res.set_chunked_content_provider(type, [bytes_per_second, &stop, open](std::size_t, httplib::DataSink& sink) {
        return write_filler(full_speed_piece, bytes_per_second, stop, sink);
    });
}

// Writes one piece of the body at `offset`; false drops the connection.
struct BodyPacer {
    // Captured by value into the provider lambda, so the body lives as long as the provider.
    Body body;
    std::size_t limit;  // bytes to send before dropping the connection (the size when not truncated)
    std::uint64_t bytes_per_second;
    StopSignal* stop;

    // The last piece is cut at `limit`. The next call then returns false, so a truncated reply
    // ends by dropping the connection after exactly `limit` bytes.
    bool write(std::size_t offset, std::size_t length, httplib::DataSink& sink) const {
        if (offset >= limit) return false;
        std::size_t n = std::min({length, limit - offset, piece_size(bytes_per_second)});
        return sink.write(body.data() + offset, n) && pace(n, bytes_per_second, *stop);
    }
};

// `open` lives as long as the reply is being sent.
void send(httplib::Response& res, Reply reply, const FaultPlan& plan, StopSignal& stop,
          std::shared_ptr<const void> open = {}) {
    // Left unset, 200 becomes 206 when the library answers a Range request.
    if (reply.status != 200) res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    // Filler replaces the body entirely, so corruption and truncation do not apply to it.
    if (plan.filler) {
        send_filler(res, reply, *plan.filler, plan.bytes_per_second, stop, std::move(open));
        return;
    }
    // Corruption runs before the size is taken, so the announced length is that of the corrupted
    // body.
    if (!plan.corrupt_offsets.empty()) reply.body = corrupted(reply.body, plan.corrupt_offsets);
    std::size_t size = reply.body.size();
    // These replies get no body at all. An empty body with a content type still gets one, below.
    if (reply.status == 204 || reply.status == 304 || (size == 0 && reply.content_type.empty())) return;
    if (size == 0 && !plan.keep_bytes) {
        res.set_content("", reply.content_type);
        return;
    }
    // A kept length larger than the body is clamped: keep 5000 on a 1000-byte body sends all 1000.
    std::size_t limit = std::min<std::uint64_t>(plan.keep_bytes.value_or(size), size);
    BodyPacer pacer{std::move(reply.body), limit, plan.bytes_per_second, &stop};
    // With an announced length, Content-Length stays at the full size even when truncated. For
    // example, a size of 1000 with keep 300 announces 1000, sends 300 bytes and then drops.
    if (reply.announce_length) {
        res.set_content_provider(size, reply.content_type,
                                 [pacer, open](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     return pacer.write(offset, length, sink);
                                 });
        return;
    }
    bool truncated = limit < size;
    res.set_chunked_content_provider(reply.content_type,
                                     [pacer, size, truncated, open](std::size_t offset, httplib::DataSink& sink) {
                                         // An untruncated chunked body ends properly with done().
                                         // A truncated one falls through to pacer.write, which
                                         // returns false at the limit, so the stream stops without
                                         // a final chunk.
                                         if (offset >= pacer.limit && !truncated) {
                                             sink.done();
                                             return true;
                                         }
                                         return pacer.write(offset, size - offset, sink);
                                     });
}

// The request log as JSON, for tests that run the fixture as a separate process.
std::string requests_json(const std::vector<LoggedRequest>& requests) {
    // Each entry becomes an object with method, path, query, status, body and a headers object.
    // remote_port is left out. Repeated header names become repeated keys.
    json::Writer w;
    w.begin_array();
    for (const LoggedRequest& r : requests) {
        w.begin_object().key("method").string(r.method).key("path").string(r.path).key("query").string(r.query);
        w.key("status").number(r.status).key("body").string(r.body).key("headers").begin_object();
        for (const auto& [name, value] : r.headers) w.key(name).string(value);
        w.end_object().end_object();
    }
    w.end_array();
    return w.take();
}

// Control requests are never logged, faulted or counted as open, because handle dispatches them
// before any of that.
void handle_control(State& s, const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/__fixture/requests" && req.method == "GET") {
        res.set_content(requests_json(s.log.snapshot()), "application/json");
    } else if (req.path == "/__fixture/requests" && req.method == "DELETE") {
        s.log.clear();
        res.status = 204;
    } else if (req.path == "/__fixture/faults" && req.method == "POST") {
        auto fault = parse_fault(req.body);
        if (!fault) {
            // A fault body that does not parse is answered with 400 and the parser's error text,
            // and no rule is added.
            send(res, error_reply(400, fault.error().text()), {}, s.stop);
            return;
        }
        s.faults.add(std::move(fault).value());
        res.status = 204;
    } else if (req.path == "/__fixture/faults" && req.method == "DELETE") {
        s.faults.clear();
        res.status = 204;
    } else {
        send(res, error_reply(404, "Not found."), {}, s.stop);
    }
}

void handle(State& s, const httplib::Request& req, httplib::Response& res) {
    // rfind at position 0 is a prefix test.
    if (req.path.rfind("/__fixture/", 0) == 0) {
        handle_control(s, req, res);
        return;
    }
    // The token is taken first, so the open count covers the delay and the whole body transfer.
    std::shared_ptr<const void> open = s.open_requests.enter();
    LoggedRequest entry = capture(req);
    FaultPlan plan = s.faults.plan_for(entry.path);
    // With a replacement, route_api is skipped, so the request has no effect on the simulated
    // accounts or releases.
    Reply reply = plan.replacement ? std::move(*plan.replacement) : route_api(s, incoming(entry));
    entry.status = reply.status;
    // The log entry is written before any delay, so a test can see the request while its reply is
    // still held back.
    s.log.append(std::move(entry));
    // If the backend stops during the delay, the handler returns without filling in the response.
    if (plan.delay.count() > 0 && !s.stop.wait_for(plan.delay)) return;
    send(res, std::move(reply), plan, s.stop, std::move(open));
}

[[noreturn]] void fatal(const char* what) {
    std::fprintf(stderr, "fixture backend: %s\n", what);
    std::abort();
}

}  // namespace

// Returns true when the whole duration passed, and false as soon as stop is signalled. If stop
// came earlier it returns false at once, because the predicate is checked before waiting.
bool StopSignal::wait_for(std::chrono::microseconds duration) {
    std::unique_lock lock(mutex_);
    return !cv_.wait_for(lock, duration, [this] { return stopped_; });
}

void StopSignal::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    cv_.notify_all();
}

bool StopSignal::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

// Raises the open count and the peak, then wakes await_at_least callers. The returned token calls
// leave when its last copy is gone. Copies are held by the body provider lambdas, so a reply
// counts as open until httplib releases its provider. The token keeps a raw pointer, so this
// object must outlive every token.
std::shared_ptr<const void> OpenRequests::enter() {
    {
        std::lock_guard lock(mutex_);
        peak_ = std::max(peak_, ++open_);
    }
    cv_.notify_all();
    class Token {
    public:
        explicit Token(OpenRequests* owner) : owner_(owner) {}
        ~Token() { owner_->leave(); }
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;

    private:
        OpenRequests* owner_;
    };
    return std::make_shared<const Token>(this);
}

bool OpenRequests::await_at_least(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Both waits return the condition as it stands at timeout, so a count reached just in time
    // still yields true.
    return cv_.wait_for(lock, timeout, [&] { return open_ >= n; });
}

void OpenRequests::leave() {
    {
        std::lock_guard lock(mutex_);
        --open_;
    }
    cv_.notify_all();
}

std::size_t OpenRequests::open() const {
    std::lock_guard lock(mutex_);
    return open_;
}

std::size_t OpenRequests::peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
}

// The peak restarts from the requests open now, not from zero.
void OpenRequests::reset_peak() {
    std::lock_guard lock(mutex_);
    peak_ = open_;
}

bool OpenRequests::await_at_most(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return open_ <= n; });
}

FixtureBackend::FixtureBackend(FixtureOptions options) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.options = std::move(options);
    s.build_root = s.options.build_root;
    s.status_json = std::string(default_status);

    auto server = std::make_unique<Server>();
    // A thread count of 0 is treated as 1.
    std::size_t threads = std::max<std::size_t>(s.options.threads, 1);
    server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // A huge limit lets one connection carry any number of requests; idle connections close after
    // 2 seconds.
    server->set_keep_alive_max_count(1000000);
    server->set_keep_alive_timeout(2);
    server->set_write_timeout(30);
    // Disabling Nagle makes small paced pieces leave when they are written, rather than being
    // batched.
    server->set_tcp_nodelay(true);
    auto handler = [&s](const httplib::Request& req, httplib::Response& res) { handle(s, req, res); };
    server->Get(".*", handler).Post(".*", handler).Put(".*", handler).Delete(".*", handler);
    server->Patch(".*", handler).Options(".*", handler);

    // Port 0 picks a free port. Either way s.port stays non-positive on failure, and the process
    // then aborts.
    if (s.options.port == 0) {
        s.port = server->bind_to_any_port("127.0.0.1");
    } else if (server->bind_to_port("127.0.0.1", s.options.port)) {
        s.port = s.options.port;
    }
    if (s.port <= 0) fatal("could not listen on 127.0.0.1");
    server->widen_backlog();
    s.url = "http://127.0.0.1:" + std::to_string(s.port);
    s.server = std::move(server);
    // The accept loop runs on its own thread; the constructor returns only once it is running.
    s.thread = std::thread([&s] { s.server->listen_after_bind(); });
    // stop() only takes effect once the accept loop runs.
    while (!s.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FixtureBackend::~FixtureBackend() {
    // The stop signal fires first, so delayed and paced handlers wake and return. Then the accept
    // loop stops, and its thread is joined.
    state_->stop.stop();
    state_->server->stop();
    state_->thread.join();
}

std::string FixtureBackend::url() const { return state_->url; }
int FixtureBackend::port() const { return state_->port; }

void FixtureBackend::set_build_root(std::filesystem::path build_root) {
    std::lock_guard lock(state_->mutex);
    state_->build_root = std::move(build_root);
}

void FixtureBackend::set_status_json(std::string json) {
    std::lock_guard lock(state_->mutex);
    state_->status_json = std::move(json);
}

void FixtureBackend::set_news_json(std::string json) {
    std::lock_guard lock(state_->mutex);
    state_->news_json = std::move(json);
}

void FixtureBackend::set_private(bool is_private) {
    std::lock_guard lock(state_->mutex);
    state_->is_private = is_private;
}

void FixtureBackend::add_account(Account account) {
    std::lock_guard lock(state_->mutex);
    state_->accounts.add_account(std::move(account));
}

void FixtureBackend::add_invite(std::string code) {
    std::lock_guard lock(state_->mutex);
    state_->accounts.add_invite(std::move(code));
}

void FixtureBackend::add_session(std::string token, std::string username) {
    std::lock_guard lock(state_->mutex);
    state_->accounts.add_token(std::move(token), std::move(username));
}

std::string FixtureBackend::issue_token(std::string_view username) {
    std::lock_guard lock(state_->mutex);
    return state_->accounts.issue_token(username);
}

void FixtureBackend::revoke_all_tokens() {
    std::lock_guard lock(state_->mutex);
    state_->accounts.revoke_all();
}

// Signing happens outside the lock, and a signing error returns before any state is changed.
Result<void> FixtureBackend::set_launcher_release(LauncherRelease release) {
    SignedRelease signed_release;
    if (release.signature) {
        signed_release.signature = *release.signature;
    } else {
        CV_TRY_ASSIGN(signed_release.signature, minisign_signature(release.installer));
    }
    signed_release.file_name = "corvanite-launcher-" + release.version + "-setup.exe";
    // The installer bytes move into shared storage and release.installer is left empty, so the
    // stored release does not hold a second copy.
    signed_release.installer = std::make_shared<const std::string>(std::exchange(release.installer, {}));
    signed_release.release = std::move(release);
    std::lock_guard lock(state_->mutex);
    state_->release = std::move(signed_release);
    return {};
}

void FixtureBackend::clear_launcher_release() {
    std::lock_guard lock(state_->mutex);
    state_->release.reset();
}

// Fault rules and the request log lock themselves, so these calls skip the state mutex.
void FixtureBackend::add_fault(Fault fault) { state_->faults.add(std::move(fault)); }
void FixtureBackend::clear_faults() { state_->faults.clear(); }

std::vector<LoggedRequest> FixtureBackend::requests() const { return state_->log.snapshot(); }
std::vector<LoggedRequest> FixtureBackend::requests_to(std::string_view path_glob) const {
    return state_->log.matching(path_glob);
}
void FixtureBackend::clear_requests() { state_->log.clear(); }

std::size_t FixtureBackend::open_requests() const { return state_->open_requests.open(); }
std::size_t FixtureBackend::peak_open_requests() const { return state_->open_requests.peak(); }
void FixtureBackend::reset_peak_open_requests() { state_->open_requests.reset_peak(); }
bool FixtureBackend::await_open_requests_at_most(std::size_t n, std::chrono::milliseconds timeout) const {
    return state_->open_requests.await_at_most(n, timeout);
}
bool FixtureBackend::await_open_requests_at_least(std::size_t n, std::chrono::milliseconds timeout) const {
    return state_->open_requests.await_at_least(n, timeout);
}

}  // namespace corvanite::fixture
