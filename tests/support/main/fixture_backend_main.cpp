// corvanite-fixture-backend: the fixture backend as a process for scripts and the benchmark.
// Prints its URL as the first line of standard output and runs until SIGTERM or SIGINT.

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command_line/options.hpp"
#include "fixture/fixture_backend.hpp"

namespace {

using namespace corvanite::fixture;
namespace command_line = corvanite::command_line;

// Help text handed to the grammar below, together with the names of the options that take a value
// and the one bare flag.
constexpr const char* usage =
    "usage: corvanite-fixture-backend [options]\n"
    "  --root DIR               build root written by corvanite-publish\n"
    "  --game-id ID             game id of /api/v1/game/{id}/ (default windows)\n"
    "  --port N                 port on 127.0.0.1 (default: an ephemeral one)\n"
    "  --threads N              worker threads (default 64)\n"
    "  --account USER:PASSWORD  an account (repeatable)\n"
    "  --invite CODE            a single-use invite code (repeatable)\n"
    "  --session USER:TOKEN     a session the backend already knows (repeatable)\n"
    "  --status-file FILE       JSON served at /api/v1/status\n"
    "  --news-file FILE         JSON served at /api/v1/news\n"
    "  --private                history, manifest, news and blobs need a token\n"
    "  --fault SPEC             a fault, e.g. status=503,path=/blobs/*,first=2 (repeatable)\n"
    "  --release-version V      offer a launcher release ...\n"
    "  --release-installer FILE ... with this installer (signed with the test key)\n"
    "  --release-notes TEXT     ... and these notes\n"
    "  --release-signature B64  ... signed with this signature instead (a bad one, say)\n"
    "control: GET|DELETE /__fixture/requests (the request log), POST|DELETE /__fixture/faults\n";

// Everything read from the command line before the backend exists. `options` goes to the backend's
// constructor, and the rest is applied afterwards by load_content. An empty string here means "not
// given", while the two optionals keep an absent value apart from an empty one.
struct Settings {
    FixtureOptions options;
    std::vector<Account> accounts;
    std::vector<std::pair<std::string, std::string>> sessions;  // user, token
    std::vector<std::string> invites;
    std::vector<Fault> faults;
    std::string status_file, news_file;
    bool is_private = false;
    std::string release_version, release_installer;
    std::optional<std::string> release_notes;
    std::optional<std::string> release_signature;
};

// Reads the whole file as bytes, since binary mode does no newline translation. It returns nullopt
// only when the file cannot be opened.
std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
}

// The first list names the options that are read below with get, all or number. "private" is only
// ever tested with has.
const command_line::Grammar grammar{
    "corvanite-fixture-backend",
    usage,
    {"root", "game-id", "port", "threads", "account", "invite", "session", "status-file", "news-file", "fault",
     "release-version", "release-installer", "release-notes", "release-signature"},
    {"private"},
};

// "USER:SECRET" as its two parts.
std::pair<std::string, std::string> split_pair(const command_line::Options& options, const std::string& value,
                                               const char* problem) {
    // Splits at the first colon, so the secret may itself hold colons: "alice:a:b" gives "alice"
    // and "a:b".
    const std::size_t colon = value.find(':');
    if (colon == std::string::npos) options.fail(problem);
    return {value.substr(0, colon), value.substr(colon + 1)};
}

// Any positional argument is an error. Absent options keep the defaults already in FixtureOptions
// or fall back to empty strings, and the repeatable options are collected in the order given.
Settings read_settings(const command_line::Options& options) {
    if (!options.positional().empty()) options.fail("unexpected argument " + options.positional().front());
    Settings s;
    s.is_private = options.has("private");
    s.options.build_root = options.get("root").value_or(s.options.build_root);
    s.options.game_id = options.get("game-id").value_or(s.options.game_id);
    // 0 asks for an ephemeral port, and 65535 is the upper bound.
    s.options.port = static_cast<int>(options.number("port", 0, 65535));
    // Falls back to FixtureOptions' own thread count, and is capped at 1024.
    s.options.threads = static_cast<std::size_t>(options.number("threads", s.options.threads, 1024));
    s.invites = options.all("invite");
    s.status_file = options.get("status-file").value_or("");
    s.news_file = options.get("news-file").value_or("");
    s.release_version = options.get("release-version").value_or("");
    s.release_installer = options.get("release-installer").value_or("");
    s.release_notes = options.get("release-notes");
    s.release_signature = options.get("release-signature");
    for (const std::string& value : options.all("account")) {
        auto [user, password] = split_pair(options, value, "--account needs USER:PASSWORD");
        // Only the user name and password are given, so the account's creation time stays at
        // Account's default.
        s.accounts.push_back(Account{std::move(user), std::move(password)});
    }
    for (const std::string& value : options.all("session"))
        s.sessions.push_back(split_pair(options, value, "--session needs USER:TOKEN"));
    // Each --fault is parsed on its own, and the first bad spec stops the program with the
    // parser's error text.
    for (const std::string& value : options.all("fault")) {
        auto fault = parse_fault(value);
        if (!fault) options.fail(fault.error().text());
        s.faults.push_back(std::move(fault).value());
    }
    return s;
}

// A file named on the command line that cannot be read is a mistake of the command line too.
void load_content(FixtureBackend& backend, const Settings& s, const command_line::Options& options) {
    // Settings keeps sessions as (user, token), but add_session takes the token first.
    for (const auto& account : s.accounts) backend.add_account(account);
    for (const auto& code : s.invites) backend.add_invite(code);
    for (const auto& [user, token] : s.sessions) backend.add_session(token, user);
    for (const auto& fault : s.faults) backend.add_fault(fault);
    backend.set_private(s.is_private);
    auto load = [&options](const std::string& path) {
        auto text = read_file(path);
        if (!text) options.fail("cannot read " + path);
        return std::move(*text);
    };
    // The status and news JSON are replaced only when a file was named. Otherwise the backend
    // keeps what it already serves.
    if (!s.status_file.empty()) backend.set_status_json(load(s.status_file));
    if (!s.news_file.empty()) backend.set_news_json(load(s.news_file));
    // Without --release-version no release is offered, and any notes, installer or signature
    // options are ignored. With it, the installer must be readable: a version given without
    // --release-installer reaches load with an empty path and fails with "cannot read ".
    if (s.release_version.empty()) return;
    LauncherRelease release;
    release.version = s.release_version;
    release.notes = s.release_notes;
    release.signature = s.release_signature;
    release.installer = load(s.release_installer);
    // The backend signs the release here. A failure, such as an unusable signature option, is
    // reported as a command-line error with the full error chain.
    auto signed_release = backend.set_launcher_release(std::move(release));
    if (!signed_release) options.fail(signed_release.error().chain_text());
}

}  // namespace

// Parses the options, blocks the stop signals, builds and fills the backend, announces its URL,
// and then sleeps until a stop signal arrives.
int main(int argc, char** argv) {
    const command_line::Options options(argc, argv, grammar);
    Settings settings = read_settings(options);
    // Block the stop signals before any thread starts, so only sigwait below sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    FixtureBackend backend(settings.options);
    load_content(backend, settings, options);
    // The URL is printed only after all content is loaded, so a script that reads this first line
    // can rely on the accounts, faults and release being in place. The flush matters because
    // standard output to a pipe is fully buffered.
    std::printf("%s\n", backend.url().c_str());
    std::fflush(stdout);

    int received = 0;
    // The blocked SIGTERM or SIGINT is taken here synchronously. Main then returns 0 whichever
    // signal came, and the backend is destroyed as it goes out of scope.
    sigwait(&stop_signals, &received);
    return 0;
}
