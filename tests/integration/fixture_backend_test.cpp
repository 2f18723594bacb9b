// The fixture backend's API, accounts and fault switches, seen through a plain HTTP client.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "corvanite/json/value.hpp"
#include "corvanite/fixture/fixture_backend.hpp"
#include "corvanite/test_support/temp_dir.hpp"
#include "corvanite/test_support/test_files.hpp"
#include "corvanite/fixture/test_keys.hpp"

namespace corvanite::fixture {
namespace {

using namespace std::chrono_literals;
using test_support::TempDir;
using test_support::write_file;

// A hash of 64 lowercase hex digits; the blob stored under it is 1000 'x' bytes followed by
// "0123456789", so offsets 1000 to 1009 hold the digits.
const std::string blob_hash(64, 'a');

class FixtureBackendTest : public testing::Test {
protected:
    // The blob file is written into the build root before the backend is made, so it is there from
    // the first request.
    void SetUp() override {
        write_file(root_ / "blobs" / blob_hash, std::string(1000, 'x') + "0123456789");
        backend_ = std::make_unique<FixtureBackend>(FixtureOptions{.build_root = root_});
        backend_->add_account(Account{"ada", "lovelace"});
        client_ = std::make_unique<httplib::Client>(backend_->url());
    }

    // The body is built by joining strings, so user and password must not contain quotes or
    // backslashes; invite is sent as JSON null.
    httplib::Result login(const std::string& user, const std::string& password) {
        return client_->Post("/api/v1/auth/login",
                             R"({"username":")" + user + R"(","password":")" + password + R"(","invite":null})",
                             "application/json");
    }

    // Gives the header the token endpoints read, with the token after "Bearer ".
    httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

