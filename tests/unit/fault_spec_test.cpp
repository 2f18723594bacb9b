// The text form of the fixture backend's fault switches and its path globs.

#include <gtest/gtest.h>

#include "corvanite/fixture/fault.hpp"

namespace corvanite::fixture {
namespace {

// Each assertion reads one kind from its key; when a key is given without a path, the path comes
// out as "*".
TEST(FaultSpec, ReadsEveryKind) {
    // The body's JSON holds a comma, and the expectation below requires that comma to stay inside
    // the body instead of starting a new key.
    auto status = parse_fault("status=503,path=/blobs/*,first=2,body={\"error\":\"a,b\"}");
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(status->kind, FaultKind::status);
    EXPECT_EQ(status->status, 503);
    EXPECT_EQ(status->path, "/blobs/*");
    EXPECT_EQ(status->first, 2u);
    EXPECT_EQ(status->body, R"({"error":"a,b"})");

    EXPECT_EQ(parse_fault("delay-ms=250")->delay, std::chrono::milliseconds(250));
    EXPECT_EQ(parse_fault("slow-bps=4096")->bytes_per_second, 4096u);
    EXPECT_EQ(parse_fault("truncate=10")->keep_bytes, 10u);
    // A word other than a number leaves the corrupt offset empty; "corrupt=7" sets it.
    EXPECT_EQ(parse_fault("corrupt=mid")->offset, std::nullopt);
    EXPECT_EQ(parse_fault("corrupt=7")->offset, 7u);
    EXPECT_EQ(parse_fault("unauthorized-after=5")->after, 5u);
    EXPECT_EQ(parse_fault("unauthorized-after=5")->path, "*");
    EXPECT_EQ(parse_fault("filler=1073741824")->filler_bytes, 1073741824u);
    // "endless" keeps the filler kind but leaves the byte count empty, while a number sets it.
    EXPECT_EQ(parse_fault("filler=endless")->kind, FaultKind::filler_body);
    EXPECT_EQ(parse_fault("filler=endless")->filler_bytes, std::nullopt);
}

// Refused specs include an empty spec, a path with no kind, a non-numeric status, two kinds in one
// spec, an unknown key, a key with no value, a negative count and an unknown filler word.
TEST(FaultSpec, RefusesMalformedSpecs) {
    for (const char* spec : {"", "path=/x", "status=abc", "status=5,delay-ms=3", "speed=3", "status",
                             "first=-1,status=500", "filler=lots"})
        EXPECT_FALSE(parse_fault(spec)) << spec;
}

TEST(FaultSpec, PathGlobs) {
    struct Case {
        const char* pattern;
        const char* path;
        bool match;
    };
    const Case cases[] = {
        {"*", "/anything/at/all", true},
        {"/blobs/*", "/blobs/abc", true},
        {"/blobs/*", "/blobs", false},
        {"/api/v1/status", "/api/v1/status", true},
        {"/api/v1/status", "/api/v1/statuses", false},
        {"/api/*/manifest", "/api/v1/game/windows/manifest", true},
        {"*manifest", "/api/v1/game/windows/history", false},
        {"", "", true},
    };
    // The streamed pattern and path name the case that failed.
    for (const Case& c : cases) EXPECT_EQ(path_matches(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
}

}  // namespace
}  // namespace corvanite::fixture
