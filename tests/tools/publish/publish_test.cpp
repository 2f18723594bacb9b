// corvanite-publish end to end: publish real files, serve them from the fixture backend and read
// them back with the core library the way the launcher does.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "corvanite/backend/records.hpp"
#include "corvanite/json/json.hpp"
#include "corvanite/patch/chunk.hpp"
#include "corvanite/patch/signature.hpp"
#include "corvanite/fixture/fixture_backend.hpp"
#include "corvanite/test_support/published_build.hpp"
#include "corvanite/test_support/test_files.hpp"
#include "corvanite/publish/publish.hpp"
#include "corvanite/fixture/test_keys.hpp"

namespace corvanite::publish {
namespace {

namespace fs = std::filesystem;

// Chunk size for every publish in these tests; the file sizes below are set relative to it so
// their chunk counts are known.
constexpr std::uint32_t chunk = 64 * 1024;

using test_support::random_bytes;
using test_support::read_file;
using test_support::write_file;

// Builds on the source_, root_ and dir_ paths of PublishedBuildTest; SetUp lays out a source tree
// whose chunk counts and duplicates the tests check.
class PublishTest : public test_support::PublishedBuildTest {
protected:
    void SetUp() override {
        // 1.5 chunks, so each of the two identical .pak files splits into a full and a half chunk
        // with the same hashes.
        shared_ = random_bytes(chunk + chunk / 2, 7);
        write_file(source_ / "Game.exe", "MZ the game");
        // A zero-byte file, which must still appear in the manifest, with no chunks.
        write_file(source_ / "empty.dat", "");
        write_file(source_ / "data/one_chunk.bin", random_bytes(chunk, 1));
        // Several chunks, the last one short; half compressible, half not.
        write_file(source_ / "data/several.bin", std::string(chunk * 2, 'z') + random_bytes(chunk / 3, 2));
        write_file(source_ / "shared/a.pak", shared_);
        write_file(source_ / "shared/b.pak", shared_);
    }

    PublishOptions options(std::string version) const {
        PublishOptions o = PublishedBuildTest::options(std::move(version));
        // The notes hold a quote and a line break, which must come back unchanged through signing
        // and serving.
        o.notes = "Notes with \"quotes\"\nand a line break";
        o.args = {"-windowed", "--lang=en"};
        o.chunk_size = chunk;
        o.threads = 3;
        return o;
    }

    std::string shared_;
};

// Serializes a summary as an object with these keys in this order; the tests compare history
// bodies with it byte for byte.
std::string summary_text(const ManifestSummary& s) {
    json::Writer w;
    w.begin_object().key("version").string(s.version).key("build_id").string(s.build_id);
    w.key("created").number(s.created).key("notes").string(s.notes).key("total_size").number(s.total_size);
    w.key("file_count").number(s.file_count).end_object();
    return w.take();
}

// Publishes, serves the build root, and checks the signed manifest, every file's hash and chunk
// list, and every blob against the source bytes.
TEST_F(PublishTest, ServedBuildVerifiesAndEveryBlobDecodesToItsChunk) {
    auto published = publish_build(options("1.0.0"));
    ASSERT_TRUE(published) << published.error().chain_text();
    httplib::Client client(serve().url());

    auto reply = client.Get("/api/v1/game/windows/manifest");
    ASSERT_EQ(reply->status, 200);
    auto signed_manifest = json::from_text<SignedManifest>(reply->body);
    ASSERT_TRUE(signed_manifest) << signed_manifest.error().chain_text();
    // The signed text must equal manifest.json byte for byte.
    EXPECT_EQ(signed_manifest->manifest, read_file(root_ / "manifest.json"));
    auto manifest = verify_signed_manifest(*signed_manifest, fixture::dev_manifest_public_key());
    ASSERT_TRUE(manifest) << manifest.error().chain_text();
    EXPECT_EQ(*manifest, published->manifest);

    const Manifest& m = *manifest;
    EXPECT_EQ(m.app, "corvanite");
    EXPECT_EQ(m.platform, "windows");
    EXPECT_EQ(m.version, "1.0.0");
    EXPECT_EQ(m.created, 1700000000u);
    EXPECT_EQ(m.launch, (Launch{"Game.exe", {"-windowed", "--lang=en"}}));
    // Files come in byte order of their paths, which gives each one the fixed index used below and
    // in later tests.
    std::vector<std::string> paths;
    for (const auto& f : m.files) paths.push_back(f.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"Game.exe", "data/one_chunk.bin", "data/several.bin", "empty.dat",
                                               "shared/a.pak", "shared/b.pak"}));