    // dir_ is declared before root_, so the temporary folder exists when root_ takes its path.
    const TempDir dir_{"fixture-backend"};
    const std::filesystem::path root_ = dir_.path();
    std::unique_ptr<FixtureBackend> backend_;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(FixtureBackendTest, ServesStatusNewsAndConfiguredContent) {
    auto status = client_->Get("/api/v1/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
    EXPECT_EQ(status->get_header_value("Content-Type"), "application/json");
    EXPECT_NE(status->body.find("\"online\":true"), std::string::npos);

    // After the setters, status and news return the given text exactly instead of the defaults.
    backend_->set_status_json(R"({"maintenance":true})");
    backend_->set_news_json(R"([{"id":"1","title":"Patch"}])");
    EXPECT_EQ(client_->Get("/api/v1/status")->body, R"({"maintenance":true})");
    EXPECT_EQ(client_->Get("/api/v1/news")->body, R"([{"id":"1","title":"Patch"}])");
}

TEST_F(FixtureBackendTest, NothingPublishedGivesManifest404AndEmptyHistory) {
    auto manifest = client_->Get("/api/v1/game/windows/manifest");
    EXPECT_EQ(manifest->status, 404);
    EXPECT_EQ(manifest->body, R"({"error":"No build has been published yet."})");
    EXPECT_EQ(client_->Get("/api/v1/game/windows/history")->body, "[]");
    // A platform without a known history gives 404 instead of an empty list.
    EXPECT_EQ(client_->Get("/api/v1/game/linux/history")->status, 404);
}

TEST_F(FixtureBackendTest, ServesBlobsByHashOnly) {
    auto blob = client_->Get("/blobs/" + blob_hash);
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->status, 200);
    // 1000 'x' bytes plus ten digits make 1010 bytes.
    EXPECT_EQ(blob->body.size(), 1010u);
    EXPECT_EQ(blob->get_header_value("Content-Length"), "1010");
    // The inclusive range 1000-1004 gives the five bytes from offset 1000, with status 206.
    auto range = client_->Get("/blobs/" + blob_hash, {{"Range", "bytes=1000-1004"}});
    EXPECT_EQ(range->status, 206);
    EXPECT_EQ(range->body, "01234");
    // Each name must give 404: a hash with no stored blob, a hash in uppercase hex, and an encoded
    // path that steps out of the blobs folder.
    for (std::string bad : {std::string(64, 'b'), std::string(64, 'A'), std::string("..%2Fmanifest.signed.json")}) {
        auto reply = client_->Get("/blobs/" + bad);
        EXPECT_EQ(reply->status, 404) << bad;
    }
}

TEST_F(FixtureBackendTest, SignInSignUpAndSignOut) {
    auto bad = login("ada", "wrong");
    EXPECT_EQ(bad->status, 401);
    EXPECT_EQ(bad->body, R"({"error":"Wrong username or password."})");

    auto good = login("ada", "lovelace");
    ASSERT_EQ(good->status, 200);
    EXPECT_NE(good->body.find(R"("username":"ada")"), std::string::npos);

    std::string signup = R"({"username":"bob","password":"pw","invite":"WELCOME"})";
    // Signup with an invite the backend does not know is refused with 403, and the same request
    // succeeds once the invite is added.
    EXPECT_EQ(client_->Post("/api/v1/auth/signup", signup, "application/json")->status, 403);
    backend_->add_invite("WELCOME");
    EXPECT_EQ(client_->Post("/api/v1/auth/signup", signup, "application/json")->status, 200);
    // Invite codes are single-use.
    auto again = client_->Post("/api/v1/auth/signup", R"({"username":"eve","password":"pw","invite":"WELCOME"})",
                               "application/json");
    EXPECT_EQ(again->status, 403);
    EXPECT_EQ(login("bob", "pw")->status, 200);

    // issue_token creates a session directly, with no login request.
    std::string token = backend_->issue_token("ada");
    EXPECT_EQ(client_->Get("/api/v1/me", bearer(token))->body, R"({"username":"ada","created":1700000000})");
    // Logout ends the session, so the same token then gets 401.
    EXPECT_EQ(client_->Post("/api/v1/auth/logout", bearer(token), "", "application/json")->status, 204);
    EXPECT_EQ(client_->Get("/api/v1/me", bearer(token))->status, 401);
}

TEST_F(FixtureBackendTest, EndpointsThatNeedATokenRefuseMissingOrWrongOnes) {
    std::string token = backend_->issue_token("ada");
    struct Case {
        std::string method, path, body;
    };
    const Case cases[] = {
        {"GET", "/api/v1/me", ""},
        {"POST", "/api/v1/me/seen", R"({"launcher":"0.2.4","build":""})"},
        {"POST", "/api/v1/me/event", R"({"kind":"launch"})"},
        {"POST", "/api/v1/ticket", ""},
        {"POST", "/api/v1/auth/logout", ""},
    };
    for (const Case& c : cases) {
        // Each endpoint is tried with no header and with an unknown token, and both must give 401
        // with a JSON error body; a real token must then give a status below 300.
        for (const httplib::Headers& headers : {httplib::Headers{}, bearer("forged")}) {
            auto reply = c.method == "GET" ? client_->Get(c.path, headers)
                                           : client_->Post(c.path, headers, c.body, "application/json");
            EXPECT_EQ(reply->status, 401) << c.path;
            // rfind at position 0 is a prefix test: the body must start with the error key.
            EXPECT_EQ(reply->body.rfind(R"({"error":)", 0), 0u) << c.path;
        }
        auto reply = c.method == "GET" ? client_->Get(c.path, bearer(token))
                                       : client_->Post(c.path, bearer(token), c.body, "application/json");
        EXPECT_LT(reply->status, 300) << c.path;
    }
    // A fresh token is needed because the logout case in the loop ended the first one; an unknown
    // event kind gives 400.
    auto odd_event = client_->Post("/api/v1/me/event", bearer(backend_->issue_token("ada")), R"({"kind":"dance"})",
                                   "application/json");
    EXPECT_EQ(odd_event->status, 400);
}

TEST_F(FixtureBackendTest, PrivateBackendNeedsATokenForContent) {
    // A private backend wants a token for blobs and news but still answers status without one.
    backend_->set_private(true);
    EXPECT_EQ(client_->Get("/blobs/" + blob_hash)->status, 401);
    EXPECT_EQ(client_->Get("/api/v1/news")->status, 401);
    EXPECT_EQ(client_->Get("/api/v1/status")->status, 200);
    EXPECT_EQ(client_->Get("/blobs/" + blob_hash, bearer(backend_->issue_token("ada")))->status, 200);
}

TEST_F(FixtureBackendTest, LauncherUpdateOffersASignedInstaller) {
    // 204 means no newer launcher release is offered.
    EXPECT_EQ(client_->Get("/api/v1/launcher/update/windows/x86_64/0.2.4")->status, 204);

    LauncherRelease release;
    release.version = "0.3.0";
    release.notes = "Faster.";
    release.installer = "installer bytes";
    ASSERT_TRUE(backend_->set_launcher_release(release));
    auto doc = client_->Get("/api/v1/launcher/update/windows/x86_64/0.2.4");
    ASSERT_EQ(doc->status, 200);
    EXPECT_NE(doc->body.find(R"("version":"0.3.0","notes":"Faster.","pub_date":)"), std::string::npos);
    EXPECT_NE(doc->body.find(R"("windows-x86_64":{"signature":")"), std::string::npos);
    std::string url_key = R"("url":")" + backend_->url();
    std::size_t url_at = doc->body.find(url_key);
    ASSERT_NE(url_at, std::string::npos);
    // 7 is the length of the "url":" text in front of the address, so the substring runs from the
    // address to its closing quote.
    std::string url = doc->body.substr(url_at + 7, doc->body.find('"', url_at + 7) - url_at - 7);
    // The installer URL points at this backend, so cutting off the backend's base leaves a path
    // the client can request.
    auto installer = client_->Get(url.substr(backend_->url().size()));
    EXPECT_EQ(installer->body, "installer bytes");

    // The signature is minisign's, by the test key.
    std::size_t sig_at = doc->body.find(R"("signature":")") + 13;
    std::string sig_b64 = doc->body.substr(sig_at, doc->body.find('"', sig_at) - sig_at);
    auto dir = root_ / "release";
    write_file(dir / "installer", "installer bytes");
    write_file(dir / "sig.b64", sig_b64);
    // Decodes the base64 signature into a .minisig file beside the installer and checks it with
    // the minisign tool against the development update key; exit status 0 means it verified.
    std::string verify = "base64 -d " + (dir / "sig.b64").string() + " > " + (dir / "installer.minisig").string() +
                         " && minisign -Vq -p " + dev_update_public_key().string() + " -m " +
                         (dir / "installer").string();
    EXPECT_EQ(std::system(verify.c_str()), 0);
}

TEST_F(FixtureBackendTest, RedirectChainsEndAtTheRestOfThePathAndLoopsNeverEnd) {
    httplib::Client no_follow(backend_->url());
    // /redirect/N/ redirects to /redirect/N-1/ with the same rest of the path, and /redirect/1/
    // redirects to the rest of the path itself.
    auto first = no_follow.Get("/redirect/2/api/v1/status");
    EXPECT_EQ(first->status, 302);
    EXPECT_EQ(first->get_header_value("Location"), backend_->url() + "/redirect/1/api/v1/status");
    EXPECT_EQ(no_follow.Get("/redirect/1/api/v1/status")->get_header_value("Location"),
              backend_->url() + "/api/v1/status");
    // A POST gets 307 instead of 302, so a client that follows it keeps the method and the body.
    auto post = no_follow.Post("/redirect/1/api/v1/auth/login", "{}", "application/json");
    EXPECT_EQ(post->status, 307);

    backend_->clear_requests();
    client_->set_follow_location(true);
    // Three redirects and then the status endpoint: the log shows three redirect requests and one
    // final request.
    auto followed = client_->Get("/redirect/3/api/v1/status");
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(backend_->requests_to("/redirect/*").size(), 3u);
    EXPECT_EQ(backend_->requests_to("/api/v1/status").size(), 1u);

    auto loop = no_follow.Get("/redirect-loop/api/v1/status");
    // redirect-loop points at its own URL, so a client that follows redirects never reaches an
    // end.
    EXPECT_EQ(loop->get_header_value("Location"), backend_->url() + "/redirect-loop/api/v1/status");
}

TEST_F(FixtureBackendTest, RequestLogRecordsMethodPathHeadersAndBody) {
    // The backend answers this body with 400, yet the log still keeps the path without the query,
    // the query on its own, the headers (looked up without regard to case) and the body.
    client_->Post("/api/v1/auth/login?x=1", {{"X-Probe", "yes"}}, R"({"username":"ada"})", "application/json");
    auto log = backend_->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].path, "/api/v1/auth/login");
    EXPECT_EQ(log[0].query, "x=1");
    EXPECT_EQ(log[0].header("x-probe"), "yes");
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    EXPECT_EQ(log[0].body, R"({"username":"ada"})");
    EXPECT_EQ(log[0].status, 400);
    backend_->clear_requests();
    EXPECT_TRUE(backend_->requests().empty());
}

// ---- fault switches

TEST_F(FixtureBackendTest, FixedStatusForTheFirstNRequests) {
    // times(2) limits the fault to the first two matching requests, and the replies are normal
    // after that.
    backend_->add_fault(Fault::fixed_status("/api/v1/*", 503, R"({"error":"busy"})").times(2));
    for (int i = 0; i < 2; ++i) {
        auto reply = client_->Get("/api/v1/status");
        EXPECT_EQ(reply->status, 503);
        EXPECT_EQ(reply->body, R"({"error":"busy"})");
    }
    EXPECT_EQ(client_->Get("/api/v1/status")->status, 200);
    EXPECT_EQ(client_->Get("/blobs/" + blob_hash)->status, 200);  // outside the pattern
}

TEST_F(FixtureBackendTest, FixedStatusAlwaysWithAPlainBody) {
    // Without times the fault applies to every matching request until clear_faults; a body that is
    // not JSON is sent as text/plain.
    backend_->add_fault(Fault::fixed_status("/blobs/*", 500, "<html>oops</html>"));
    for (int i = 0; i < 3; ++i) {
        auto reply = client_->Get("/blobs/" + blob_hash);
        EXPECT_EQ(reply->status, 500);
        EXPECT_EQ(reply->get_header_value("Content-Type"), "text/plain");
    }
    backend_->clear_faults();
    EXPECT_EQ(client_->Get("/blobs/" + blob_hash)->status, 200);
}

TEST_F(FixtureBackendTest, DelayBeforeTheHead) {
    backend_->add_fault(Fault::delay_head("/api/v1/status", 300ms));
    auto start = std::chrono::steady_clock::now();
    auto reply = client_->Get("/api/v1/status");
    EXPECT_EQ(reply->status, 200);
    // The delay comes before the head, so the whole request takes at least that long.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST_F(FixtureBackendTest, SlowBody) {
    backend_->add_fault(Fault::slow_body("/blobs/*", 2000));  // 1010 bytes take about half a second
    auto start = std::chrono::steady_clock::now();
    auto reply = client_->Get("/blobs/" + blob_hash);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body.size(), 1010u);
    // The 400ms bound leaves room below the roughly half second the rate gives.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
}

