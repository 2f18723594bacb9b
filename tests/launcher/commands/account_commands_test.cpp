// auth_state, sign_in, sign_up and sign_out against the fixture backend: the replies, the
// request bodies the backend saw and the session left behind (token, cached name, stored entry).

#include <gtest/gtest.h>

#include <functional>

#include "corvanite/launcher/commands/account_commands.hpp"
#include "corvanite/launcher/session.hpp"
#include "fakes/launcher_harness.hpp"
#include "corvanite/test_support/case_name.hpp"
#include "corvanite/fixture/fixture_backend.hpp"

namespace corvanite::launcher {
namespace {

using fixture::Fault;
using fixture::FixtureBackend;
using namespace std::chrono_literals;

// Fixture for the account commands: each test starts with a fresh backend that holds one account
// "ada", whose password has spaces at both ends, and one unused invite, plus a harness whose
// client points at that backend.
class AccountCommands : public testing::Test {
public:
    // The 2000 ms read limit matters to the "/me times out" row: its 10 s head delay is well past
    // the limit, so the call fails instead of the test waiting ten seconds.
    void SetUp() override {
        backend_ = std::make_unique<FixtureBackend>();
        backend_->add_account({"ada", "  pass word  "});
        backend_->add_invite("WELCOME-1");
        // A short read limit lets a stalled reply count as timed out quickly.
        harness_.emplace(fakes::InstallAt{}, backend_->url(), "/nonexistent-install",
                         backend::ClientLimits{std::chrono::milliseconds(6000), 2000ms});
    }
    // Teardown runs in the reverse order of SetUp, so the harness and its client are gone before
    // the backend they talk to stops.
    void TearDown() override {
        harness_.reset();
        backend_.reset();
    }

    // Valid only between SetUp and TearDown, while the optional harness holds a value.
    AppState& state() { return *harness_->state; }

    // Takes a token the backend really accepts for "ada" but caches whatever name is given, so a
    // test can tell a name the backend sent from one read out of the cache. It sets the client
    // token and writes the stored entry, just as a real sign-in leaves them.
    void sign_in_as(const std::string& cached_name) {
        const std::string token = backend_->issue_token("ada");
        state().client->set_token(token);
        store_session(state(), cached_name, token);
    }

    // Reads the credential entry under session_service for the client's base URL. Any failed read
    // counts as no entry. Later tests show its layout: the user name, a newline, then the token,
    // so "ada\n" takes the first four characters.
    std::optional<std::string> stored_secret() {
        auto secret = harness_->credentials->read_secret(session_service, state().client->base_url());
        return secret.ok() ? *secret : std::nullopt;
    }

