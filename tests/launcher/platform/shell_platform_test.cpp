// Pure helpers of the platform layer: semantic versions, known folders, the page origin,
// the responder's one answer and starting programs.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "corvanite/context/semantic_version.hpp"
#include "corvanite/launcher/shell_host.hpp"
#include "corvanite/platform/child_process.hpp"
#include "corvanite/platform/known_folders.hpp"
#include "corvanite/test_support/temp_dir.hpp"
#include "corvanite/test_support/test_files.hpp"
#include "page_origin.hpp"

using namespace corvanite::platform;
using namespace corvanite::context;
using corvanite::launcher::Responder;
namespace fs = std::filesystem;

// Each text must parse into the expected major, minor, patch, prerelease and build parts, and
// text() must give back the input exactly. The build "001" keeps its leading zeros, which a
// numeric prerelease part may not have.
TEST(SemanticVersion, ValidForms) {
    const std::pair<const char*, SemanticVersion> cases[] = {
        {"0.2.4", {0, 2, 4, "", ""}},
        {"10.20.30", {10, 20, 30, "", ""}},
        {"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
        {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
        {"1.0.0+001", {1, 0, 0, "", "001"}},
        {"1.0.0-rc-1+build.5", {1, 0, 0, "rc-1", "build.5"}},
    };
    for (const auto& [text, expected] : cases) {
        auto v = parse_semantic_version(text);
        ASSERT_TRUE(v.ok()) << text;
        EXPECT_EQ(*v, expected) << text;
        EXPECT_EQ(v->text(), text);
    }
}

// These are refused: fewer or more than three numbers, a leading zero in a number, a "v" prefix,
// nothing after "-" or "+", the numeric prerelease "01", an empty identifier, an underscore,
// spaces at either end, a minus sign, and a 20-digit number.
TEST(SemanticVersion, InvalidForms) {
    for (const char* text :
         {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3", "1.2.3-", "1.2.3+", "1.2.3-01",
          "1.2.3-a..b", "1.2.3-a_b", " 1.2.3", "1.2.3 ", "1.-2.3", "99999999999999999999.0.0"}) {
        EXPECT_FALSE(parse_semantic_version(text).ok()) << "'" << text << "'";
    }
}

TEST(SemanticVersion, PrecedenceOrder) {
    // Each is lower than the next (the order of Semantic Versioning 2.0.0, section 11).
    const char* ascending[] = {"0.2.3",
                               "0.2.4-alpha",
                               "0.2.4-alpha.1",
                               "0.2.4-alpha.beta",
                               "0.2.4-beta",
                               "0.2.4-beta.2",
                               "0.2.4-beta.11",
                               "0.2.4-rc.1",
                               "0.2.4",
                               "0.2.10",
                               "0.10.0",
                               "1.0.0",
                               "18446744073709551615.0.0"};
    // Each neighbouring pair is checked in both directions, so the comparison must also be
    // antisymmetric.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        const auto lower = parse_semantic_version(ascending[i]), higher = parse_semantic_version(ascending[i + 1]);
        ASSERT_TRUE(lower.ok() && higher.ok()) << ascending[i] << " " << ascending[i + 1];
        EXPECT_LT(compare_precedence(*lower, *higher), 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(compare_precedence(*higher, *lower), 0) << ascending[i + 1] << " > " << ascending[i];
    }
    // Build metadata has no precedence.
    EXPECT_EQ(compare_precedence(*parse_semantic_version("0.2.4+build.9"), *parse_semantic_version("0.2.4")), 0);
    EXPECT_EQ(compare_precedence(*parse_semantic_version("1.0.0-rc.1+a"), *parse_semantic_version("1.0.0-rc.1+b")), 0);
}

// An XDG variable counts only when it is non-empty and absolute. Otherwise the folder is built
// from home, which must itself be non-empty and absolute. With neither, the result is an error.
// Absolute XDG variables work even with no home.
TEST(KnownFolders, XdgVariablesThenHome) {
    struct Case {
        FolderEnvironment env;
        const char* roaming;  // nullptr = unknown
        const char* local;
    };
    const Case cases[] = {
        {{"/home/u", std::nullopt, std::nullopt}, "/home/u/.config", "/home/u/.local/share"},
        {{"/home/u", "/cfg", "/data"}, "/cfg", "/data"},
        {{"/home/u", "", ""}, "/home/u/.config", "/home/u/.local/share"},
        {{"/home/u", "relative/cfg", "rel"}, "/home/u/.config", "/home/u/.local/share"},
        {{std::nullopt, "/cfg", "/data"}, "/cfg", "/data"},
        {{std::nullopt, std::nullopt, std::nullopt}, nullptr, nullptr},
        {{"", std::nullopt, std::nullopt}, nullptr, nullptr},
        {{"relative", std::nullopt, std::nullopt}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const auto roaming = roaming_data_folder(c.env);
        const auto local = local_data_folder(c.env);
        if (c.roaming) {
            ASSERT_TRUE(roaming.ok());
            EXPECT_EQ(*roaming, fs::path(c.roaming));
        } else {
            EXPECT_FALSE(roaming.ok());
        }
        if (c.local) {
            ASSERT_TRUE(local.ok());
            EXPECT_EQ(*local, fs::path(c.local));
        } else {
            EXPECT_FALSE(local.ok());
        }
    }
    // The application's folder is its identifier placed under the roaming folder.
    EXPECT_EQ(*app_data_folder({"/home/u", std::nullopt, std::nullopt}, "com.corvanite.launcher"),
              fs::path("/home/u/.config/com.corvanite.launcher"));
}

TEST(PageOrigin, OwnPagesAndAssetKeys) {
    EXPECT_EQ(page_url("index.html"), "corvanite://app/index.html");
    for (const char* uri : {"corvanite://app/index.html", "corvanite://app/", "corvanite://app/a/b?x#y"}) {
        EXPECT_TRUE(is_own_page(uri)) << uri;
    }
    for (const char* uri :
         {"corvanite://app", "corvanite://app.evil/index.html", "corvanite://apps/index.html", "http://app/index.html",
          "https://corvanite://app/", "about:blank", "", "corvanite://app:80/index.html", "xcorvanite://app/"}) {
        EXPECT_FALSE(is_own_page(uri)) << uri;
    }
    EXPECT_EQ(asset_key_from_request_path("/index.html"), "/index.html");
    EXPECT_EQ(asset_key_from_request_path("/img/a%20b.png"), "/img/a b.png");
    EXPECT_EQ(asset_key_from_request_path("/%2e%2E/x"), "/../x");  // a key, never a file path
    EXPECT_EQ(asset_key_from_request_path("/bad%2"), std::nullopt);
    EXPECT_EQ(asset_key_from_request_path("/bad%zz"), std::nullopt);
    EXPECT_EQ(asset_key_from_request_path("/nul%00"), std::nullopt);
}

// The twin shares the answered state. The first answer, given from another thread, is the only one
// delivered, and the later reply and reject are dropped. The reject text arrives as a JSON string
// with its quotes escaped.
TEST(Responder, AcceptsExactlyOneAnswerFromAnyThread) {
    std::vector<Responder::Answer> answers;
    std::mutex m;
    Responder r([&](Responder::Answer a) {
        std::lock_guard lock(m);
        answers.push_back(std::move(a));
    });
    Responder twin = r.twin();
    EXPECT_FALSE(twin.answered());
    std::thread t([r = std::move(r)]() mutable { r.reject("first \"one\""); });
    t.join();
    twin.reply(corvanite::json::Object{});
    twin.reject("third");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].ok);
    EXPECT_EQ(answers[0].json, R"("first \"one\"")");
    EXPECT_TRUE(twin.answered());
}

TEST(SpawnDetached, StartsWithArgumentsAsGivenAndReportsMissingPrograms) {
    const corvanite::test_support::TempDir dir("spawn-test");
    const fs::path out = dir / "out";
    // The sh script writes "$@" to the path given as $0, with a "|" after each argument. "a b", ""
    // and "$HOME;x" come back as "a b||$HOME;x|", so arguments are not split or expanded and the
    // empty one is kept.
    ASSERT_TRUE(spawn_detached("sh", {"-c", "printf '%s|' \"$@\" > \"$0\"", out.string(), "a b", "", "$HOME;x"}).ok());
    std::string text;
    // Waits up to 200 × 10 ms, two seconds, for the detached child to write.
    for (int i = 0; i < 200 && text.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        text = corvanite::test_support::read_file(out);
    }
    EXPECT_EQ(text, "a b||$HOME;x|");

    // A program that cannot be found is reported by the call itself, with the system's error text.
    auto missing = spawn_detached("corvanite-no-such-program", {});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "No such file or directory");
}
