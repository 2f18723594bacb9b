// The patch engine downloading through the backend client: publish a real build, serve it from
// the fixture backend, fetch and verify its manifest, plan, apply, and check every file.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "corvanite/backend/api.hpp"
#include "corvanite/patch/apply.hpp"
#include "corvanite/patch/chunk.hpp"
#include "corvanite/patch/install_state.hpp"
#include "corvanite/fixture/fixture_backend.hpp"
#include "corvanite/test_support/published_build.hpp"
#include "corvanite/test_support/test_files.hpp"
#include "corvanite/publish/publish.hpp"
#include "corvanite/fixture/test_keys.hpp"

namespace corvanite::backend {
namespace {

namespace fs = std::filesystem;
using fixture::Fault;
using test_support::random_bytes;
using test_support::read_file;
using test_support::write_file;

class BackendPatch : public test_support::PublishedBuildTest {
protected:
    // SetUp builds the source tree that each test publishes with publish(). The shared content is
    // written under two paths, and the 'z' text repeats a single chunk three times, so the same
    // chunk is referenced more than once. The other files cover an empty file, a tail shorter than
    // a chunk, and thirty small files.
    void SetUp() override {
        const std::string shared = random_bytes(chunk_size * 2 + 100, 9);
        write_file(source_ / "Game.exe", "MZ the game");
        write_file(source_ / "empty.dat", "");
        // Twenty full chunks plus a 17-byte tail, so the last chunk is short.
        write_file(source_ / "data/big.bin", random_bytes(chunk_size * 20 + 17, 1));
        write_file(source_ / "data/text.txt", std::string(chunk_size * 3, 'z'));
        write_file(source_ / "shared/a.pak", shared);
        write_file(source_ / "shared/b.pak", shared);
        for (int i = 0; i < 30; ++i)
            write_file(source_ / "many" / (std::to_string(i) + ".bin"), random_bytes(3000, 100 + i));
    }
    // The client first: the backend's stop waits for connections the client still holds.
    void TearDown() override {
        // Resetting client_ first releases its connections, so the backend's stop in the base
        // TearDown does not wait on them.
        client_.reset();
        PublishedBuildTest::TearDown();
    }

    // Serves the build root from a private backend (every blob needs the session) and signs in.
    void serve_privately() {
        serve().set_private(true);
        backend_->add_account({"ada", "secret"});
        auto client = new_backend_client(backend_->url(), fixture::dev_manifest_public_key());
        ASSERT_TRUE(client.ok());
        client_ = std::move(client).value();
        // An ASSERT inside this void helper returns only from the helper, so a failed sign-in also
        // shows up later, when served_manifest or install fail.
        ASSERT_TRUE(request_login(*client_, "ada", "secret").ok());
    }

    // The build the backend serves now, fetched and verified through the client.
    Manifest served_manifest() {
        auto fetched = fetch_manifest(*client_, "windows");
        EXPECT_TRUE(fetched.ok()) << fetched.error().chain_text();
        // fetch_manifest yields a result holding an optional, and an empty optional means no build
        // is served; this helper counts that as a failure too.
        EXPECT_TRUE(fetched.ok() && fetched->has_value());
        // Falls back to an empty Manifest so that callers fail on comparison instead of
        // dereferencing an empty result.
        return fetched.ok() && fetched->has_value() ? **fetched : Manifest{};
    }

    Result<void> install(const Manifest& manifest) {
        const CancelFlag cancel{false};
        // The plan is made against what install_ already holds, so a second install plans only
        // what differs. The cancel flag is never raised here.
        CV_TRY_ASSIGN(PatchPlan plan, plan_patch(install_, manifest, false, cancel, [](const Progress&) {}));
        return apply_patch(runtime_, client_, install_, manifest, std::move(plan), cancel, [](const Progress&) {});
    }

