// The backend API calls against the fixture backend: requests as sent, replies decoded or
// refused with the right error, and the token's life through sign-in and sign-up.

#include <gtest/gtest.h>

#include "corvanite/backend/api.hpp"
#include "corvanite/fixture/fixture_backend.hpp"
#include "corvanite/fixture/test_keys.hpp"

namespace corvanite::backend {
namespace {

using fixture::Fault;
using fixture::FixtureBackend;

class BackendApi : public testing::Test {
protected:
    // Each test gets a fresh fixture backend with one account (ada, password secret, stamp
    // 1700000000, which fetch_me returns later) and a client whose base URL ends in a slash.
    void SetUp() override {
        backend.add_account({"ada", "secret", 1700000000});
        auto made = new_backend_client(backend.url() + "/", fixture::dev_manifest_public_key());
        ASSERT_TRUE(made.ok());
        client = std::move(made).value();
    }

    // Adds a fixed-status fault for path; faults accumulate until clear_faults, so looping tests
    // clear them before each case.
    void serve(const std::string& path, int status, std::string body) {
        backend.add_fault(Fault::fixed_status(path, status, std::move(body)));
    }

    FixtureBackend backend;
    std::shared_ptr<BackendClient> client;
};

// An error: its plain text and, when given, the start of its cause's text.
void expect_error(const Error& error, std::string_view text, std::string_view cause = {}) {
    EXPECT_EQ(error.text(), text);
    if (!cause.empty()) {
        ASSERT_TRUE(error.cause().has_value());
        EXPECT_EQ(error.cause()->text().rfind(cause, 0), 0u) << error.cause()->text();
        EXPECT_NE(error.cause()->text().find(" at line "), std::string::npos);
    }
}

TEST_F(BackendApi, FetchStatusDecodesOrExplains) {
    struct Case {
        int status;
        std::string body;
        std::string error;  // empty: decodes
        std::string cause;
    };
    // A bare {} decodes, and the check below then needs online to come out true with no field
    // given. Decode failures carry a cause, while status failures carry the reply rule's message.
    const Case cases[] = {
        {200, "{}", "", ""},
        {200, "<!doctype html><html></html>", "error decoding response body", "expected value"},
        {200, R"({"server_players":-1})", "error decoding response body", "invalid value: integer `-1`, expected u32"},
        {200, "{\"message\":\"caf\xC3\"}", "error decoding response body", "invalid unicode code point"},
        {200, "null", "error decoding response body", "invalid type: null, expected struct Status"},
        {304, "", "the server answered 304 Not Modified", ""},
        {401, R"({"error":"x"})", "sign in required", ""},
        {503, R"({"error":"Down for maintenance"})", "Down for maintenance", ""},
        {500, "<html>oops</html>", "the server answered 500 Internal Server Error", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        backend.clear_faults();
        serve("/api/v1/status", c.status, c.body);
        auto status = fetch_status(*client);
        if (c.error.empty()) {
            ASSERT_TRUE(status.ok()) << status.error().chain_text();
            EXPECT_TRUE(status->online);
        } else {
            ASSERT_FALSE(status.ok());
            expect_error(status.error(), c.error, c.cause);
            // Only the 401 case is unauthorized, and its text is the fixed "sign in required", not
            // the body's error.
            EXPECT_EQ(status.error().is_unauthorized(), c.status == 401);
        }
    }
}

TEST_F(BackendApi, BearerCallsCarryTheTokenOnlyWhileHeld) {
    // Without a token the call fails as unauthorized. The two failed calls and the successful one
    // make three logged requests, and only the last carries Authorization.
    ASSERT_FALSE(fetch_me(*client).ok());
    EXPECT_TRUE(fetch_me(*client).error().is_unauthorized());
    client->set_token(backend.issue_token("ada"));
    auto me = fetch_me(*client);
    ASSERT_TRUE(me.ok()) << me.error().chain_text();
    EXPECT_EQ(*me, (Me{"ada", 1700000000}));
    auto log = backend.requests_to("/api/v1/me");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_FALSE(log[0].header("Authorization").has_value());
    EXPECT_TRUE(log[2].header("Authorization").has_value());
}

TEST_F(BackendApi, NewsAndHistoryListsFailWholeOnOneBadItem) {
    backend.set_news_json(R"([{"id":"1","title":"Hello","image":null},{"id":"2","title":"Second","tag":"Patch"}])");
    auto news = fetch_news(*client);
    ASSERT_TRUE(news.ok()) << news.error().chain_text();
    ASSERT_EQ(news->size(), 2u);
    // Missing optional fields take their defaults: an empty body, null image and tag, and date 0.
    EXPECT_EQ(json::to_text((*news)[0]), R"({"id":"1","title":"Hello","body":"","image":null,"tag":null,"date":0})");
    backend.set_news_json(R"([{"id":"1","title":"Hello"},{"id":"2"}])");
    // One item without a title fails the whole list, not just that item.
    expect_error(fetch_news(*client).error(), "error decoding response body", "missing field `title`");
    backend.set_news_json("null");
    expect_error(fetch_news(*client).error(), "error decoding response body",
                 "invalid type: null, expected a sequence");

    serve("/api/v1/game/windows/history", 200,
          R"([{"version":"1.0","build_id":"b1","created":5,"total_size":10,"file_count":1}])");
    auto history = fetch_history(*client, "windows");
    ASSERT_TRUE(history.ok()) << history.error().chain_text();
    // The fourth field is absent from the JSON and comes out empty.
    EXPECT_EQ(history->at(0), (ManifestSummary{"1.0", "b1", 5, "", 10, 1}));
    backend.clear_faults();
    serve("/api/v1/game/windows/history", 200, R"([{"version":"1.0","build_id":"b1","created":5,"total_size":10}])");
    expect_error(fetch_history(*client, "windows").error(), "error decoding response body",
                 "missing field `file_count`");
    // Both fetches reached the server; the second failed while decoding, not while sending.
    EXPECT_EQ(backend.requests_to("/api/v1/game/windows/history").size(), 2u);
}

TEST_F(BackendApi, FetchManifestRepliesBeforeDecoding) {
    struct Case {
        int status;
        std::string body;
        std::string error;  // empty: none (nothing published)
        bool unauthorized = false;
    };
    // A 404 means nothing is published, giving an empty optional whatever its body. Other statuses
    // fail through the reply rule, and a 200 whose envelope does not decode fails as well.
    const Case cases[] = {
        {404, R"({"error":"No build has been published yet."})", ""},
        {404, "", ""},
        {401, R"({"error":"x"})", "sign in required", true},
        {410, "gone", "the server answered 410 Gone"},
        {200, R"({"manifest":1,"signature":"00"})", "error decoding response body"},
        {200, "[\"{}\"]", "error decoding response body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        backend.clear_faults();
        serve("/api/v1/game/windows/manifest", c.status, c.body);
        auto manifest = fetch_manifest(*client, "windows");
        if (c.error.empty()) {
            ASSERT_TRUE(manifest.ok()) << manifest.error().chain_text();
            EXPECT_FALSE(manifest->has_value());
        } else {
            ASSERT_FALSE(manifest.ok());
            EXPECT_EQ(manifest.error().text(), c.error);
            EXPECT_EQ(manifest.error().is_unauthorized(), c.unauthorized);
        }
    }
}

TEST_F(BackendApi, FetchManifestRefusesATextTheKeyDidNotSign) {
    // A well-formed envelope whose signature is 128 zero characters must fail the publisher-key
    // check.
    serve("/api/v1/game/windows/manifest", 200, R"({"manifest":"{}","signature":")" + std::string(128, '0') + "\"}");
    auto manifest = fetch_manifest(*client, "windows");
    ASSERT_FALSE(manifest.ok());
    EXPECT_EQ(manifest.error().text(), "the build manifest is not signed by this launcher's publisher key");
}

TEST_F(BackendApi, SignInSendsNoBearerAndSetsTheToken) {
    // A token already held must not be sent with the login request.
    client->set_token("old-token");
    auto auth = request_login(*client, "ada", "secret");
    ASSERT_TRUE(auth.ok()) << auth.error().chain_text();
    EXPECT_EQ(auth->username, "ada");
    auto log = backend.requests_to("/api/v1/auth/login");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_FALSE(log[0].header("Authorization").has_value());
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    // Sign-in sends invite as null.
    EXPECT_EQ(log[0].body, R"({"username":"ada","password":"secret","invite":null})");
    // The new token works for the calls that follow.
    ASSERT_TRUE(fetch_me(*client).ok());
    // The token from the login reply replaces old-token.
    EXPECT_EQ(backend.requests_to("/api/v1/me")[0].header("Authorization"), "Bearer " + auth->token);
}

TEST_F(BackendApi, FailedSignInKeepsThePreviousToken) {
    struct Case {
        std::optional<std::pair<int, std::string>> reply;  // none: the fixture's real answer
        std::string password;
        std::string error;
    };
    // Without an override, the fixture checks the password itself and refuses "wrong".
    const Case cases[] = {
        {std::nullopt, "wrong", ""},  // the fixture's own text, whatever it is
        {std::pair(401, std::string()), "x", "the server answered 401 Unauthorized"},
        {std::pair(401, std::string(R"({"error":"Wrong username or password."})")), "x", "Wrong username or password."},
        {std::pair(200, std::string(R"({"token":"t2"})")), "secret", "error decoding response body"},
        {std::pair(200, std::string("<html>")), "secret", "error decoding response body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        backend.clear_faults();
        if (c.reply) serve("/api/v1/auth/login", c.reply->first, c.reply->second);
        client->set_token("kept");
        auto auth = request_login(*client, "ada", c.password);
        ASSERT_FALSE(auth.ok());
        // A 401 to sign-in falls under the login exception of the reply rule, so it never reads as
        // an expired session.
        EXPECT_FALSE(auth.error().is_unauthorized()) << "a 401 to sign-in is no expired session";
        if (!c.error.empty()) {
            EXPECT_EQ(auth.error().text(), c.error);
        }
        // Clearing the log makes index 0 the fetch_me made after this case, and that request must
        // still carry "kept".
        backend.clear_requests();
        (void)fetch_me(*client);
        EXPECT_EQ(backend.requests_to("/api/v1/me").at(0).header("Authorization"), "Bearer kept");
    }
}

TEST_F(BackendApi, SignInReplyWithExtraKeysSetsItsToken) {
    // Unknown keys in the reply are ignored.
    serve("/api/v1/auth/login", 200, R"({"token":"from-reply","username":"ada","welcome":true})");
    ASSERT_TRUE(request_login(*client, "ada", "secret").ok());
    (void)fetch_me(*client);
    EXPECT_EQ(backend.requests_to("/api/v1/me").at(0).header("Authorization"), "Bearer from-reply");
}

TEST_F(BackendApi, SignUpSendsTheInviteAndTreats401AsExpiredSession) {
    backend.add_invite("INV-1");
    client->set_token("old");
    auto auth = request_signup(*client, "bob", "pw", "INV-1");
    ASSERT_TRUE(auth.ok()) << auth.error().chain_text();
    auto log = backend.requests_to("/api/v1/auth/signup");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].body, R"({"username":"bob","password":"pw","invite":"INV-1"})");
    EXPECT_FALSE(log[0].header("Authorization").has_value());

    // Unlike login, a 401 to sign-up counts as an expired session: it is unauthorized and has the
    // fixed text.
    serve("/api/v1/auth/signup", 401, R"({"error":"Invite expired."})");
    auto refused = request_signup(*client, "cy", "pw", "INV-2");
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().is_unauthorized());
    EXPECT_EQ(refused.error().text(), "sign in required");
}

TEST_F(BackendApi, LogoutNeverFails) {
    client->set_token(backend.issue_token("ada"));
    request_logout(*client);
    auto log = backend.requests_to("/api/v1/auth/logout");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_TRUE(log[0].header("Authorization").has_value());
    // request_logout returns nothing; it must also return for a client aimed at port 9 on loopback
    // and one whose base URL is "/".
    auto nowhere = new_backend_client("http://127.0.0.1:9", "key");
    ASSERT_TRUE(nowhere.ok());
    request_logout(**nowhere);
    auto unusable = new_backend_client("/", "key");
    ASSERT_TRUE(unusable.ok());
    request_logout(**unusable);
}

TEST_F(BackendApi, ReportsSendTheirBodiesAndPassOnRefusals) {
    client->set_token(backend.issue_token("ada"));
    ASSERT_TRUE(report_seen(*client, SeenRequest{"0.1.0", "b42"}).ok());
    ASSERT_TRUE(report_event(*client, EventRequest{"launch"}).ok());
    EXPECT_EQ(backend.requests_to("/api/v1/me/seen").at(0).body, R"({"launcher":"0.1.0","build":"b42"})");
    EXPECT_EQ(backend.requests_to("/api/v1/me/event").at(0).body, R"({"kind":"launch"})");
    // The server's 500 comes back as the reply rule's message with no cause checked.
    serve("/api/v1/me/event", 500, "");
    expect_error(report_event(*client, EventRequest{"install"}).error(),
                 "the server answered 500 Internal Server Error");
    client->set_token(std::nullopt);
    // With no token, the report fails as unauthorized.
    EXPECT_TRUE(report_seen(*client, SeenRequest{"0.1.0", ""}).error().is_unauthorized());
}

TEST_F(BackendApi, TicketNeedsItsExpiry) {
    client->set_token(backend.issue_token("ada"));
    auto ticket = request_ticket(*client);
    ASSERT_TRUE(ticket.ok()) << ticket.error().chain_text();
    EXPECT_FALSE(ticket->ticket.empty());
    EXPECT_EQ(backend.requests_to("/api/v1/ticket").at(0).method, "POST");
    serve("/api/v1/ticket", 200, R"({"ticket":"t"})");
    // A ticket reply without expires fails to decode.
    expect_error(request_ticket(*client).error(), "error decoding response body", "missing field `expires`");
}

TEST_F(BackendApi, BaseUrlWithAPathIsAPrefix) {
    auto prefixed = new_backend_client(backend.url() + "/redirect/1/", "key");
    ASSERT_TRUE(prefixed.ok());
    ASSERT_TRUE(fetch_status(**prefixed).ok());
    // The base URL's path becomes the prefix of the API path in the first request.
    EXPECT_EQ(backend.requests().at(0).path, "/redirect/1/api/v1/status");
}

TEST_F(BackendApi, BodyReadFailureIsTheClientsError) {
    serve("/api/v1/status", 200, R"({"online":true,"message":"a long enough message"})");
    // Truncating the body after 5 bytes turns the read into the client's body error, not a decode
    // error.
    backend.add_fault(Fault::truncate_body("/api/v1/status", 5));
    auto status = fetch_status(*client);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text(), "request or response body error");
}

}  // namespace
}  // namespace corvanite::backend