    // empty.dat has no chunks; the .pak files of 1.5 chunks have two; several.bin, two full chunks
    // plus a third of one, has three.
    std::map<std::string, std::size_t> chunk_counts{{"Game.exe", 1},         {"data/one_chunk.bin", 1},
                                                    {"data/several.bin", 3}, {"empty.dat", 0},
                                                    {"shared/a.pak", 2},     {"shared/b.pak", 2}};
    // A set, so a hash that several chunks share counts once; its size is the number of blobs
    // expected.
    std::set<std::string> distinct;
    for (const FileEntry& file : m.files) {
        std::string content = read_file(source_ / file.path);
        EXPECT_EQ(file.size, content.size()) << file.path;
        EXPECT_EQ(file.hash, *hash_file(source_ / file.path)) << file.path;
        EXPECT_EQ(file.chunks.size(), chunk_counts[file.path]) << file.path;
        // Running offset into the source content; each chunk must decode to the next c.size bytes.
        std::uint64_t offset = 0;
        for (const ChunkRef& c : file.chunks) {
            distinct.insert(c.hash);
            auto blob = client.Get("/blobs/" + c.hash);
            ASSERT_EQ(blob->status, 200) << file.path;
            // The blob on the wire is csize bytes; verify_chunk checks it against c and yields the
            // decoded bytes.
            EXPECT_EQ(blob->body.size(), c.csize);
            auto bytes = verify_chunk(as_bytes(blob->body), c);
            ASSERT_TRUE(bytes) << bytes.error().chain_text();
            EXPECT_EQ(as_text(*bytes), std::string_view(content).substr(offset, c.size)) << file.path;
            offset += c.size;
        }
    }
    // Identical chunks are stored once.
    EXPECT_EQ(m.files[4].chunks, m.files[5].chunks);
    // Both the publish count and the blobs folder hold one blob per distinct hash.
    EXPECT_EQ(published->blobs_written, distinct.size());
    EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(root_ / "blobs"), {})), distinct.size());

    auto history = client.Get("/api/v1/game/windows/history");
    EXPECT_EQ(history->body, "[" + summary_text(summarize_manifest(m)) + "]");
    ManifestSummary summary = summarize_manifest(m);
    // 11 bytes of Game.exe + 65536 + 131072 + 21845 + 2 × 98304 = 415072: the shared .pak bytes
    // count once per file although stored once.
    EXPECT_EQ(summary.total_size, 11 + chunk + chunk * 2 + chunk / 3 + 2 * shared_.size());
    EXPECT_EQ(summary.file_count, 6u);
}

