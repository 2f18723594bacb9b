// corvanite-fixture-backend: the fixture backend as a process for scripts and the benchmark.
// Prints its URL as the first line of standard output and runs until SIGTERM or SIGINT.

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture/fixture_backend.hpp"

namespace {

using namespace corvanite::fixture;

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

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
}

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "corvanite-fixture-backend: " << message << "\n" << usage;
    std::exit(2);
}

Settings parse_arguments(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (flag == "--private") {
            s.is_private = true;
            continue;
        }
        if (flag == "--help") {
            std::cout << usage;
            std::exit(0);
        }
        if (i + 1 >= argc) fail(flag + " needs a value");
        std::string value = argv[++i];
        if (flag == "--root")
            s.options.build_root = value;
        else if (flag == "--game-id")
            s.options.game_id = value;
        else if (flag == "--port")
            s.options.port = std::stoi(value);
        else if (flag == "--threads")
            s.options.threads = std::stoul(value);
        else if (flag == "--invite")
            s.invites.push_back(value);
        else if (flag == "--status-file")
            s.status_file = value;
        else if (flag == "--news-file")
            s.news_file = value;
        else if (flag == "--release-version")
            s.release_version = value;
        else if (flag == "--release-installer")
            s.release_installer = value;
        else if (flag == "--release-notes")
            s.release_notes = value;
        else if (flag == "--release-signature")
            s.release_signature = value;
        else if (flag == "--account") {
            std::size_t colon = value.find(':');
            if (colon == std::string::npos) fail("--account needs USER:PASSWORD");
            s.accounts.push_back(Account{value.substr(0, colon), value.substr(colon + 1)});
        } else if (flag == "--session") {
            std::size_t colon = value.find(':');
            if (colon == std::string::npos) fail("--session needs USER:TOKEN");
            s.sessions.emplace_back(value.substr(0, colon), value.substr(colon + 1));
        } else if (flag == "--fault") {
            auto fault = parse_fault(value);
            if (!fault) fail(fault.error().text());
            s.faults.push_back(std::move(fault).value());
        } else {
            fail("unknown option " + flag);
        }
    }
    return s;
}

void load_content(FixtureBackend& backend, const Settings& s) {
    for (const auto& account : s.accounts) backend.add_account(account);
    for (const auto& code : s.invites) backend.add_invite(code);
    for (const auto& [user, token] : s.sessions) backend.add_session(token, user);
    for (const auto& fault : s.faults) backend.add_fault(fault);
    backend.set_private(s.is_private);
    auto load = [](const std::string& path) {
        auto text = read_file(path);
        if (!text) fail("cannot read " + path);
        return std::move(*text);
    };
    if (!s.status_file.empty()) backend.set_status_json(load(s.status_file));
    if (!s.news_file.empty()) backend.set_news_json(load(s.news_file));
    if (s.release_version.empty()) return;
    LauncherRelease release;
    release.version = s.release_version;
    release.notes = s.release_notes;
    release.signature = s.release_signature;
    release.installer = load(s.release_installer);
    auto signed_release = backend.set_launcher_release(std::move(release));
    if (!signed_release) fail(signed_release.error().chain_text());
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings = parse_arguments(argc, argv);
    // Block the stop signals before any thread starts, so only sigwait below sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    FixtureBackend backend(settings.options);
    load_content(backend, settings);
    std::printf("%s\n", backend.url().c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop_signals, &received);
    return 0;
}
