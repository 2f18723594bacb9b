// The stored session over the real Secret Service. Run through private-keyring, which gives
// the program a gnome-keyring-daemon of its own; secret-tool looks at the entries from outside.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvanite/backend/client.hpp"
#include "corvanite/launcher/app_state.hpp"
#include "corvanite/launcher/session.hpp"
#include "secret_service_store.hpp"

namespace corvanite::launcher {
namespace {

// Passed as the public key of every backend client this file builds; the tests here only look at
// the session entry and the token header.
const std::string pubkey(64, '0');

// A status of -1 means popen failed or the command did not end with an exit call; out holds only
// what the command wrote to standard output.
struct CommandOutput {
    int status = -1;
    std::string out;
};

// Runs the command through the shell, reads its standard output to the end in 4096-byte chunks,
// then takes the wait status from pclose. An exit code 1 gives status 1, and a kill by a signal
// gives -1.
CommandOutput run(const std::string& command) {
    CommandOutput result;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    // fread returns 0 at end of file or on an error, and either one ends the loop.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.out.append(buffer, n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The entry's secret as secret-tool reads it; none when it finds no entry.
std::optional<std::string> outside_lookup(const std::string& account) {
    // The account goes into the command between single quotes, which holds for the plain URLs
    // these tests use. A non-zero exit is read as no entry, and the tool's standard error is
    // dropped.
    auto r = run("secret-tool lookup service 'Corvanite Launcher' account '" + account + "' 2>/dev/null");
    if (r.status != 0) return std::nullopt;
    // Returned as read, so callers compare it byte for byte with the secret that was written.
    return r.out;
}

// How many items carry the launcher's service and this account (secret-tool writes their
// attributes, one line each, to standard error).
int outside_count(const std::string& account) {
    // The order of redirections matters: 2>&1 first points standard error at the pipe, then
    // >/dev/null sends standard output away. Only the attribute lines reach out.
    auto r = run("secret-tool search --all service 'Corvanite Launcher' account '" + account + "' 2>&1 >/dev/null");
    const std::string line = "attribute.account = " + account + "\n";
    int items = 0;
    // Counts matches that do not overlap, moving past each one it finds.
    for (std::size_t at = 0; (at = r.out.find(line, at)) != std::string::npos; at += line.size()) ++items;
    return items;
}

// private-keyring names the folder of the keyring it started; the daemon keeps its files there.
bool in_private_keyring() {
    // All three must hold: the variable is set, a session bus address is set, and the named folder
    // has data/keyrings inside it.
    const char* dir = std::getenv("CORVANITE_PRIVATE_KEYRING");
    return dir != nullptr && std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr &&
           std::filesystem::is_directory(std::filesystem::path(dir) / "data" / "keyrings");
}

class SecretServiceTest : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp stops the test body from running, so no test here writes unless
        // the private keyring is in place.
        ASSERT_TRUE(in_private_keyring()) << "run this program through tests/support/private-keyring; "
                                             "it must never reach the user's own keyring";
    }

    // The launcher's state for one backend, as set-up builds it.
    std::unique_ptr<AppState> state_for(const std::string& url) {
        // If the client cannot be built, the test is marked failed and the state keeps whatever
        // client AppState starts with.
        auto state = std::make_unique<AppState>();
        auto client = backend::new_backend_client(url, pubkey);
        EXPECT_TRUE(client.ok());
        if (client.ok()) state->client = client.value();
        // Every state a test builds shares the fixture's one store, so a later restore sees what
        // an earlier state wrote.
        state->credentials = store_;
        return state;
    }

    // A later start of the launcher for this backend: its state once the stored session is restored.
    std::unique_ptr<AppState> restored_for(const std::string& url) {
        auto state = state_for(url);
        // restore_session fills the username and token from the entry stored for the client's
        // backend.
        restore_session(*state);
        return state;
    }

