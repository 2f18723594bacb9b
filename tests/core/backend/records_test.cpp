// The backend records: reply texts -> decoded value or the JSON reader's error, and the
// JSON the launcher writes (request bodies, page forms).

#include <gtest/gtest.h>

#include "corvanite/backend/records.hpp"

namespace corvanite::backend {
namespace {

// Expected outcome: the value, or the start of the error message (the position follows it).
template <class T>
struct Case {
    std::string_view json;
    std::optional<T> value;
    // An empty prefix matches any message, so such a case only checks that the read fails and
    // reports a position.
    std::string_view error = {};
};

template <class T>
void check_cases(const std::vector<Case<T>>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.json));
        auto read = json::from_text<T>(c.json);
        if (c.value) {
            ASSERT_TRUE(read.ok()) << read.error().text();
            // A plain == check is used here, so T needs operator== but no printer for gtest.
            EXPECT_TRUE(*read == *c.value);
        } else {
            ASSERT_FALSE(read.ok());
            // rfind at position 0 returns 0 only when the message starts with c.error, which makes
            // this a prefix test.
            EXPECT_EQ(read.error().text().rfind(c.error, 0), 0u) << read.error().text();
            EXPECT_NE(read.error().text().find(" at line "), std::string::npos) << read.error().text();
        }
    }
}

// A Status read from "{}" has online true and every other field at its Status{} value, which is
// all false or zero when written out.
Status defaults() {
    Status s;
    s.online = true;
    return s;
}

Status with_players(std::uint32_t n) {
    Status s = defaults();
    s.server_players = n;
    return s;
}

TEST(StatusRecord, ReadsWithItsDefaultsAndRules) {
    // The fields are in positional order: online, maintenance, message, private, server_online,
    // server_players, the same order the array form uses.
    Status full{false, true, "Back soon", true, true, 12};
    // Unknown keys are skipped, nested ones included, and a repeated unknown key passes while a
    // repeated known one is refused. In array form, missing trailing elements take their defaults
    // ("[]" gives online true, "[false]" gives all false), and a seventh element is refused.
    // 4294967295 is the largest u32, so one more is refused.
    check_cases<Status>({
        {"{}", defaults()},
        {R"({"uptime":3,"nested":{"a":[1,2,{"b":null}]}})", defaults()},
        {R"({"online":false,"maintenance":true,"message":"Back soon","private":true,"server_online":true,"server_players":12})",
         full},
        {R"([false,true,"Back soon",true,true,12])", full},
        {"[]", defaults()},
        {"[false]", Status{}},
        {R"({"server_players":4294967295})", with_players(4294967295u)},
        {R"({"server_players":-1})", std::nullopt, "invalid value: integer `-1`, expected u32"},
        {R"({"server_players":4294967296})", std::nullopt, "invalid value: integer `4294967296`, expected u32"},
        {R"({"server_players":3.5})", std::nullopt, "invalid type: floating point `3.5`, expected u32"},
        {R"({"server_players":"3"})", std::nullopt, "invalid type: string \"3\", expected u32"},
        {R"({"message":null})", std::nullopt, "invalid type: null, expected a string"},
        {R"({"online":1})", std::nullopt, "invalid type: integer `1`, expected a boolean"},
        {R"({"online":true,"online":true})", std::nullopt, "duplicate field `online`"},
        {R"({"x":1,"x":2})", defaults()},
        {R"({"x":[1,})", std::nullopt, ""},
        {"[true,false,\"\",false,false,0,1]", std::nullopt, "trailing characters"},
        {"5", std::nullopt, "invalid type: integer `5`, expected struct Status"},
        {"null", std::nullopt, "invalid type: null, expected struct Status"},
        {"\"up\"", std::nullopt, "invalid type: string \"up\", expected struct Status"},
        {"<html></html>", std::nullopt, "expected value"},
        {"{} x", std::nullopt, "trailing characters"},
        {"", std::nullopt, "EOF while parsing a value"},
    });
}

TEST(StatusRecord, MadeWithoutAReplyIsAllFalse) {
    // A Status made in code has online false, unlike one read from an empty object.
    EXPECT_EQ(
        json::to_text(Status{}),
        R"({"online":false,"maintenance":false,"message":"","private":false,"server_online":false,"server_players":0})");
}