TEST_F(FixtureBackendTest, TruncatedBodyAnnouncesTheFullLengthThenDropsTheConnection) {
    // The head still announces all 1010 bytes, but the connection closes after 100.
    backend_->add_fault(Fault::truncate_body("/blobs/*", 100));
    std::string received;
    httplib::Headers head;
    // The header and content callbacks keep the head and the bytes that did arrive, which the
    // failed result alone would not show.
    auto reply = client_->Get(
        "/blobs/" + blob_hash,
        [&](const httplib::Response& r) {
            head = r.headers;
            return true;
        },
        [&](const char* data, std::size_t n) {
            received.append(data, n);
            return true;
        });
    EXPECT_FALSE(reply);  // the body ended early
    EXPECT_EQ(head.find("Content-Length")->second, "1010");
    EXPECT_EQ(received.size(), 100u);
}

TEST_F(FixtureBackendTest, CorruptedBodyFlipsOneByte) {
    auto clean = client_->Get("/blobs/" + blob_hash)->body;
    backend_->add_fault(Fault::corrupt_body("/blobs/*").times(1));
    auto dirty = client_->Get("/blobs/" + blob_hash)->body;
    ASSERT_EQ(dirty.size(), clean.size());
    // With no offset given, byte 505 of 1010 is inverted bitwise; once that one byte is restored
    // the rest must match.
    EXPECT_EQ(static_cast<unsigned char>(dirty[505]), static_cast<unsigned char>(~clean[505] & 0xFF));
    dirty[505] = clean[505];
    EXPECT_EQ(dirty, clean);
    // The times(1) fault is used up, so the next reply is clean again.
    EXPECT_EQ(client_->Get("/blobs/" + blob_hash)->body, clean);

    // The second argument chooses which byte to flip, here the first.
    backend_->add_fault(Fault::corrupt_body("/blobs/*", 0));
    EXPECT_NE(client_->Get("/blobs/" + blob_hash)->body[0], clean[0]);
}