    // Opened when the fixture is constructed, which is before SetUp runs its keyring check.
    std::shared_ptr<CredentialStore> store_ = platform::open_secret_service_store();
};

// The token as the client sends it; "(unsendable)" when the client refuses the header.
std::optional<std::string> bearer(const backend::BackendClient& client) {
    // The client adds its header to a GET for /api/v1/me. A refused request gives "(unsendable)"
    // and a request with no Authorization header gives none, so the two cases stay apart. For
    // example, the token "line\ntok" is refused.
    auto request = client.authorize_request(backend::HttpRequest::get(client.url("/api/v1/me")));
    if (request.failure()) return "(unsendable)";
    for (const auto& [name, value] : request.headers())
        if (name == "Authorization") return value;
    return std::nullopt;
}

// Each secret is written, then read back both by the store and by secret-tool. Exactly one item
// must stand after each write. The secrets include an empty one, one of 5000 bytes, and one with a
// NUL byte inside ("a\0b\nc", length 5).
TEST_F(SecretServiceTest, SecretsKeptAsUtf8Text) {
    const std::string account = "http://127.0.0.1:10001";
    const std::string secrets[] = {
        "ada\ntok",
        "",
        "Zoë\nτοκέν 🎮",
        std::string(5000, 't'),  // far past what other platforms' stores take
        std::string("a\0b\nc", 5),
    };
    for (const auto& secret : secrets) {
        // Cut to 20 bytes so the 5000-byte secret gives a short trace label.
        SCOPED_TRACE(secret.substr(0, 20));
        ASSERT_TRUE(store_->write_secret(session_service, account, secret).ok());
        auto read = store_->read_secret(session_service, account);
        ASSERT_TRUE(read.ok()) << read.error().chain_text();
        EXPECT_EQ(read.value(), secret);
        EXPECT_EQ(outside_lookup(account), secret);
        EXPECT_EQ(outside_count(account), 1) << "a write replaces the entry";
    }
    ASSERT_TRUE(store_->delete_secret(session_service, account).ok());
    // A missing entry reads as success with no value, not as an error.
    EXPECT_EQ(store_->read_secret(session_service, account).value(), std::nullopt);
    EXPECT_EQ(outside_lookup(account), std::nullopt);
    EXPECT_TRUE(store_->delete_secret(session_service, account).ok()) << "deleting no entry succeeds";
}

// An entry is found by both service and account. The same account under another service, and an
// account that only starts with this one, stay separate, and deleting one entry leaves the others.
TEST_F(SecretServiceTest, EntriesAreTheirServiceAndAccountOnly) {
    const std::string account = "http://127.0.0.1:10002";
    ASSERT_TRUE(store_->write_secret(session_service, account, "ada\ntok").ok());
    ASSERT_TRUE(store_->write_secret("Other Service", account, "other").ok());
    ASSERT_TRUE(store_->write_secret(session_service, account + "/x", "path").ok());
    EXPECT_EQ(store_->read_secret(session_service, account).value(), "ada\ntok");
    ASSERT_TRUE(store_->delete_secret(session_service, account).ok());
    EXPECT_EQ(store_->read_secret("Other Service", account).value(), "other");
    EXPECT_EQ(store_->read_secret(session_service, account + "/x").value(), "path");

    // An item another program made with the same two attributes is not the launcher's.
    auto foreign =
        run("printf foreign | secret-tool store --label=x service 'Corvanite Launcher' account '" + account + "'");
    // This item is stored without the xdg:schema attribute that the later test adds. The store's
    // read ignores it, and a write of its own still succeeds.
    ASSERT_EQ(foreign.status, 0);
    EXPECT_EQ(store_->read_secret(session_service, account).value(), std::nullopt);
    ASSERT_TRUE(store_->write_secret(session_service, account, "ours").ok());
    EXPECT_EQ(store_->read_secret(session_service, account).value(), "ours");
}

// Each bad input must fail with its exact message. The cases use an account holding "\0/x" (3
// bytes), the byte 0xFF, a lone 0xC3 lead byte with nothing after it, and, as its case name says,
// a surrogate.
TEST_F(SecretServiceTest, TextTheServiceCannotHoldIsRefused) {
    const std::string account = "http://127.0.0.1:10003";
    struct Case {
        const char* name;
        std::string service;
        std::string account;
        std::string secret;
        std::string message;
    };
    const Case cases[] = {
        {"NUL in the account", std::string(session_service), account + std::string("\0/x", 3), "s",
         "Secret Service: the account name is not UTF-8 text without NUL"},
        {"account not UTF-8", std::string(session_service), account + "\xff", "s",
         "Secret Service: the account name is not UTF-8 text without NUL"},
        {"NUL in the service", std::string("Corvanite\0Launcher", 18), account, "s",
         "Secret Service: the service name is not UTF-8 text without NUL"},
        {"secret not UTF-8", std::string(session_service), account, "ada\n\xc3",
         "Secret Service: the secret is not UTF-8 text"},
        {"secret with a surrogate", std::string(session_service), account, "ada\n\xed\xa0\x80",
         "Secret Service: the secret is not UTF-8 text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto written = store_->write_secret(c.service, c.account, c.secret);
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error().text(), c.message);
    }
    // Nothing was stored under the account cut at its NUL.
    EXPECT_EQ(store_->read_secret(session_service, account).value(), std::nullopt);
    // Reads and deletes with a NUL in the account fail too, rather than acting on the shortened
    // name.
    EXPECT_FALSE(store_->read_secret(session_service, account + std::string("\0/x", 3)).ok());
    EXPECT_FALSE(store_->delete_secret(session_service, account + std::string("\0/x", 3)).ok());
}

// The secret is split at its first line feed. The name before it is kept exactly, including spaces
// and a CR. Blanks, including Unicode ones, are trimmed from both ends of the token. A secret with
// no line feed, an empty secret or a missing entry restores nothing. A second line feed stays in
// the token, and the client then refuses the header.
TEST_F(SecretServiceTest, RestoreRule) {
    struct Case {
        const char* name;
        std::optional<std::string> secret;  // none: no entry
        std::optional<std::string> username;
        std::optional<std::string> authorization;
    };
    const Case cases[] = {
        {"name and token", "ada\ntok", "ada", "Bearer tok"},
        {"blanks after the token", "ada\ntok  \t ", "ada", "Bearer tok"},
        {"CR LF after the token", "ada\ntok\r\n", "ada", "Bearer tok"},
        {"Unicode blanks around the token", "ada\n\u2003\u00a0tok\u3000", "ada", "Bearer tok"},
        {"CR before the line feed stays in the name", "ada\r\ntok", "ada\r", "Bearer tok"},
        {"name untrimmed", " ada \ntok", " ada ", "Bearer tok"},
        {"leading line feed: empty name", "\ntok", "", "Bearer tok"},
        {"trailing line feed: empty token", "ada\n", "ada", "Bearer "},
        {"a second line feed belongs to the token", "ada\nline\ntok", "ada", "(unsendable)"},
        {"no line feed", "adatok", std::nullopt, std::nullopt},
        {"empty secret", "", std::nullopt, std::nullopt},
        {"no entry", std::nullopt, std::nullopt, std::nullopt},
    };
    const std::string url = "http://127.0.0.1:10004";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case first sets the single entry for the URL, by writing it or by deleting it, so
        // an entry left by the case before cannot carry over.
        if (c.secret)
            ASSERT_TRUE(store_->write_secret(session_service, url, *c.secret).ok());
        else
            ASSERT_TRUE(store_->delete_secret(session_service, url).ok());
        // A fresh state for every case, so a value restored earlier does not stay in the client.
        auto state = restored_for(url);
        EXPECT_EQ(cached_username(*state), c.username);
        EXPECT_EQ(bearer(*state->client), c.authorization);
    }
}