    std::unique_ptr<FixtureBackend> backend_;
    std::optional<fakes::LauncherHarness> harness_;
};

// One auth_state scenario. arrange runs before the request log is cleared, so requests made while
// arranging are not counted in me_requests.
struct AuthCase {
    std::string name;
    // Sets up the backend and the local session for the row before auth_state is called.
    std::function<void(AccountCommands&)> arrange;
    std::string reply;                        // the whole reply as JSON text
    std::optional<std::string> cached_after;  // AppState's user name afterwards
    // Checked twice, against the client's token and against the stored entry, because both should
    // survive or be dropped together.
    bool token_after;
    // Number of /api/v1/me requests made by auth_state itself.
    std::size_t me_requests;
};
// A failure names the row.
void PrintTo(const AuthCase& row, std::ostream* out) { *out << row.name; }

// Each row ends in one outcome. A reachable signed-out backend drops a stale cached name. A 200
// from /me replaces the cached name. A timeout or a 500 keeps it. A 401 clears the whole session.
// An unreachable status endpoint answers from the cache with required true, and no /me request is
// sent.
const AuthCase auth_cases[] = {
    {"signed out, reachable: the cached name goes", [](AccountCommands& t) { set_cached_username(t.state(), "ghost"); },
     R"({"username":null,"required":false,"reachable":true})", std::nullopt, false, 0},
    {"private backend, signed out",
     [](AccountCommands& t) {
         // Both are set: the status body reports the private flag, and the backend is also told to
         // behave as private. The reply then shows required true.
         t.backend_->set_status_json(R"({"private":true})");
         t.backend_->set_private(true);
     },
     R"({"username":null,"required":true,"reachable":true})", std::nullopt, false, 0},
    {"signed in: the backend's name replaces the cached one", [](AccountCommands& t) { t.sign_in_as("old-name"); },
     R"({"username":"ada","required":false,"reachable":true})", "ada", true, 1},
    {"/me times out: the cached name is kept",
     [](AccountCommands& t) {
         t.sign_in_as("ada-cached");
         // A 10 s delay on the reply head is more than the 2000 ms read limit, so /me counts as
         // failed, not as a rejection.
         t.backend_->add_fault(Fault::delay_head("/api/v1/me", 10s));
     },
     R"({"username":"ada-cached","required":false,"reachable":true})", "ada-cached", true, 1},
    {"/me answers 500: the cached name is kept",
     [](AccountCommands& t) {
         t.sign_in_as("ada-cached");
         // A 500 is treated like the timeout above: the session is kept and only a 401 clears it.
         t.backend_->add_fault(Fault::fixed_status("/api/v1/me", 500, R"({"error":"down"})"));
     },
     R"({"username":"ada-cached","required":false,"reachable":true})", "ada-cached", true, 1},
    {"/me answers 401: the session is cleared",
     [](AccountCommands& t) {
         t.sign_in_as("ada");
         // Every issued token is now refused, so /me answers 401 and auth_state clears the token,
         // the cached name and the stored entry.
         t.backend_->revoke_all_tokens();
     },
     R"({"username":null,"required":false,"reachable":true})", std::nullopt, false, 1},
    {"status unreachable: cached name replied and kept, nothing asked",
     [](AccountCommands& t) {
         t.sign_in_as("ada-cached");
         // A 503 from status makes the backend count as unreachable. The reply is built without
         // asking /me, and required comes back true.
         t.backend_->add_fault(Fault::fixed_status("/api/v1/status", 503));
     },
     R"({"username":"ada-cached","required":true,"reachable":false})", "ada-cached", true, 0},
};

class AccountCommandsAuthState : public AccountCommands, public testing::WithParamInterface<AuthCase> {};

// The log is cleared after arrange, so the /me count below covers only this auth_state call.
TEST_P(AccountCommandsAuthState, AuthStateCases) {
    const AuthCase& c = GetParam();
    c.arrange(*this);
    backend_->clear_requests();
    auto reply = auth_state(state());
    ASSERT_TRUE(reply.ok()) << reply.error().chain_text();
    // The JSON text is compared exactly, so key order and the spelling of null are part of what is
    // checked.
    EXPECT_EQ(json::to_text(*reply), c.reply);
    EXPECT_EQ(cached_username(state()), c.cached_after);
    EXPECT_EQ(state().client->has_token(), c.token_after);
    EXPECT_EQ(stored_secret().has_value(), c.token_after) << "the stored entry follows the token";
    EXPECT_EQ(backend_->requests_to("/api/v1/me").size(), c.me_requests);
}

// The empty prefix and CaseName give each instance a test name built from its row.
INSTANTIATE_TEST_SUITE_P(, AccountCommandsAuthState, testing::ValuesIn(auth_cases), test_support::CaseName{});

// The user name is padded with a no-break space, a space, a tab and an ideographic space, and all
// of them are trimmed. The password keeps its spaces, because the account was created with exactly
// that string.
TEST_F(AccountCommands, SignInTrimsTheNameAndSendsThePasswordAsTyped) {
    auto reply = sign_in(state(), "\u00A0 ada\t\u3000", "  pass word  ");
    ASSERT_TRUE(reply.ok()) << reply.error().chain_text();
    EXPECT_EQ(*reply, json::Value("ada"));
    auto login = backend_->requests_to("/api/v1/auth/login");
    ASSERT_EQ(login.size(), 1u);
    // A login sends invite as null, and no Authorization header is sent before a token exists.
    EXPECT_EQ(login[0].body, R"({"username":"ada","password":"  pass word  ","invite":null})");
    EXPECT_FALSE(login[0].header("Authorization").has_value());

    EXPECT_TRUE(state().client->has_token());
    EXPECT_EQ(cached_username(state()), "ada");
    const auto secret = stored_secret();
    ASSERT_TRUE(secret.has_value());
    // The stored entry starts with the user name and a newline, with the token after it.
    EXPECT_EQ(secret->substr(0, 4), "ada\n");
    // The stored token is the one the backend accepts.
    auto me = auth_state(state());
    ASSERT_TRUE(me.ok());
    EXPECT_EQ(json::to_text(*me), R"({"username":"ada","required":false,"reachable":true})");
}

// Sign-up trims the em space and the trailing newline from the invite as well as the spaces around
// the name, but sends the password unchanged.
TEST_F(AccountCommands, SignUpTrimsNameAndInvite) {
    auto reply = sign_up(state(), " grace ", " secret pw ", "\u2003WELCOME-1\n");
    ASSERT_TRUE(reply.ok()) << reply.error().chain_text();
    EXPECT_EQ(*reply, json::Value("grace"));
    auto signup = backend_->requests_to("/api/v1/auth/signup");
    ASSERT_EQ(signup.size(), 1u);
    EXPECT_EQ(signup[0].body, R"({"username":"grace","password":" secret pw ","invite":"WELCOME-1"})");
    EXPECT_EQ(cached_username(state()), "grace");
    EXPECT_TRUE(stored_secret().has_value());
}

// One failing sign-in or sign-up. The rejection is the exact text of the outermost error, not the
// whole chain.
struct RejectionCase {
    std::string name;
    std::function<void(AccountCommands&)> arrange;
    std::function<CommandResult(AccountCommands&)> run;
    std::string rejection;
};
void PrintTo(const RejectionCase& row, std::ostream* out) { *out << row.name; }

// The texts come from different layers. A wrong password or a spent invite gives a message for the
// user. A 401 from signup gives "sign in required". A 200 with no token gives a body-decode error.
// A 502 with an empty body gives the status line.
const RejectionCase rejection_cases[] = {
    {"wrong password", [](AccountCommands&) {},
     [](AccountCommands& t) { return sign_in(t.state(), "ada", "pass word"); }, "Wrong username or password."},
    {"used-up invite",
     [](AccountCommands& t) {
         // Spends the invite on a first account, then signs out so that the run starts with no
         // session. An ASSERT here leaves only the lambda, but its failure still fails the test.
         ASSERT_TRUE(sign_up(t.state(), "grace", "pw123456", "WELCOME-1").ok());
         ASSERT_TRUE(sign_out(t.state()).ok());
     },
     [](AccountCommands& t) { return sign_up(t.state(), "heidi", "pw123456", "WELCOME-1"); }, "Invalid invite code."},
    {"signup answered 401",
     [](AccountCommands& t) {
         // A 401 forced on signup yields the same outermost message as any other 401, whatever the
         // error body says.
         t.backend_->add_fault(Fault::fixed_status("/api/v1/auth/signup", 401, R"({"error":"nope"})"));
     },
     [](AccountCommands& t) { return sign_up(t.state(), "heidi", "pw123456", "WELCOME-1"); }, "sign in required"},
    {"reply without a token",
     [](AccountCommands& t) {
         // The status is 200, but the body has no token, so decoding fails and nothing is stored.
         t.backend_->add_fault(Fault::fixed_status("/api/v1/auth/login", 200, R"({"username":"ada"})"));
     },
     [](AccountCommands& t) { return sign_in(t.state(), "ada", "  pass word  "); }, "error decoding response body"},
    {"status without a message",
     [](AccountCommands& t) { t.backend_->add_fault(Fault::fixed_status("/api/v1/auth/login", 502, "")); },
     [](AccountCommands& t) { return sign_in(t.state(), "ada", "  pass word  "); },
     "the server answered 502 Bad Gateway"},
};

class AccountCommandsRejection : public AccountCommands, public testing::WithParamInterface<RejectionCase> {};

// Besides the text, the test checks that a failed call leaves no token, cached name or stored
// entry. The spent-invite row therefore also depends on sign_out having cleared all three.
TEST_P(AccountCommandsRejection, RejectionsAreTheOutermostMessageAndStoreNothing) {
    const RejectionCase& c = GetParam();
    c.arrange(*this);
    auto reply = c.run(*this);
    ASSERT_FALSE(reply.ok());
    // text() is the outermost message only, so the chain behind it may change without this test
    // breaking.
    EXPECT_EQ(reply.error().text(), c.rejection);
    EXPECT_FALSE(state().client->has_token());
    EXPECT_FALSE(cached_username(state()).has_value());
    EXPECT_FALSE(stored_secret().has_value());
}

INSTANTIATE_TEST_SUITE_P(, AccountCommandsRejection, testing::ValuesIn(rejection_cases), test_support::CaseName{});

// Sign-out sends the stored token as a Bearer header with an empty body, then drops the token, the
// cached name and the stored entry.
TEST_F(AccountCommands, SignOutEndsTheSessionOnTheBackend) {
    sign_in_as("ada");
    // Skips the four characters of "ada\n" to get the bare token.
    const auto token = stored_secret()->substr(4);
    auto reply = sign_out(state());
    ASSERT_TRUE(reply.ok());
    EXPECT_TRUE(reply->is_null());
    auto logout = backend_->requests_to("/api/v1/auth/logout");
    ASSERT_EQ(logout.size(), 1u);
    EXPECT_EQ(logout[0].header("Authorization"), "Bearer " + token);
    EXPECT_TRUE(logout[0].body.empty());
    EXPECT_FALSE(state().client->has_token());
    EXPECT_FALSE(cached_username(state()).has_value());
    EXPECT_FALSE(stored_secret().has_value());
}

TEST_F(AccountCommands, SignOutWithTheBackendDownStillForgetsTheSession) {
    sign_in_as("ada");
    backend_.reset();  // nothing listens on the client's port any more
    // Sign-out still succeeds with null when the logout request cannot connect, and the local
    // session is cleared all the same.
    auto reply = sign_out(state());
    ASSERT_TRUE(reply.ok());
    EXPECT_TRUE(reply->is_null());
    EXPECT_FALSE(state().client->has_token());
    EXPECT_FALSE(cached_username(state()).has_value());
    EXPECT_FALSE(stored_secret().has_value());
}

}  // namespace
}  // namespace corvanite::launcher
