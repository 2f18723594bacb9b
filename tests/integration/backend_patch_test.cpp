// The patch engine downloading through the backend client: publish a real build, serve it from
// the fixture backend, fetch and verify its manifest, plan, apply, and check every file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "corvanite/apply.hpp"
#include "corvanite/backend/api.hpp"
#include "corvanite/chunk.hpp"
#include "corvanite/install_state.hpp"
#include "fixture/fixture_backend.hpp"
#include "publish/publish.hpp"

namespace corvanite::backend {
namespace {

namespace fs = std::filesystem;
using fixture::Fault;
using fixture::FixtureBackend;
using fixture::FixtureOptions;

// 64 KiB chunks; the file sizes below are written as multiples of this so each file covers a known
// number of chunks.
constexpr std::uint32_t chunk_size = 64 * 1024;

// A fixed seed gives the same bytes on every run, and different seeds give different contents and
// so different chunks.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

// Creates the parent folders first, then writes the bytes in binary mode, replacing any earlier
// file.
void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class BackendPatch : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own folder named after the test, removed first so files left by an
        // earlier run cannot change the result.
        dir_ = fs::path(::testing::TempDir()) /
               ("backend-patch-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        source_ = dir_ / "game";
        root_ = dir_ / "root";
        install_ = dir_ / "install";
        // Both pak files get these same bytes, so their chunks have identical content and hashes.
        const std::string shared = random_bytes(chunk_size * 2 + 100, 9);
        write_file(source_ / "Game.exe", "MZ the game");
        write_file(source_ / "empty.dat", "");
        // Twenty full chunks plus 17 bytes, so the last chunk is short.
        write_file(source_ / "data/big.bin", random_bytes(chunk_size * 20 + 17, 1));
        // Three chunks of one repeated byte, so all three chunks have the same content.
        write_file(source_ / "data/text.txt", std::string(chunk_size * 3, 'z'));
        write_file(source_ / "shared/a.pak", shared);
        write_file(source_ / "shared/b.pak", shared);
        // Thirty small files, each smaller than one chunk and each with its own seed.
        for (int i = 0; i < 30; ++i) write_file(source_ / "many" / (std::to_string(i) + ".bin"), random_bytes(3000, 100 + i));
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Publishes the source folder into root_ as a build of the given version, signed with the
    // fixture's development key. The fixed created time keeps the manifest independent of the
    // clock.
    publish::PublishResult publish(std::string version) {
        publish::PublishOptions o;
        o.source = source_;
        o.build_root = root_;
        o.private_key = fixture::dev_manifest_private_key();
        o.version = std::move(version);
        o.exe = "Game.exe";
        o.chunk_size = chunk_size;
        o.created = 1700000000;
        auto published = publish::publish_build(o);
        EXPECT_TRUE(published.ok()) << published.error().chain_text();
        return std::move(published).value();
    }

    // A private backend: every blob needs the session that sign-in gives.
    std::shared_ptr<BackendClient> signed_in_client(FixtureBackend& backend) {
        // A private backend answers blob requests without a session with 401, so a finished
        // install shows the client sent its token.
        backend.set_private(true);
        backend.add_account({"ada", "secret"});
        auto client = new_backend_client(backend.url(), fixture::dev_manifest_public_key());
        EXPECT_TRUE(client.ok());
        EXPECT_TRUE(request_login(**client, "ada", "secret").ok());
        return std::move(client).value();
    }

    // Plans against the install folder as it is now, then applies that plan through the client;
    // progress reports are dropped and the cancel flag stays false.
    Result<void> install(const std::shared_ptr<BackendClient>& client, const Manifest& manifest) {
        const CancelFlag cancel{false};
        CV_TRY_ASSIGN(PatchPlan plan, plan_patch(install_, manifest, false, cancel, [](const Progress&) {}));
        return apply_patch(runtime_, client, install_, manifest, std::move(plan), cancel, [](const Progress&) {});
    }

    // Each file is checked three ways: its hash against the manifest and its bytes against the
    // source folder, and finally the recorded install state against the manifest.
    void expect_installed(const Manifest& manifest) {
        for (const FileEntry& entry : manifest.files) {
            SCOPED_TRACE(entry.path);
            EXPECT_TRUE(file_matches_hash(install_ / entry.path, entry.hash));
            EXPECT_EQ(read_file(install_ / entry.path), read_file(source_ / entry.path));
        }
        EXPECT_EQ(read_installed(install_), manifest);
    }

    fs::path dir_, source_, root_, install_;
    // One runtime per test, shared by every install that test runs.
    Runtime runtime_;
};

TEST_F(BackendPatch, PublishedBuildInstallsThroughTheClient) {
    auto published = publish("1.0.0");
    FixtureBackend backend(FixtureOptions{.build_root = root_});
    auto client = signed_in_client(backend);

    // The result holds an optional, and it must contain a manifest here because a build was
    // published.
    auto fetched = fetch_manifest(*client, "windows");
    ASSERT_TRUE(fetched.ok()) << fetched.error().chain_text();
    ASSERT_TRUE(fetched->has_value());
    const Manifest& manifest = **fetched;
    EXPECT_EQ(manifest, published.manifest);
    auto history = fetch_history(*client, "windows");
    ASSERT_TRUE(history.ok()) << history.error().chain_text();
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ(history->front(), summarize_manifest(manifest));

    auto applied = install(client, manifest);
    ASSERT_TRUE(applied.ok()) << applied.error().chain_text();
    expect_installed(manifest);

    // The set of distinct paths shows no chunk was asked for twice, and the set of client ports
    // counts the connections, which must stay within the download limit.
    auto blobs = backend.requests_to("/blobs/*");
    std::set<std::string> distinct;
    std::set<int> connections;
    for (const auto& request : blobs) {
        distinct.insert(request.path);
        connections.insert(request.remote_port);
        EXPECT_EQ(request.status, 200);
        EXPECT_TRUE(request.header("Authorization").has_value());
    }
    EXPECT_EQ(distinct.size(), blobs.size()) << "every chunk is fetched once";
    EXPECT_LE(connections.size(), max_downloads_in_flight);
}

TEST_F(BackendPatch, UpdateFetchesOnlyTheChangedChunks) {
    publish("1.0.0");
    FixtureBackend backend(FixtureOptions{.build_root = root_});
    auto client = signed_in_client(backend);
    auto first = fetch_manifest(*client, "windows");
    ASSERT_TRUE(first.ok() && first->has_value());
    ASSERT_TRUE(install(client, **first).ok());

    // Changing text.txt to 'y' bytes changes all three of its chunks to one new content, while
    // every other file stays the same.
    write_file(source_ / "data/text.txt", std::string(chunk_size * 3, 'y'));
    write_file(source_ / "new.txt", "a new file");
    publish("1.1.0");
    // Clearing the log leaves only the update's own requests to count.
    backend.clear_requests();
    auto second = fetch_manifest(*client, "windows");
    ASSERT_TRUE(second.ok() && second->has_value());
    EXPECT_EQ((*second)->version, "1.1.0");
    auto applied = install(client, **second);
    ASSERT_TRUE(applied.ok()) << applied.error().chain_text();
    expect_installed(**second);
    // Three 'y' chunks are one blob; the new file another.
    EXPECT_EQ(backend.requests_to("/blobs/*").size(), 2u);
}

TEST_F(BackendPatch, ExpiredSessionStopsTheRunAsUnauthorized) {
    publish("1.0.0");
    FixtureBackend backend(FixtureOptions{.build_root = root_});
    auto client = signed_in_client(backend);
    auto manifest = fetch_manifest(*client, "windows");
    ASSERT_TRUE(manifest.ok() && manifest->has_value());
    // Revoking every token after the manifest fetch makes the blob requests fail with 401 while
    // the plan still needs every file.
    backend.revoke_all_tokens();
    auto applied = install(client, **manifest);
    ASSERT_FALSE(applied.ok());
    EXPECT_TRUE(applied.error().is_unauthorized()) << applied.error().chain_text();
    // A failed run must leave no installed build recorded.
    EXPECT_FALSE(read_installed(install_).has_value());
}

TEST_F(BackendPatch, BlobServerHiccupsAreRetriedByTheEngine) {
    publish("1.0.0");
    FixtureBackend backend(FixtureOptions{.build_root = root_});
    auto client = signed_in_client(backend);
    auto manifest = fetch_manifest(*client, "windows");
    ASSERT_TRUE(manifest.ok() && manifest->has_value());
    // Three 503 replies and six corrupted bodies hit the first matching blob requests; the install
    // must still end with every file correct, so both kinds of failure must be retried.
    backend.add_fault(Fault::fixed_status("/blobs/*", 503, R"({"error":"busy"})").times(3));
    backend.add_fault(Fault::corrupt_body("/blobs/*").times(6));
    auto applied = install(client, **manifest);
    ASSERT_TRUE(applied.ok()) << applied.error().chain_text();
    expect_installed(**manifest);
}

}  // namespace
}  // namespace corvanite::backend