// A second publish over the same root must leave unchanged blobs untouched and list the new build
// before the old one.
TEST_F(PublishTest, SecondVersionReusesBlobsAndComesFirstInHistory) {
    auto first = publish_build(options("1.0.0"));
    ASSERT_TRUE(first) << first.error().chain_text();
    // The inode and modification time of one blob are recorded to show later that it was neither
    // rewritten nor replaced.
    struct stat kept {};
    std::string kept_hash = first->manifest.files[1].chunks[0].hash;  // data/one_chunk.bin
    ASSERT_EQ(::stat((root_ / "blobs" / kept_hash).c_str(), &kept), 0);

    // The same two all-z chunks with a new random tail, so only the last chunk of several.bin
    // changes.
    write_file(source_ / "data/several.bin", std::string(chunk * 2, 'z') + random_bytes(chunk / 3, 99));
    write_file(source_ / "new.txt", "added in 1.1");
    auto second = publish_build(options("1.1.0"));
    ASSERT_TRUE(second) << second.error().chain_text();
    EXPECT_EQ(second->blobs_written, 2u);                       // the changed tail chunk and new.txt
    EXPECT_EQ(second->blobs_reused, first->blobs_written - 1);  // all but the old tail chunk
    EXPECT_NE(first->manifest.build_id, second->manifest.build_id);

    struct stat after {};
    ASSERT_EQ(::stat((root_ / "blobs" / kept_hash).c_str(), &after), 0);
    // A rewrite, or a replace by rename, would change the inode or the nanosecond mtime.
    EXPECT_EQ(after.st_ino, kept.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, kept.st_mtim.tv_nsec);

    httplib::Client client(serve().url());
    // Newest build first.
    EXPECT_EQ(client.Get("/api/v1/game/windows/history")->body,
              "[" + summary_text(summarize_manifest(second->manifest)) + "," +
                  summary_text(summarize_manifest(first->manifest)) + "]");
    auto served = json::from_text<SignedManifest>(client.Get("/api/v1/game/windows/manifest")->body);
    ASSERT_TRUE(served);
    auto manifest = verify_signed_manifest(*served, fixture::dev_manifest_public_key());
    ASSERT_TRUE(manifest) << manifest.error().chain_text();
    EXPECT_EQ(manifest->version, "1.1.0");
}

// Each case changes a fresh copy of the source or the options; publish must fail with a message
// starting with the given text and write no signed manifest.
TEST_F(PublishTest, RefusesUnsafeInput) {
    struct Case {
        std::string name;
        std::function<void(PublishOptions&, const fs::path& source)> set_up;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"chunk size above 4 MiB", [](PublishOptions& o, const fs::path&) { o.chunk_size = max_chunk_size + 1; },
         "chunk size 4194305 is above the limit of 4 MiB (4194304 bytes)"},
        {"chunk size 0", [](PublishOptions& o, const fs::path&) { o.chunk_size = 0; },
         "chunk size must be at least 1 byte"},
        {"state folder", [](PublishOptions&, const fs::path& s) { write_file(s / ".Corvanite/x", "x"); },
         "manifest path uses the launcher state folder: .Corvanite/x"},
        {"backslash", [](PublishOptions&, const fs::path& s) { write_file(s / "a\\b", "x"); },
         "unsafe path in manifest: a\\b"},
        {"colon", [](PublishOptions&, const fs::path& s) { write_file(s / "data/file:stream", "x"); },
         "unsafe path in manifest: data/file:stream"},
        {"unsafe exe", [](PublishOptions& o, const fs::path&) { o.exe = "../Game.exe"; },
         "unsafe path in manifest: ../Game.exe"},
        {"symbolic link", [](PublishOptions&, const fs::path& s) { fs::create_symlink("Game.exe", s / "link.exe"); },
         "only regular files and folders can be published: "},
        {"not UTF-8", [](PublishOptions&, const fs::path& s) { write_file(s / "bad\xff.txt", "x"); },
         "file name is not valid UTF-8: "},
        {"root inside source", [](PublishOptions& o, const fs::path& s) { o.build_root = s / "out"; },
         "the build root must not be inside the folder to publish: "},
        {"no such key", [](PublishOptions& o, const fs::path& s) { o.private_key = s / "missing.pem"; }, "read key "},
        {"not a folder", [](PublishOptions& o, const fs::path& s) { o.source = s / "Game.exe"; }, "not a folder: "},
    };
    for (const Case& c : cases) {
        // The case's index in the vector names its own source copy and build root, so cases do not
        // see each other's changes.
        fs::path source = dir_ / ("case-" + std::to_string(&c - cases.data()));
        fs::copy(source_, source, fs::copy_options::recursive);
        PublishOptions o = options("1.0.0");
        o.source = source;
        o.build_root = dir_ / ("root-" + std::to_string(&c - cases.data()));
        c.set_up(o, source);
        auto published = publish_build(o);
        if (published) {
            ADD_FAILURE() << c.name << " was published";
            continue;
        }
        // rfind at position 0 is a prefix test; messages ending in ": " are followed by a path
        // that differs per case.
        EXPECT_EQ(published.error().text().rfind(c.message, 0), 0u) << c.name << ": " << published.error().text();
        EXPECT_FALSE(fs::exists(o.build_root / "manifest.signed.json")) << c.name;
    }
}

