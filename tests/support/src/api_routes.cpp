// The fixture's backend API: one function per endpoint, all answering with a Reply.

#include <charconv>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <variant>

#include "backend_state.hpp"
#include "corvanite/json/json.hpp"

namespace corvanite::fixture {

namespace {

using State = FixtureBackend::State;
using Captures = std::vector<std::string_view>;

// "/api/v1/game/{}/history" against a path; each {} takes one non-empty segment.
bool match_pattern(std::string_view pattern, std::string_view path, Captures& captures) {
    // Walks the pattern literal by literal. For "/api/v1/game/{}/history" against
    // "/api/v1/game/windows/history", it matches "/api/v1/game/", captures "windows" up to the
    // next '/', then matches "/history" and succeeds because the path is used up. Captures are
    // cleared on every call, so a failed match leaves no stale ones behind for the next route.
    captures.clear();
    while (!pattern.empty()) {
        std::size_t hole = pattern.find("{}");
        std::string_view literal = pattern.substr(0, hole);
        if (path.substr(0, literal.size()) != literal) return false;
        path.remove_prefix(literal.size());
        // After the last literal, the loop stops and the path must be used up, so "/api/v1/me/x"
        // does not match "/api/v1/me".
        if (hole == std::string_view::npos) break;
        pattern.remove_prefix(hole + 2);
        // A hole with no later '/' takes the rest of the path. An empty segment, as in
        // "/api/v1/game//history", fails.
        std::size_t end = std::min(path.find('/'), path.size());
        if (end == 0) return false;
        captures.push_back(path.substr(0, end));
        path.remove_prefix(end);
    }
    return path.empty();
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
}

// Only 64 lowercase hex characters pass, so a blob name can only be a plain file name directly
// under blobs.
bool is_hash_text(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string account_json(const Account& account) {
    json::Writer w;
    w.begin_object().key("username").string(account.username).key("created").number(account.created).end_object();
    return w.take();
}

std::string auth_json(const std::string& token, std::string_view username) {
    json::Writer w;
    w.begin_object().key("token").string(token).key("username").string(username).end_object();
    return w.take();
}

// The prefix is case-sensitive: "Bearer abc" gives "abc", while "bearer abc" or a missing header
// gives nothing.
std::optional<std::string> bearer_token(const Incoming& in) {
    constexpr std::string_view prefix = "Bearer ";
    if (!in.authorization || std::string_view(*in.authorization).substr(0, prefix.size()) != prefix)
        return std::nullopt;
    return in.authorization->substr(prefix.size());
}

// The signed-in account, or the 401 reply.
std::variant<Account, Reply> signed_in(State& s, const Incoming& in) {
    // A missing token and an unknown token get different messages. The account is returned as a
    // copy so the lock can be dropped on return.
    auto token = bearer_token(in);
    if (!token) return error_reply(401, "Not signed in.");
    std::lock_guard lock(s.mutex);
    const Account* account = s.accounts.account_for_token(*token);
    if (account == nullptr) return error_reply(401, "Invalid or expired session.");
    return *account;
}

// For content endpoints: the 401 reply when the backend is private and nobody is signed in.
std::optional<Reply> private_gate(State& s, const Incoming& in) {
    {
        // The flag is read in its own scope because signed_in takes the same non-recursive mutex.
        // Holding it across that call would deadlock.
        std::lock_guard lock(s.mutex);
        if (!s.is_private) return std::nullopt;
    }
    auto who = signed_in(s, in);
    if (auto* refusal = std::get_if<Reply>(&who)) return std::move(*refusal);
    return std::nullopt;
}

std::optional<Reply> game_gate(State& s, const Incoming& in, std::string_view game_id) {
    // The game id is checked first, so an unknown game is a 404 even without a token. `options` is
    // read without the lock, since the mutex guards only the fields after it.
    if (game_id != s.options.game_id) return error_reply(404, "Unknown game.");
    return private_gate(s, in);
}

// The path is copied under the lock so that the file reads that follow run unlocked.
std::filesystem::path build_root(State& s) {
    std::lock_guard lock(s.mutex);
    return s.build_root;
}

Reply get_status(State& s, const Incoming&, const Captures&) {
    std::lock_guard lock(s.mutex);
    return json_reply(200, s.status_json);
}

Reply get_news(State& s, const Incoming& in, const Captures&) {
    if (auto refusal = private_gate(s, in)) return std::move(*refusal);
    std::lock_guard lock(s.mutex);
    return json_reply(200, s.news_json);
}

Reply get_history(State& s, const Incoming& in, const Captures& c) {
    if (auto refusal = game_gate(s, in, c[0])) return std::move(*refusal);
    auto text = read_text_file(build_root(s) / "history.json");
    // A missing history file is served as an empty list, whereas a missing manifest is a 404.
    return json_reply(200, text.value_or("[]"));
}

Reply get_manifest(State& s, const Incoming& in, const Captures& c) {
    if (auto refusal = game_gate(s, in, c[0])) return std::move(*refusal);
    auto text = read_text_file(build_root(s) / "manifest.signed.json");
    if (!text) return error_reply(404, "No build has been published yet.");
    return json_reply(200, std::move(*text));
}

Reply get_blob(State& s, const Incoming& in, const Captures& c) {
    if (auto refusal = private_gate(s, in)) return std::move(*refusal);
    if (!is_hash_text(c[0])) return error_reply(404, "Blob not found.");
    auto file = MappedFile::open(build_root(s) / "blobs" / std::string(c[0]));
    if (!file) return error_reply(404, "Blob not found.");
    Reply reply;
    reply.content_type = "application/octet-stream";
    reply.body = Body(std::move(file).value());
    return reply;
}

Reply get_me(State& s, const Incoming& in, const Captures&) {
    auto who = signed_in(s, in);
    if (auto* refusal = std::get_if<Reply>(&who)) return std::move(*refusal);
    return json_reply(200, account_json(std::get<Account>(who)));
}

// A request body's members: none when it is not a JSON object.
std::optional<json::Object> body_object(std::string_view body) {
    auto value = json::parse(body);
    if (!value || !value->is_object()) return std::nullopt;
    return value->as_object();
}

// A string member; none when absent, null or of another type.
std::optional<std::string> member(const json::Object& object, std::string_view key) {
    // Returns the first member of that name whose value is a string, so a non-string occurrence of
    // the key is skipped.
    for (const auto& [name, value] : object)
        if (name == key && value.is_string()) return value.as_string();
    return std::nullopt;
}

Reply answer_auth(std::variant<std::string, AuthRefusal> outcome, std::string_view username) {
    if (auto* refusal = std::get_if<AuthRefusal>(&outcome)) return error_reply(refusal->status, refusal->message);
    return json_reply(200, auth_json(std::get<std::string>(outcome), username));
}

Reply post_login(State& s, const Incoming& in, const Captures&) {
    auto body = body_object(in.body);
    if (!body) return error_reply(400, "Invalid request body.");
    auto username = member(*body, "username");
    auto password = member(*body, "password");
    // Both fields are checked before the lock is taken, so malformed bodies never wait on it.
    if (!username || !password) return error_reply(400, "Invalid request body.");
    std::lock_guard lock(s.mutex);
    return answer_auth(s.accounts.login(*username, *password), *username);
}

Reply post_signup(State& s, const Incoming& in, const Captures&) {
    auto body = body_object(in.body);
    if (!body) return error_reply(400, "Invalid request body.");
    auto username = member(*body, "username");
    auto password = member(*body, "password");
    auto invite = member(*body, "invite");
    if (!username || !password) return error_reply(400, "Invalid request body.");
    // A missing invite is refused with the same 403 status the store uses for an unknown invite.
    if (!invite) return error_reply(403, "An invite code is required.");
    std::lock_guard lock(s.mutex);
    return answer_auth(s.accounts.signup(*username, *password, *invite), *username);
}

Reply post_logout(State& s, const Incoming& in, const Captures&) {
    auto who = signed_in(s, in);
    if (auto* refusal = std::get_if<Reply>(&who)) return std::move(*refusal);
    std::lock_guard lock(s.mutex);
    // The dereference holds because signed_in succeeds only when a token is present. The lock is
    // dropped in between, but revoke ignores a token that is already gone.
    s.accounts.revoke(*bearer_token(in));
    return empty_reply(204);
}

Reply post_seen(State& s, const Incoming& in, const Captures&) {
    auto who = signed_in(s, in);
    if (auto* refusal = std::get_if<Reply>(&who)) return std::move(*refusal);
    auto body = body_object(in.body);
    // The body is only validated. Nothing from it is kept.
    if (!body || !member(*body, "launcher") || !member(*body, "build"))
        return error_reply(400, "Invalid request body.");
    return empty_reply(204);
}

Reply post_event(State& s, const Incoming& in, const Captures&) {
    auto who = signed_in(s, in);
    if (auto* refusal = std::get_if<Reply>(&who)) return std::move(*refusal);
    auto body = body_object(in.body);
    if (!body) return error_reply(400, "Invalid request body.");
    auto kind = member(*body, "kind");
    // An absent kind compares unequal to both names, so it also gets 400.
    if (kind != "launch" && kind != "install") return error_reply(400, "Unknown event kind.");
    return empty_reply(204);
}

Reply post_ticket(State& s, const Incoming& in, const Captures&) {
    auto who = signed_in(s, in);
    if (auto* refusal = std::get_if<Reply>(&who)) return std::move(*refusal);
    std::string ticket;
    {
        std::lock_guard lock(s.mutex);
        ticket = s.accounts.issue_ticket();
    }
    // The expiry is the current Unix time plus 300 seconds. The ticket itself is not recorded by
    // the store.
    auto expires = static_cast<std::uint64_t>(std::time(nullptr)) + 300;
    json::Writer w;
    w.begin_object().key("ticket").string(ticket).key("expires").number(expires).end_object();
    return json_reply(200, w.take());
}

std::string release_json(const State& s, const SignedRelease& r, std::string_view target, std::string_view arch) {
    json::Writer w;
    w.begin_object().key("version").string(r.release.version);
    if (r.release.notes) w.key("notes").string(*r.release.notes);
    w.key("pub_date").string(r.release.pub_date);
    // The one platform key joins target and arch, for example "linux" and "x86_64" give
    // "linux-x86_64". The download URL is built on this backend's own URL.
    w.key("platforms").begin_object().key(std::string(target) + "-" + std::string(arch)).begin_object();
    w.key("signature").string(r.signature).key("url").string(s.url + "/downloads/" + r.file_name);
    w.end_object().end_object().end_object();
    return w.take();
}

// Only the first two of the three captures are used. With no release configured, the answer is an
// empty 204.
Reply get_launcher_update(State& s, const Incoming&, const Captures& c) {
    std::lock_guard lock(s.mutex);
    if (!s.release) return empty_reply(204);
    return json_reply(200, release_json(s, *s.release, c[0], c[1]));
}

Reply get_download(State& s, const Incoming&, const Captures& c) {
    std::lock_guard lock(s.mutex);
    // Only the release's own file name is served. Any other name, or no release at all, gives 404.
    if (!s.release || c[0] != s.release->file_name) return error_reply(404, "Not found.");
    Reply reply;
    reply.content_type = "application/octet-stream";
    reply.body = Body(s.release->installer);
    reply.announce_length = s.release->release.announce_length;
    return reply;
}

struct Route {
    std::string_view method;
    std::string_view pattern;
    Reply (*handler)(State&, const Incoming&, const Captures&);
};

// Every path is matched in full, so "/api/v1/me" and "/api/v1/me/seen" cannot shadow each other. A
// path that matches under another method makes route_api answer 405.
constexpr Route routes[] = {
    {"GET", "/api/v1/status", get_status},
    {"GET", "/api/v1/news", get_news},
    {"GET", "/api/v1/game/{}/history", get_history},
    {"GET", "/api/v1/game/{}/manifest", get_manifest},
    {"GET", "/api/v1/me", get_me},
    {"POST", "/api/v1/auth/login", post_login},
    {"POST", "/api/v1/auth/signup", post_signup},
    {"POST", "/api/v1/auth/logout", post_logout},
    {"POST", "/api/v1/me/seen", post_seen},
    {"POST", "/api/v1/me/event", post_event},
    {"POST", "/api/v1/ticket", post_ticket},
    {"GET", "/blobs/{}", get_blob},
    {"GET", "/api/v1/launcher/update/{}/{}/{}", get_launcher_update},
    {"GET", "/downloads/{}", get_download},
};

// /redirect/{n}/{rest}: n redirects ending at /{rest}; /redirect-loop/{rest}: redirects to itself.
std::optional<Reply> redirect(const State& s, const Incoming& in) {
    // "/redirect/3/x" points to "/redirect/2/x", and "/redirect/1/x" points to "/x". "/redirect/0"
    // has no tail and goes to "/". A count that is not a plain unsigned number, as in
    // "/redirect/abc", is not a redirect and falls through to the route table.
    constexpr std::string_view chain = "/redirect/", loop = "/redirect-loop/";
    std::string target;
    if (in.path.substr(0, loop.size()) == loop) {
        target = std::string(in.path);
    } else if (in.path.substr(0, chain.size()) == chain) {
        std::string_view rest = in.path.substr(chain.size());
        std::size_t slash = std::min(rest.find('/'), rest.size());
        unsigned n = 0;
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + slash, n);
        if (ec != std::errc() || end != rest.data() + slash) return std::nullopt;
        std::string tail = slash < rest.size() ? std::string(rest.substr(slash)) : "/";
        target = n <= 1 ? tail : std::string(chain) + std::to_string(n - 1) + tail;
    } else {
        return std::nullopt;
    }
    // The query string is carried along to every hop.
    if (!in.query.empty()) {
        target += '?';
        target += in.query;
    }
    // 307 keeps the method and body of a POST; plain GETs get the common 302.
    Reply reply = empty_reply(in.method == "GET" || in.method == "HEAD" ? 302 : 307);
    // The Location is absolute, built on the backend's own URL.
    reply.headers.emplace_back("Location", s.url + target);
    return reply;
}

}  // namespace

// Redirect paths are handled before the table, and HEAD is routed as GET. A path known only under
// other methods gives 405; anything else gives 404.
Reply route_api(State& state, const Incoming& in) {
    if (auto reply = redirect(state, in)) return std::move(*reply);
    std::string_view method = in.method == "HEAD" ? std::string_view("GET") : in.method;
    Captures captures;
    bool path_known = false;
    for (const Route& route : routes) {
        if (!match_pattern(route.pattern, in.path, captures)) continue;
        if (route.method == method) return route.handler(state, in, captures);
        path_known = true;
    }
    return path_known ? error_reply(405, "Method not allowed.") : error_reply(404, "Not found.");
}

}  // namespace corvanite::fixture