TEST_F(SecretServiceTest, ASecretThatIsNotUtf8RestoresNothing) {
    const std::string url = "http://127.0.0.1:10005";
    // Written from outside with the launcher's schema, so that the launcher's lookup finds it.
    auto written =
        run("printf 'ada\\n\\377tok' | secret-tool store --label=x xdg:schema com.corvanite.launcher.Credential "
            "service 'Corvanite Launcher' account '" +
            url + "'");
    ASSERT_EQ(written.status, 0);
    auto read = store_->read_secret(session_service, url);
    // The store reports the stored bytes as an error rather than passing them on.
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().text(), "Secret Service: the stored secret is not UTF-8 text");
    // The restore meets that read error and leaves both the username and the token empty.
    auto state = restored_for(url);
    EXPECT_EQ(cached_username(*state), std::nullopt);
    EXPECT_FALSE(state->client->has_token());
}

// Across three launcher states on one backend: storing writes "name\ntoken" as one entry, a later
// start restores it, a second store replaces it, and clearing removes both the entry and the
// client's token.
TEST_F(SecretServiceTest, SignInSignOutAcrossRuns) {
    const std::string url = "http://127.0.0.1:10006";
    auto first = state_for(url);
    first->client->set_token("tok-1");
    store_session(*first, "ada", "tok-1");
    EXPECT_EQ(cached_username(*first), "ada");
    EXPECT_EQ(outside_lookup(url), "ada\ntok-1");

    auto second = restored_for(url);
    EXPECT_EQ(cached_username(*second), "ada");
    EXPECT_EQ(bearer(*second->client), "Bearer tok-1");

    second->client->set_token("tok-2");
    store_session(*second, "bob", "tok-2");
    EXPECT_EQ(outside_lookup(url), "bob\ntok-2");
    EXPECT_EQ(outside_count(url), 1);

    clear_session(*second);
    EXPECT_EQ(cached_username(*second), std::nullopt);
    EXPECT_FALSE(second->client->has_token());
    EXPECT_EQ(outside_lookup(url), std::nullopt);

    auto third = restored_for(url);
    EXPECT_EQ(cached_username(*third), std::nullopt);
    EXPECT_FALSE(third->client->has_token());
}