// A second thread keeps moving the file's modification time while it is read; publish must notice
// and name the file.
TEST_F(PublishTest, RefusesAFileThatChangesWhileItIsRead) {
    fs::path big = source_ / "data/growing.bin";
    write_file(big, random_bytes(16 * 1024 * 1024, 3));
    std::atomic<bool> done{false};
    std::thread toucher([&] {
        for (long ns = 0; !done; ++ns) {
            // UTIME_OMIT leaves the access time alone; the nanoseconds change on every pass and
            // stay within 0 to 999999999.
            struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, ns % 1000000000}};
            ::utimensat(AT_FDCWD, big.c_str(), times, 0);
        }
    });
    auto published = publish_build(options("1.0.0"));
    // The toucher is stopped and joined before any assertion, since a failed ASSERT returns early
    // and destroying a joinable std::thread terminates the process.
    done = true;
    toucher.join();
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().text(), "file changed while it was read: " + big.string());
}

// Publishes into roots prepared with a given history.json: a readable list is kept after the new
// entry, and anything else refuses the publish and leaves the root as it was.
TEST_F(PublishTest, TheHistoryIsExtendedOnlyWhenItReadsAsABuildHistory) {
    // Two entries, the first as an object and the second as a positional array, across two lines.
    const std::string older =
        R"([ {"version":"0.9.0","build_id":"b9","created":9,"notes":"nine","total_size":9,"file_count":1},)"
        "\n  "
        R"(["0.8.0","b8",8,"eight",8,2] ])";
    const std::vector<ManifestSummary> older_entries = {{"0.9.0", "b9", 9, "nine", 9, 1},
                                                        {"0.8.0", "b8", 8, "eight", 8, 2}};
    struct Case {
        std::string name;
        std::optional<std::string> history;  // none: no history.json yet
        std::vector<ManifestSummary> kept;   // the entries after the new one
        std::string refusal;                 // empty: the publish succeeds
    };
    const std::vector<Case> cases = {
        {"no history yet", std::nullopt, {}, ""},
        {"an empty list with blanks", "[ ]", {}, ""},
        {"an empty list over lines", "\n[\n]\n", {}, ""},
        {"two entries, object and positional", older, older_entries, ""},
        {"a trailing comma",
         R"([{"version":"0.9.0","build_id":"b9","created":9,"total_size":9,"file_count":1}, ])",
         {},
         "the build history {} is not valid"},
        {"an empty file", "", {}, "the build history {} is not valid"},
        {"an object", "{}", {}, "the build history {} is not valid"},
        {"an entry that is no build", "[1]", {}, "the build history {} is not valid"},
        {"text after the list", "[] []", {}, "the build history {} is not valid"},
        {"a folder in its place", std::nullopt, {}, "could not read the build history {}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = dir_ / ("root-" + std::to_string(&c - cases.data()));
        const fs::path history = root / "history.json";
        if (c.history) write_file(history, *c.history);
        // No history text is written for this case; a directory named history.json is made
        // instead, so reading it fails.
        if (c.name == "a folder in its place") fs::create_directories(history);
        PublishOptions o = options("1.0.0");
        o.build_root = root;
        auto published = publish_build(o);
        if (c.refusal.empty()) {
            ASSERT_TRUE(published) << published.error().chain_text();
            auto entries = json::from_text<std::vector<ManifestSummary>>(read_file(history));
            ASSERT_TRUE(entries) << entries.error().chain_text() << "\n" << read_file(history);
            // The new build's summary comes first, then the entries that were already there.
            std::vector<ManifestSummary> expected{summarize_manifest(published->manifest)};
            expected.insert(expected.end(), c.kept.begin(), c.kept.end());
            EXPECT_EQ(*entries, expected);
            continue;
        }
        ASSERT_FALSE(published) << "published";
        std::string refusal = c.refusal;
        // {} in the expected refusal stands for the history path.
        refusal.replace(refusal.find("{}"), 2, history.string());
        EXPECT_EQ(published.error().text(), refusal) << published.error().chain_text();
        EXPECT_FALSE(fs::exists(root / "manifest.json"));
        EXPECT_FALSE(fs::exists(root / "manifest.signed.json"));
        EXPECT_FALSE(fs::exists(root / "blobs")) << "no blob is written for a refused build";
        if (c.history) {
            EXPECT_EQ(read_file(history), *c.history) << "the history is left as it was";
        }
    }
}

// Runs a command line through the shell with each argument in single quotes and all output
// discarded; the result is the wait status from std::system, 0 on success.
int run(const std::vector<std::string>& args) {
    std::string command;
    for (const auto& a : args) command += "'" + a + "' ";
    return std::system((command + ">/dev/null 2>&1").c_str());
}

// Uses the built corvanite-publish program to make a key pair, then publishes with it and checks
// that the result verifies only with the new public key.
TEST_F(PublishTest, CommandLineMakesAKeyAndPublishesWithIt) {
    std::string tool = std::string(CORVANITE_BUILD_DIR) + "/tools/corvanite-publish";
    fs::path key = dir_ / "key.pem", pub = dir_ / "key.pub";
    ASSERT_EQ(run({tool, "keygen", "--private", key.string(), "--public", pub.string()}), 0);
    // The private key must be readable and writable by its owner only.
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    std::string pub_hex = read_file(pub);
    // The public key file holds 65 characters; the last is dropped, leaving the 64 hex characters
    // given to the verifier.
    ASSERT_EQ(pub_hex.size(), 65u);
    pub_hex.pop_back();

    ASSERT_EQ(run({tool, "--source", source_.string(), "--root", root_.string(), "--version", "2.0", "--exe",
                   "Game.exe", "--arg", "-x", "--key", key.string(), "--chunk-size", "64K", "--notes", "cli"}),
              0);
    auto signed_manifest = json::from_text<SignedManifest>(read_file(root_ / "manifest.signed.json"));
    ASSERT_TRUE(signed_manifest);
    auto manifest = verify_signed_manifest(*signed_manifest, pub_hex);
    ASSERT_TRUE(manifest) << manifest.error().chain_text();
    EXPECT_EQ(manifest->notes, "cli");
    EXPECT_EQ(manifest->launch.args, std::vector<std::string>{"-x"});
    // 64K equals chunk, so several.bin at index 2 again splits into two full chunks and a short
    // one.
    EXPECT_EQ(manifest->files[2].chunks.size(), 3u);  // data/several.bin in 64 KiB chunks
    // The development key does not verify a build signed with the new one.
    EXPECT_FALSE(verify_signed_manifest(*signed_manifest, fixture::dev_manifest_public_key()));

    // 5M exceeds the 4 MiB chunk limit whether M means 10^6 or 2^20, so the tool must exit
    // non-zero.
    EXPECT_NE(run({tool, "--source", source_.string(), "--root", root_.string(), "--version", "2.0", "--exe",
                   "Game.exe", "--key", key.string(), "--chunk-size", "5M"}),
              0);
}

}  // namespace
}  // namespace corvanite::publish