TEST_F(FixtureBackendTest, UnauthorizedAfterNRequests) {
    // Counts matching requests: the first three pass and every later one gets 401 with a
    // session-expired error.
    backend_->add_fault(Fault::unauthorized_after("/blobs/*", 3));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client_->Get("/blobs/" + blob_hash)->status, 200);
    auto refused = client_->Get("/blobs/" + blob_hash);
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(refused->body, R"({"error":"Session expired."})");
    EXPECT_EQ(client_->Get("/blobs/" + blob_hash)->status, 401);
}

TEST_F(FixtureBackendTest, ControlEndpointAddsAndClearsFaults) {
    // The control body is comma-separated key=value pairs, and an unreadable status value gives
    // 400.
    auto added = client_->Post("/__fixture/faults", "status=418,path=/api/v1/status", "text/plain");
    EXPECT_EQ(added->status, 204);
    EXPECT_EQ(client_->Get("/api/v1/status")->status, 418);
    EXPECT_EQ(client_->Post("/__fixture/faults", "status=x", "text/plain")->status, 400);
    EXPECT_EQ(client_->Delete("/__fixture/faults")->status, 204);
    EXPECT_EQ(client_->Get("/api/v1/status")->status, 200);
    EXPECT_EQ(backend_->requests().size(), 2u);  // control requests are not logged
}

