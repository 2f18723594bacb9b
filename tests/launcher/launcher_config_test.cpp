// The built-in configuration: its reader's acceptance rules and messages, and the document
// compiled into the program.

#include <gtest/gtest.h>

#include "fakes/expect_read.hpp"

#include <string>
#include <vector>

#include "corvanite/config/launcher_config_text.hpp"
#include "corvanite/json/record.hpp"
#include "corvanite/json/value.hpp"
#include "corvanite/launcher/launcher_config.hpp"

namespace corvanite::launcher {
namespace {

// 64 characters, the same length the built-in manifestPubkey is required to have below.
const std::string key = std::string(64, 'a');

LauncherConfig config(std::vector<std::string> fallbacks) {
    // Field order is name, backend URL, fallback list, then pubkey. The array form of the document
    // uses the same positions.
    return LauncherConfig{"Corvanite", "http://127.0.0.1:1", std::move(fallbacks), key};
}

TEST(ReadLauncherConfig, DocumentsGiveValuesOrExactMessages) {
    const std::string a = R"("appName":"Corvanite")";
    const std::string b = R"("backendUrl":"http://127.0.0.1:1")";
    const std::string k = "\"manifestPubkey\":\"" + key + "\"";
    const std::string f = R"("fallbackUrls":["https://x.invalid","https://x.invalid/"])";
    const LauncherConfig two_fallbacks = config({"https://x.invalid", "https://x.invalid/"});
    // Each case holds a label, the input text, the expected value or nullopt, and the exact error
    // text. Columns count from 1 and point at the last character read. In "{a,k}" the text is 1 +
    // 21 + 1 + 83 = 106 characters, so the missing-field error lands on the closing brace at 107.
    const fakes::ReadCase<LauncherConfig> cases[] = {
        {"object in the built-in order", "{" + a + "," + b + "," + k + "," + f + "}", two_fallbacks, ""},
        {"other keys skipped, any order", "{\"x\":{\"y\":[1,null]}," + f + "," + k + "," + b + "," + a + "}",
         two_fallbacks, ""},
        {"without fallbackUrls", "{" + a + "," + b + "," + k + "}", config({}), ""},
        {"white space after it", "{" + a + "," + b + "," + k + "} \t\r\n", config({}), ""},
        {"nothing trimmed", R"({"appName":" C ","backendUrl":" u/ ","manifestPubkey":"k"})",
         LauncherConfig{" C ", " u/ ", {}, "k"}, ""},
        {"array of 4",
         R"(["Corvanite","http://127.0.0.1:1",["https://x.invalid","https://x.invalid/"],")" + key + "\"]",
         two_fallbacks, ""},
        {"array of 3", R"(["Corvanite","http://127.0.0.1:1",[]])", std::nullopt,
         "invalid length 3, expected struct LauncherConfig with 4 elements at line 1 column 37"},
        // The list takes its default; the position is the pubkey's.
        {"array of 2", R"(["Corvanite","http://127.0.0.1:1"])", std::nullopt,
         "invalid length 3, expected struct LauncherConfig with 4 elements at line 1 column 34"},
        {"array of 5", R"(["Corvanite","u",[],"k","extra"])", std::nullopt, "trailing characters at line 1 column 25"},
        {"pubkey in the list's place", R"(["Corvanite","u","k"])", std::nullopt,
         "invalid type: string \"k\", expected a sequence at line 1 column 20"},
        {"missing backendUrl", "{" + a + "," + k + "}", std::nullopt,
         "missing field `backendUrl` at line 1 column 107"},
        {"missing manifestPubkey", "{" + a + "," + b + "}", std::nullopt,
         "missing field `manifestPubkey` at line 1 column 57"},
        {"key twice", "{" + a + "," + a + "}", std::nullopt, "duplicate field `appName` at line 1 column 32"},
        {"wrong type", R"({"appName":5})", std::nullopt,
         "invalid type: integer `5`, expected a string at line 1 column 12"},
        {"null string", R"({"appName":null})", std::nullopt,
         "invalid type: null, expected a string at line 1 column 15"},
        {"null list", R"({"fallbackUrls":null})", std::nullopt,
         "invalid type: null, expected a sequence at line 1 column 20"},
        {"list of a number", R"({"fallbackUrls":["a",1]})", std::nullopt,
         "invalid type: integer `1`, expected a string at line 1 column 22"},
        {"text after the brace", "{" + a + "," + b + "," + k + "}x", std::nullopt,
         "trailing characters at line 1 column 142"},
        {"byte-order mark", "\xEF\xBB\xBF{" + a + "," + b + "," + k + "}", std::nullopt,
         "expected value at line 1 column 1"},
        {"a number", "5", std::nullopt, "invalid type: integer `5`, expected struct LauncherConfig at line 1 column 1"},
        {"empty", "", std::nullopt, "EOF while parsing a value at line 1 column 0"},
    };
    // The cases run through read_launcher_config in turn, and each one's value or message is
    // compared.
    fakes::expect_reads(cases, read_launcher_config);
    // A different integer gives the same message shape, with the number quoted back.
    EXPECT_EQ(read_launcher_config("1").error().text(),
              "invalid type: integer `1`, expected struct LauncherConfig at line 1 column 1");
}

// fallbackUrls is read as the JSON reader reads any list of strings.
TEST(ReadUrlList, ArrayOfStringsOnly) {
    // The lambda reads into the field's own declared type, so the expectations follow whatever
    // that type is.
    const auto read_url_list = [](std::string_view text) {
        return json::from_text<decltype(LauncherConfig::fallback_urls)>(text);
    };
    EXPECT_EQ(read_url_list(R"(["b","a","b/"])").value(), (std::vector<std::string>{"b", "a", "b/"}));
    EXPECT_EQ(read_url_list(" [] ").value(), std::vector<std::string>{});
    EXPECT_EQ(read_url_list("null").error().text(), "invalid type: null, expected a sequence at line 1 column 4");
    // Column 6 is the ']' that comes after the trailing comma.
    EXPECT_EQ(read_url_list(R"(["a",])").error().text(), "trailing comma at line 1 column 6");
    EXPECT_EQ(read_url_list(R"(["a",true])").error().text(),
              "invalid type: boolean `true`, expected a string at line 1 column 9");
}

TEST(CandidateList, PrimaryThenFallbacksAsTheyStand) {
    // The backend URL comes first and the fallbacks follow unchanged. Repeats are kept, including
    // a copy of the primary URL.
    EXPECT_EQ(candidate_list(config({})), (std::vector<std::string>{"http://127.0.0.1:1"}));
    EXPECT_EQ(candidate_list(config({"https://b/", "http://127.0.0.1:1", "https://b/"})),
              (std::vector<std::string>{"http://127.0.0.1:1", "https://b/", "http://127.0.0.1:1", "https://b/"}));
}

TEST(BuiltinLauncherConfig, ReadsWithItsFourKeysInOrder) {
    auto read = read_launcher_config(config::launcher_config_json);
    ASSERT_TRUE(read.ok()) << read.error().text();
    const LauncherConfig& c = read.value();
    EXPECT_EQ(c.app_name, "Corvanite");
    EXPECT_EQ(c.backend_url, "http://127.0.0.1:8787");
    ASSERT_EQ(c.manifest_pubkey.size(), 64u);
    // The built-in key must be 64 characters, all of them lowercase hexadecimal digits.
    EXPECT_EQ(c.manifest_pubkey.find_first_not_of("0123456789abcdef"), std::string::npos) << c.manifest_pubkey;
    ASSERT_EQ(c.fallback_urls.size(), 1u);
    const std::string& production = c.fallback_urls[0];
    EXPECT_EQ(production.rfind("https://", 0), 0u) << production;
    EXPECT_EQ(production.find('/', 8), std::string::npos) << "no path, no trailing '/': " << production;

    auto parsed = json::parse(config::launcher_config_json);
    ASSERT_TRUE(parsed.ok());
    std::vector<std::string> keys;
    // The parsed object is expected to keep the keys in document order, so the built-in text must
    // list them in that order.
    for (const auto& [name, value] : parsed.value().as_object()) keys.push_back(name);
    EXPECT_EQ(keys, (std::vector<std::string>{"appName", "backendUrl", "manifestPubkey", "fallbackUrls"}));
}

}  // namespace
}  // namespace corvanite::launcher