// The account is the backend URL, so two backends keep two entries, and clearing one leaves the
// other in place.
TEST_F(SecretServiceTest, EachBackendKeepsItsOwnEntry) {
    const std::string a = "http://127.0.0.1:10007";
    const std::string b = "http://127.0.0.1:10008";
    auto on_a = state_for(a);
    auto on_b = state_for(b);
    store_session(*on_a, "ada", "tok-a");
    store_session(*on_b, "bob", "tok-b");

    auto again_a = restored_for(a);
    EXPECT_EQ(cached_username(*again_a), "ada");
    EXPECT_EQ(bearer(*again_a->client), "Bearer tok-a");

    clear_session(*again_a);
    EXPECT_EQ(outside_lookup(a), std::nullopt);
    EXPECT_EQ(outside_lookup(b), "bob\ntok-b");
    auto again_b = restored_for(b);
    EXPECT_EQ(cached_username(*again_b), "bob");
    EXPECT_EQ(bearer(*again_b->client), "Bearer tok-b");
}

// Trailing slashes are dropped from the account, so "…:10009///" is stored under "…:10009".
// Restores from the bare URL and from one with a slash both find it, and clearing through the
// slashed state removes that entry.
TEST_F(SecretServiceTest, TrailingSlashesShareOneEntry) {
    const std::string url = "http://127.0.0.1:10009";
    auto slashed = state_for(url + "///");
    store_session(*slashed, "ada", "tok");
    EXPECT_EQ(outside_lookup(url), "ada\ntok") << "the account has no trailing '/'";
    EXPECT_EQ(outside_lookup(url + "/"), std::nullopt);

    for (const std::string& variant : {url, url + "/"}) {
        SCOPED_TRACE(variant);
        auto state = restored_for(variant);
        EXPECT_EQ(cached_username(*state), "ada");
    }
    auto plain = state_for(url);
    store_session(*plain, "bob", "tok-2");
    EXPECT_EQ(outside_count(url), 1);
    clear_session(*slashed);
    EXPECT_EQ(outside_lookup(url), std::nullopt);
}

// Sign-in and sign-out tasks may overlap: each step goes through, the last write wins, and
// never more than one entry stands.
TEST_F(SecretServiceTest, SessionCallsFromSeveralThreadsAtOnce) {
    // Four threads each make ten calls; (t + i) % 3 == 0 picks a clear. For t = 0, the calls with
    // i = 0, 3, 6 and 9 are clears.
    const std::string url = "http://127.0.0.1:10011";
    auto state = state_for(url);
    std::vector<std::thread> tasks;
    for (int t = 0; t < 4; ++t) {
        tasks.emplace_back([&state, t] {
            for (int i = 0; i < 10; ++i) {
                if ((t + i) % 3 == 0)
                    clear_session(*state);
                else
                    store_session(*state, "user-" + std::to_string(t), "tok");
            }
        });
    }
    for (auto& task : tasks) task.join();
    // Whatever order the calls ran in, there is at most one item.
    EXPECT_LE(outside_count(url), 1);
    store_session(*state, "ada", "tok");
    EXPECT_EQ(outside_lookup(url), "ada\ntok");
    EXPECT_EQ(outside_count(url), 1);
}

// Run with a session bus address where no bus is: every operation reports the service's
// error, and the session calls stay silent.
TEST(SecretServiceUnreachable, EveryOperationFails) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // The test is skipped unless the bus address is exactly this path, which names a socket that
    // is not there.
    if (bus == nullptr || std::string(bus) != "unix:path=/nonexistent/corvanite-test-bus")
        GTEST_SKIP() << "needs DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/corvanite-test-bus";
    auto store = platform::open_secret_service_store();
    const std::string account = "http://127.0.0.1:10010";
    auto read = store->read_secret(session_service, account);
    auto written = store->write_secret(session_service, account, "ada\ntok");
    auto deleted = store->delete_secret(session_service, account);
    ASSERT_FALSE(read.ok());
    ASSERT_FALSE(written.ok());
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(read.error().text(), "Secret Service: could not read the credential");
    EXPECT_EQ(written.error().text(), "Secret Service: could not store the credential");
    EXPECT_EQ(deleted.error().text(), "Secret Service: could not delete the credential");
    // The chain carries the cause underneath, here the failed connect to the missing socket path.
    EXPECT_NE(read.error().chain_text().find("No such file or directory"), std::string::npos)
        << read.error().chain_text();
}

}  // namespace
}  // namespace corvanite::launcher