TEST_F(FixtureBackendTest, ControlEndpointGivesAndClearsTheRequestLog) {
    client_->Post("/api/v1/auth/login", {{"X-Probe", "a \"quoted\" value"}}, R"({"username":"ada"})",
                  "application/json");
    auto log = client_->Get("/__fixture/requests");
    ASSERT_EQ(log->status, 200);
    // The log comes back as a JSON array; each field is compared in its JSON-written form, so
    // strings keep their quotes and escapes.
    auto entries = json::parse(log->body);
    ASSERT_TRUE(entries) << log->body;
    ASSERT_EQ(entries->as_array().size(), 1u);
    const json::Value& entry = entries->as_array()[0];
    // Gives a member written as JSON text, or "absent" when it is missing, so a missing key fails
    // the comparison with a readable value.
    auto text = [&](const json::Value& v, std::string_view key) {
        const json::Value* member = v.find(key);
        return member != nullptr ? json::to_text(*member) : std::string("absent");
    };
    EXPECT_EQ(text(entry, "method"), R"("POST")");
    EXPECT_EQ(text(entry, "path"), R"("/api/v1/auth/login")");
    EXPECT_EQ(text(entry, "status"), "400");
    EXPECT_EQ(text(entry, "body"), R"("{\"username\":\"ada\"}")");
    ASSERT_NE(entry.find("headers"), nullptr);
    // A header value containing quotes must come back escaped inside the JSON string.
    EXPECT_EQ(text(*entry.find("headers"), "X-Probe"), R"("a \"quoted\" value")");
    EXPECT_EQ(client_->Delete("/__fixture/requests")->status, 204);
    EXPECT_EQ(client_->Get("/__fixture/requests")->body, "[]");
}

TEST_F(FixtureBackendTest, AKnownSessionIsAcceptedWithoutASignIn) {
    // An unknown token gives 401 until add_session registers it for the account.
    EXPECT_EQ(client_->Get("/api/v1/me", bearer("tok-kept"))->status, 401);
    backend_->add_session("tok-kept", "ada");
    auto me = client_->Get("/api/v1/me", bearer("tok-kept"));
    EXPECT_EQ(me->status, 200);
    EXPECT_NE(me->body.find(R"("username":"ada")"), std::string::npos) << me->body;
}

TEST(FixtureBackendProcess, PrintsItsUrlFirstTakesFaultOptionsAndStopsOnSigterm) {
    // The fixture program runs as its own process from the build folder, with one account and one
    // fault given on the command line.
    std::string program = std::string(CORVANITE_BUILD_DIR) + "/tools/corvanite-fixture-backend";
    std::vector<std::string> args = {program, "--account", "ada:pw", "--fault", "status=503,path=/api/v1/news"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output goes to the pipe's write end, and the read end is closed in the
    // child so only the parent holds it.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its own write end, so read sees end-of-file if the child exits without
    // printing a line.
    close(out[1]);

    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    // rfind at 0 is a prefix test: the URL must be on the local loopback address.
    ASSERT_EQ(line.rfind("http://127.0.0.1:", 0), 0u) << line;

    httplib::Client client(line);
    EXPECT_EQ(client.Get("/api/v1/status")->status, 200);
    EXPECT_EQ(client.Get("/api/v1/news")->status, 503);
    auto login =
        client.Post("/api/v1/auth/login", R"({"username":"ada","password":"pw","invite":null})", "application/json");
    EXPECT_EQ(login->status, 200);

    // SIGTERM must end the process through a normal exit with status 0, not by the signal itself.
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace corvanite::fixture