    void expect_installed(const Manifest& manifest) {
        for (const FileEntry& entry : manifest.files) {
            SCOPED_TRACE(entry.path);
            EXPECT_TRUE(file_matches_hash(install_ / entry.path, entry.hash));
            EXPECT_EQ(read_file(install_ / entry.path), read_file(source_ / entry.path));
        }
        // The installed record must equal the manifest as a whole, not just the files on disk.
        EXPECT_EQ(read_installed(install_), manifest);
    }

    Runtime runtime_;
    std::shared_ptr<BackendClient> client_;
};

TEST_F(BackendPatch, PublishedBuildInstallsThroughTheClient) {
    auto published = publish("1.0.0");
    serve_privately();
    const Manifest manifest = served_manifest();
    EXPECT_EQ(manifest, published.manifest);
    auto history = fetch_history(*client_, "windows");
    ASSERT_TRUE(history.ok()) << history.error().chain_text();
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ(history->front(), summarize_manifest(manifest));

    auto applied = install(manifest);
    ASSERT_TRUE(applied.ok()) << applied.error().chain_text();
    expect_installed(manifest);

    auto blobs = backend_->requests_to("/blobs/*");
    std::set<std::string> distinct;
    std::set<int> connections;
    for (const auto& request : blobs) {
        distinct.insert(request.path);
        connections.insert(request.remote_port);
        EXPECT_EQ(request.status, 200);
        EXPECT_TRUE(request.header("Authorization").has_value());
    }
    // Equal counts mean no blob path was requested twice, even though a.pak and b.pak share
    // content and text.txt repeats one chunk.
    EXPECT_EQ(distinct.size(), blobs.size()) << "every chunk is fetched once";
    // Each distinct remote port is one connection, so this bounds how many connections the engine
    // opened.
    EXPECT_LE(connections.size(), max_downloads_in_flight);
}

TEST_F(BackendPatch, UpdateFetchesOnlyTheChangedChunks) {
    publish("1.0.0");
    serve_privately();
    ASSERT_TRUE(install(served_manifest()).ok());

    write_file(source_ / "data/text.txt", std::string(chunk_size * 3, 'y'));
    write_file(source_ / "new.txt", "a new file");
    publish("1.1.0");
    // Clearing the log keeps the 1.0.0 install's fetches out of the update's count.
    backend_->clear_requests();
    const Manifest second = served_manifest();
    EXPECT_EQ(second.version, "1.1.0");
    auto applied = install(second);
    ASSERT_TRUE(applied.ok()) << applied.error().chain_text();
    expect_installed(second);
    // Three 'y' chunks are one blob; the new file another.
    EXPECT_EQ(backend_->requests_to("/blobs/*").size(), 2u);
}

TEST_F(BackendPatch, ExpiredSessionStopsTheRunAsUnauthorized) {
    publish("1.0.0");
    serve_privately();
    const Manifest manifest = served_manifest();
    // Tokens are revoked after the manifest was fetched, so it is the blob downloads that meet the
    // refusal.
    backend_->revoke_all_tokens();
    auto applied = install(manifest);
    ASSERT_FALSE(applied.ok());
    EXPECT_TRUE(applied.error().is_unauthorized()) << applied.error().chain_text();
    // A run stopped this way leaves no installed record behind.
    EXPECT_FALSE(read_installed(install_).has_value());
}

TEST_F(BackendPatch, BlobServerHiccupsAreRetriedByTheEngine) {
    publish("1.0.0");
    serve_privately();
    const Manifest manifest = served_manifest();
    // Three 503 replies and then six corrupt bodies hit the blob requests; the install must still
    // succeed, so the engine retries both kinds of failure.
    backend_->add_fault(Fault::fixed_status("/blobs/*", 503, R"({"error":"busy"})").times(3));
    backend_->add_fault(Fault::corrupt_body("/blobs/*").times(6));
    auto applied = install(manifest);
    ASSERT_TRUE(applied.ok()) << applied.error().chain_text();
    expect_installed(manifest);
}

}  // namespace
}  // namespace corvanite::backend
