// The replies and events the page reads, byte for byte: every key in its place, empty optionals
// as null, strings escaped, integers at their limits kept exact.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "commands/auth_state.hpp"
#include "commands/bootstrap.hpp"
#include "commands/refresh_state.hpp"
#include "corvanite/json/value.hpp"
#include "corvanite/launcher/commands/progress_reporter.hpp"
#include "corvanite/launcher/commands/update_commands.hpp"

namespace corvanite::launcher {
namespace {

// Used to show that 64-bit integers are written exactly as 18446744073709551615.
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// name labels the failure through SCOPED_TRACE, reply is the value written, and text is the exact
// expected JSON.
struct ReplyCase {
    const char* name;
    json::Value reply;
    std::string text;
};

// Each case runs under its own SCOPED_TRACE, so a failing comparison names the case. The whole
// serialized text is compared, which covers key order as well as values.
void expect_texts(const std::vector<ReplyCase>& cases) {
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json::to_text(c.reply), c.text);
    }
}

Settings odd_settings() { return Settings{"C:\\Games\\\"G\"", "Zoë 🎮", "-a\t-b\n\x01", false, true}; }

TEST(ReplyText, Bootstrap) {
    // A default BootstrapInfo writes empty strings and null installed. Its settings still come out
    // with minimizeOnLaunch and autoUpdate true.
    BootstrapInfo none;
    // The two trailing flags land in gameRunning and busy, as the expected text shows.
    BootstrapInfo full{"0.4.1", "Corvanite", "http://127.0.0.1:9/", odd_settings(), InstalledBuild{"1.0.0", "b/1"},
                       true,    true};
    expect_texts({
        {"defaults", write_bootstrap_info(none),
         R"({"launcherVersion":"","appName":"","backendUrl":"","settings":{"installDir":"","displayName":"",)"
         R"("extraArgs":"","minimizeOnLaunch":true,"autoUpdate":true},"installed":null,"gameRunning":false,)"
         R"("busy":false})"},
        {"every field", write_bootstrap_info(full),
         R"({"launcherVersion":"0.4.1","appName":"Corvanite","backendUrl":"http://127.0.0.1:9/","settings":)"
         R"({"installDir":"C:\\Games\\\"G\"","displayName":"Zoë 🎮","extraArgs":"-a\t-b\n\u0001",)"
         R"("minimizeOnLaunch":false,"autoUpdate":true},"installed":{"version":"1.0.0","buildId":"b/1"},)"
         R"("gameRunning":true,"busy":true})"},
    });
}

TEST(ReplyText, Refresh) {
    RefreshState full;
    full.reachable = true;
    // The uint32 maximum for server_players must come out as 4294967295.
    full.status = backend::Status{true, true, "Back \"soon\"", true, true, std::numeric_limits<std::uint32_t>::max()};
    // News items with no image or tag must write null, while an empty title or body stays "".
    full.news = {backend::NewsItem{"n1", "Patch", "Body\n", std::nullopt, "update", u64_max},
                 backend::NewsItem{"n2", "", "", "/img.png", std::nullopt, 0}};
    // The fields map in order to version, build_id, created, notes, total_size and file_count in
    // the expected text.
    full.build = ManifestSummary{"2.0.0", "b2", 1700000000, "", u64_max, 3};
    full.history = {ManifestSummary{"2.0.0", "b2", 1700000000, "", u64_max, 3},
                    ManifestSummary{"1.0.0", "b1", 1, "first\u00e9", 10, 1}};
    full.installed = InstalledBuild{"1.0.0", "b1"};
    full.action = RefreshAction::update;
    // downloadBytes at the 64-bit limit checks that the value is not rounded.
    full.download_bytes = u64_max;
    full.error = "manifest: bad";
    full.signed_out = true;
    expect_texts({
        {"nothing reached", write_refresh_state(RefreshState{}),
         R"({"reachable":false,"status":{"online":false,"maintenance":false,"message":"","private":false,)"
         R"("server_online":false,"server_players":0},"news":[],"build":null,"history":[],"installed":null,)"
         R"("action":"unavailable","downloadBytes":null,"error":null,"signedOut":false})"},
        {"every field", write_refresh_state(full),
         R"({"reachable":true,"status":{"online":true,"maintenance":true,"message":"Back \"soon\"","private":true,)"
         R"("server_online":true,"server_players":4294967295},"news":[{"id":"n1","title":"Patch","body":"Body\n",)"
         R"("image":null,"tag":"update","date":18446744073709551615},{"id":"n2","title":"","body":"",)"
         R"("image":"/img.png","tag":null,"date":0}],"build":{"version":"2.0.0","build_id":"b2",)"
         R"("created":1700000000,"notes":"","total_size":18446744073709551615,"file_count":3},"history":[)"
         R"({"version":"2.0.0","build_id":"b2","created":1700000000,"notes":"","total_size":18446744073709551615,)"
         R"("file_count":3},{"version":"1.0.0","build_id":"b1","created":1,"notes":"firsté","total_size":10,)"
         R"("file_count":1}],"installed":{"version":"1.0.0","buildId":"b1"},"action":"update",)"
         R"("downloadBytes":18446744073709551615,"error":"manifest: bad","signedOut":true})"},
    });
    // Each RefreshAction must write its own lowercase name.
    const std::pair<RefreshAction, const char*> actions[] = {{RefreshAction::install, "install"},
                                                             {RefreshAction::update, "update"},
                                                             {RefreshAction::play, "play"},
                                                             {RefreshAction::unavailable, "unavailable"}};
    for (const auto& [action, name] : actions) {
        RefreshState state;
        state.action = action;
        // The key is present for every action, since the "nothing reached" case shows a default
        // state already writes it.
        EXPECT_EQ(*write_refresh_state(state).find("action"), json::Value(name));
    }
}

// A default AuthState writes username null, required true and reachable false.
TEST(ReplyText, AuthState) {
    expect_texts({
        {"unknown", write_auth_state(AuthState{}), R"({"username":null,"required":true,"reachable":false})"},
        {"signed in", write_auth_state(AuthState{"ada \"a\"", false, true}),
         R"({"username":"ada \"a\"","required":false,"reachable":true})"},
    });
}

TEST(ReplyText, UpdateOffer) {
    // Only version and notes reach the page; the date, URL and signature of a PendingUpdate are
    // left out of the reply.
    PendingUpdate plain{"1.2.0", std::nullopt, "2024-01-01", "http://127.0.0.1:9/i", "sig", {}};
    PendingUpdate noted = plain;
    noted.notes = "Fixes\n\"all\"";
    expect_texts({
        {"no notes", write_update_info(plain), R"({"version":"1.2.0","notes":null})"},
        {"notes", write_update_info(noted), R"({"version":"1.2.0","notes":"Fixes\n\"all\""})"},
    });
}

TEST(EventText, PatchProgress) {
    expect_texts({
        {"start", write_progress(Progress{Phase::verifying, 0, 0}, 0.0),
         R"({"phase":"verifying","done":0,"total":0,"speed":0.0})"},
        {"limits", write_progress(Progress{Phase::downloading, u64_max, u64_max}, 1234.5),
         R"({"phase":"downloading","done":18446744073709551615,"total":18446744073709551615,"speed":1234.5})"},
        {"speed not finite", write_progress(Progress{Phase::finalizing, 1, 2}, std::nan("")),
         R"({"phase":"finalizing","done":1,"total":2,"speed":null})"},
    });
}

}  // namespace
}  // namespace corvanite::launcher