TEST(NewsRecord, ListReadsItemsInOrder) {
    // body is empty and date is 0 when they are absent; image and tag are optional.
    NewsItem plain{"1", "Title", "", std::nullopt, std::nullopt, 0};
    NewsItem full{"2", "T", "Body", "https://img/x.png", "Update", 1700000000};
    using List = std::vector<NewsItem>;
    // An explicit null for image or tag reads the same as the key being absent. id and title are
    // required, the array form needs all six elements, and one bad item fails the whole list.
    check_cases<List>({
        {"[]", List{}},
        {R"([{"id":"1","title":"Title"}])", List{plain}},
        {R"([{"id":"1","title":"Title","image":null,"tag":null}])", List{plain}},
        {R"([{"id":"1","title":"Title"},{"id":"2","title":"T","body":"Body","image":"https://img/x.png","tag":"Update","date":1700000000}])",
         List{plain, full}},
        {R"([["2","T","Body","https://img/x.png","Update",1700000000]])", List{full}},
        {R"([{"id":"1"}])", std::nullopt, "missing field `title`"},
        {R"([{"id":"1","title":"a"},{"id":"2"}])", std::nullopt, "missing field `title`"},
        {R"([["1"]])", std::nullopt, "invalid length 1, expected struct NewsItem with 6 elements"},
        {R"([{"id":"1","title":"a","date":-5}])", std::nullopt, "invalid value: integer `-5`, expected u64"},
        {R"([{"id":"1","title":"a","image":5}])", std::nullopt, "invalid type: integer `5`, expected a string"},
        {"null", std::nullopt, "invalid type: null, expected a sequence"},
        {R"({"items":[]})", std::nullopt, "invalid type: map, expected a sequence"},
        {"[1]", std::nullopt, "invalid type: integer `1`, expected struct NewsItem"},
    });
}

TEST(HistoryRecord, ManifestSummaryListFollowsItsRequiredFields) {
    // notes is empty when absent, and the unknown "extra" key in the second case is ignored.
    ManifestSummary summary{"1.2.0", "b42", 1700000000, "", 1024, 3};
    ManifestSummary noted{"1.2.0", "b42", 1700000000, "Fixes", 1024, 3};
    using List = std::vector<ManifestSummary>;
    // 18446744073709551616 is 2^64, one past the u64 range, so the reader takes it as floating
    // point. Only the prefix is checked because the float's printed form follows it.
    check_cases<List>({
        {R"([{"version":"1.2.0","build_id":"b42","created":1700000000,"total_size":1024,"file_count":3}])",
         List{summary}},
        {R"([{"version":"1.2.0","build_id":"b42","created":1700000000,"notes":"Fixes","total_size":1024,"file_count":3,"extra":true}])",
         List{noted}},
        {R"([["1.2.0","b42",1700000000,"Fixes",1024,3]])", List{noted}},
        {R"([{"version":"1.2.0","build_id":"b42","created":1700000000,"total_size":1024}])", std::nullopt,
         "missing field `file_count`"},
        {R"([["1.2.0","b42",1700000000,"",1024]])", std::nullopt,
         "invalid length 5, expected struct ManifestSummary with 6 elements"},
        {R"([{"version":"1","build_id":"b","created":1.0,"total_size":1,"file_count":1}])", std::nullopt,
         "invalid type: floating point `1.0`, expected u64"},
        {R"([{"version":"1","build_id":"b","created":18446744073709551616,"total_size":1,"file_count":1}])",
         std::nullopt, "invalid type: floating point"},
    });
}

TEST(AccountRecords, MeAuthAndTicketNeedEveryField) {
    check_cases<Me>({
        {R"({"username":"ada","created":1700000000})", Me{"ada", 1700000000}},
        {R"({"username":"ada"})", std::nullopt, "missing field `created`"},
        {"[\"ada\"]", std::nullopt, "invalid length 1, expected struct Me with 2 elements"},
        {"true", std::nullopt, "invalid type: boolean `true`, expected struct Me"},
    });
    // The role key is ignored; the array form of AuthResponse has just two elements.
    check_cases<AuthResponse>({
        {R"({"token":"t1","username":"ada","role":"admin"})", AuthResponse{"t1", "ada"}},
        {R"({"token":"t1"})", std::nullopt, "missing field `username`"},
        {R"({"token":null,"username":"ada"})", std::nullopt, "invalid type: null, expected a string"},
        {"[]", std::nullopt, "invalid length 0, expected struct AuthResponse with 2 elements"},
    });
    check_cases<TicketResponse>({
        {R"({"ticket":"tk","expires":1700000300})", TicketResponse{"tk", 1700000300}},
        {R"({"ticket":"tk"})", std::nullopt, "missing field `expires`"},
        {"1", std::nullopt, "invalid type: integer `1`, expected struct TicketResponse"},
    });
    // manifest must be a JSON string holding the text, not an embedded object.
    check_cases<SignedManifest>({
        {R"({"manifest":"{}","signature":"ab"})", SignedManifest{"{}", "ab"}},
        {R"({"manifest":"{}"})", std::nullopt, "missing field `signature`"},
        {R"({"manifest":{},"signature":"ab"})", std::nullopt, "invalid type: map, expected a string"},
    });
}

TEST(WrittenJson, RequestBodiesAreCompactInKeyOrder) {
    // Quote and backslash are escaped, and an absent invite is written as null rather than left
    // out.
    EXPECT_EQ(json::to_text(AuthRequest{"ada", "p\"w\\", std::nullopt}),
              R"({"username":"ada","password":"p\"w\\","invite":null})");
    // A newline inside a value is written as the escape \n.
    EXPECT_EQ(json::to_text(AuthRequest{"ad\na", "pw", "INV-1"}),
              R"({"username":"ad\na","password":"pw","invite":"INV-1"})");
    EXPECT_EQ(json::to_text(SeenRequest{"0.1.0", ""}), R"({"launcher":"0.1.0","build":""})");
    EXPECT_EQ(json::to_text(EventRequest{"launch"}), R"({"kind":"launch"})");
}

// Page forms write every key, with null for each absent optional.
TEST(WrittenJson, PageFormsHoldEveryKey) {
    auto status = json::from_text<Status>("{}");
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(
        json::to_text(*status),
        R"({"online":true,"maintenance":false,"message":"","private":false,"server_online":false,"server_players":0})");
    EXPECT_EQ(json::to_text(NewsItem{"1", "T", "", std::nullopt, std::nullopt, 0}),
              R"({"id":"1","title":"T","body":"","image":null,"tag":null,"date":0})");
    EXPECT_EQ(json::to_text(NewsItem{"1", "T", "B", "i.png", "New", 5}),
              R"({"id":"1","title":"T","body":"B","image":"i.png","tag":"New","date":5})");
    // The largest u64 is written exactly as an integer, with no floating-point form.
    EXPECT_EQ(
        json::to_text(ManifestSummary{"1.0", "b1", 7, "", 18446744073709551615u, 0}),
        R"({"version":"1.0","build_id":"b1","created":7,"notes":"","total_size":18446744073709551615,"file_count":0})");
}

}  // namespace
}  // namespace corvanite::backend
