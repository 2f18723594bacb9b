#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "corvanite/patch/chunk.hpp"
#include "corvanite/patch/install_state.hpp"
#include "corvanite/patch/manifest.hpp"
#include "corvanite/patch/plan.hpp"
#include "corvanite/test_support/temp_dir.hpp"
#include "corvanite/test_support/test_files.hpp"

namespace corvanite {
// Readable failure output.
void PrintTo(const Progress& p, std::ostream* os) { *os << phase_name(p.phase) << ' ' << p.done << '/' << p.total; }
void PrintTo(const ChunkSource& s, std::ostream* os) { *os << s.path << '@' << s.offset; }
}  // namespace corvanite

namespace fs = std::filesystem;
using namespace corvanite;

namespace {

std::vector<std::string> paths_of(const std::vector<FileEntry>& files) {
    std::vector<std::string> out;
    for (const FileEntry& f : files) out.push_back(f.path);
    return out;
}

// A file's content cut into chunks of the given sizes (one chunk for all of it when none are given).
FileEntry entry(std::string path, const std::string& content, std::initializer_list<std::size_t> sizes = {}) {
    FileEntry e{std::move(path), content.size(), hash_text(as_bytes(content)), {}};
    std::vector<std::size_t> cuts(sizes);
    if (cuts.empty() && !content.empty()) cuts.push_back(content.size());
    std::size_t at = 0;
    for (std::size_t n : cuts) {
        const std::string piece = content.substr(at, n);
        // Any stored length will do; distinct ones make the byte totals telling.
        e.chunks.push_back(
            ChunkRef{hash_text(as_bytes(piece)), static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n / 2 + 3)});
        at += n;
    }
    return e;
}

Manifest build(std::vector<FileEntry> files, std::string build_id = "b1") {
    Manifest m;
    m.app = "game";
    m.platform = "windows";
    m.version = "1.0";
    m.build_id = std::move(build_id);
    m.created = 1700000000;
    m.launch.exe = files.empty() ? "game.exe" : files.front().path;
    m.files = std::move(files);
    return m;
}

class PlanTest : public testing::Test {
protected:
    // An empty install folder again, for the next case of a table.
    void reset() {
        fs::remove_all(dir);
        fs::create_directory(dir);
        calls.clear();
    }

    void write(const fs::path& relative, const std::string& content) const {
        test_support::write_file(dir / relative, content);
    }

    // The file of each entry, written with the bytes it was made from.
    void write_files(const std::vector<std::pair<std::string, std::string>>& files) const {
        for (const auto& [path, content] : files) write(path, content);
    }

    void record_installed(const Manifest& m) const { record_installed(m, dir); }
    void record_installed(const Manifest& m, const fs::path& install_dir) const {
        Result<std::string> text = serialize_manifest(m);
        ASSERT_TRUE(text.ok());
        test_support::write_file(installed_state_path(install_dir), text.value());
    }

    void stage_chunk(const ChunkRef& chunk, std::size_t length) const {
        test_support::write_file(staged_chunk_path(staging_chunk_dir(dir), chunk), std::string(length, 'z'));
    }

    Result<PatchPlan> plan(const Manifest& m, bool verify) {
        return plan_patch(dir, m, verify, cancel, [this](const Progress& p) { calls.push_back(p); });
    }

    PatchPlan plan_ok(const Manifest& m, bool verify) {
        Result<PatchPlan> p = plan(m, verify);
        if (!p.ok()) {
            ADD_FAILURE() << p.error().chain_text();
            return {};
        }
        return std::move(p).value();
    }

    const test_support::TempDir temp_{"plan-test"};
    const fs::path dir = temp_.path();
    CancelFlag cancel{false};
    std::vector<Progress> calls;
};

const std::string kA = "alpha alpha alpha";        // 17 bytes
const std::string kB = "bravo-bravo-bravo-bravo";  // 23 bytes
const std::string kShared = "shared-part";         // 11 bytes

// --- whole plans -------------------------------------------------------------------------------

TEST_F(PlanTest, EmptyFolderRebuildsEverythingAndDownloadsEachChunkOnce) {
    const FileEntry a = entry("bin/a.bin", kA + kShared, {17, 11});
    const FileEntry b = entry("b.bin", kB + kShared, {23, 11});
    const FileEntry empty = entry("empty.txt", "");
    const Manifest m = build({a, b, empty});

    for (const fs::path& folder : {dir, dir / "not-yet-created"}) {
        calls.clear();
        Result<PatchPlan> result =
            plan_patch(folder, m, false, cancel, [this](const Progress& p) { calls.push_back(p); });
        ASSERT_TRUE(result.ok()) << result.error().chain_text();
        const PatchPlan& p = result.value();
        EXPECT_EQ(p.files, m.files);
        // The shared chunk once, at its first occurrence; its stored size counted once.
        EXPECT_EQ(p.downloads, (std::vector<ChunkRef>{a.chunks[0], a.chunks[1], b.chunks[0]}));
        EXPECT_EQ(p.download_bytes, a.chunks[0].csize + a.chunks[1].csize + b.chunks[0].csize);
        EXPECT_EQ(p.rebuild_bytes, a.size + b.size);
        EXPECT_TRUE(p.stale.empty());
        EXPECT_TRUE(p.local_chunks.empty());
        EXPECT_TRUE(calls.empty());
    }
}

TEST_F(PlanTest, SameBuildIntactWithoutVerifyTrustsTheRecord) {
    const FileEntry a = entry("bin/a.bin", kA + kShared, {17, 11});
    const FileEntry b = entry("b.bin", kB + kShared, {23, 11});
    const FileEntry empty = entry("empty.txt", "");
    const Manifest m = build({a, b, empty});
    // b.bin altered at the same size: only hashing could tell, and nothing is hashed.
    write_files({{a.path, kA + kShared}, {b.path, std::string(b.size, 'x')}, {empty.path, ""}});
    record_installed(m);

    const PatchPlan p = plan_ok(m, false);
    EXPECT_TRUE(p.files.empty());
    EXPECT_TRUE(p.downloads.empty());
    EXPECT_TRUE(p.stale.empty());
    EXPECT_EQ(p.download_bytes, 0u);
    EXPECT_EQ(p.rebuild_bytes, 0u);
    EXPECT_TRUE(calls.empty());
    const LocalChunks expected = {
        {a.chunks[0].hash, ChunkSource{dir / a.path, 0}},
        {a.chunks[1].hash, ChunkSource{dir / a.path, 17}},
        {b.chunks[0].hash, ChunkSource{dir / b.path, 0}},
    };
    EXPECT_EQ(p.local_chunks, expected);
}

TEST_F(PlanTest, SameBuildWithVerifyHashesEveryFittingFile) {
    const FileEntry a = entry("a.bin", kA);
    const FileEntry b = entry("b.bin", kB);
    const FileEntry missing = entry("missing.bin", "never written");
    const FileEntry c = entry("c.bin", kShared);
    const Manifest m = build({a, b, missing, c});
    write_files({{a.path, kA}, {b.path, std::string(b.size, 'x')}, {c.path, kShared}});
    record_installed(m);

    const PatchPlan p = plan_ok(m, true);
    EXPECT_EQ(paths_of(p.files), (std::vector<std::string>{"b.bin", "missing.bin"}));
    EXPECT_EQ(p.rebuild_bytes, b.size + missing.size);
    const std::uint64_t total = a.size + b.size + c.size;
    // One call per hashed file, the altered one included; the missing file is never read.
    EXPECT_EQ(calls, (std::vector<Progress>{{Phase::verifying, a.size, total},
                                            {Phase::verifying, a.size + b.size, total},
                                            {Phase::verifying, total, total}}));
    // The altered file still has its recorded size, so the installed build offers it as a source of
    // its own chunk (checked when read); only the missing file's chunk is downloaded.
    const LocalChunks expected = {
        {a.chunks[0].hash, ChunkSource{dir / a.path, 0}},
        {c.chunks[0].hash, ChunkSource{dir / c.path, 0}},
        {b.chunks[0].hash, ChunkSource{dir / b.path, 0}},
    };
    EXPECT_EQ(p.local_chunks, expected);
    EXPECT_EQ(p.downloads, std::vector<ChunkRef>{missing.chunks[0]});
    EXPECT_EQ(p.download_bytes, missing.chunks[0].csize);
}

// Files are hashed several at once, but the reports come from the calling thread in manifest order,
// and a cancel asked for during one report is met at the next file.
TEST_F(PlanTest, VerifyReportsInManifestOrderAndStopsAtTheNextFile) {
    std::vector<FileEntry> files;
    for (int i = 0; i < 40; ++i) {
        const std::string content =
            "file number " + std::to_string(i) + std::string(static_cast<std::size_t>(i) * 97, 'x');
        files.push_back(entry("dir" + std::to_string(i % 3) + "/f" + std::to_string(i), content));
        write(files.back().path, i % 7 == 3 ? std::string(content.size(), '!') : content);
    }
    const Manifest m = build(files);
    record_installed(m);
    std::uint64_t total = 0;
    for (const FileEntry& f : files) total += f.size;

    const auto caller = std::this_thread::get_id();
    std::vector<std::thread::id> threads;
    std::vector<Progress> reports;
    const ProgressFn record = [&](const Progress& p) {
        reports.push_back(p);
        threads.push_back(std::this_thread::get_id());
    };
    Result<PatchPlan> p = plan_patch(dir, m, true, cancel, record);
    ASSERT_TRUE(p.ok()) << p.error().chain_text();
    std::vector<Progress> expected;
    std::uint64_t done = 0;
    for (const FileEntry& f : files) expected.push_back({Phase::verifying, done += f.size, total});
    EXPECT_EQ(reports, expected);
    EXPECT_EQ(threads, std::vector<std::thread::id>(files.size(), caller));
    std::vector<std::string> altered;
    for (int i = 3; i < 40; i += 7) altered.push_back(files[static_cast<std::size_t>(i)].path);
    EXPECT_EQ(paths_of(p->files), altered);

    reports.clear();
    const ProgressFn cancel_at_tenth = [&](const Progress& report) {
        reports.push_back(report);
        if (reports.size() == 10) cancel = true;
    };
    Result<PatchPlan> cancelled = plan_patch(dir, m, true, cancel, cancel_at_tenth);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_TRUE(cancelled.error().is_cancelled());
    EXPECT_EQ(reports, std::vector<Progress>(expected.begin(), expected.begin() + 10));
}

TEST_F(PlanTest, AFileEditedInPlaceStillLendsTheChunksItKeeps) {
    // Installed: x.bin = head + old tail. New build: x.bin = head + new tail, same size.
    const std::string head(40, 'h');
    const FileEntry old_x = entry("x.bin", head + std::string(20, 'o'), {40, 20});
    const FileEntry new_x = entry("x.bin", head + std::string(20, 'n'), {40, 20});
    write_files({{old_x.path, head + std::string(20, 'o')}});
    record_installed(build({old_x}, "old"));

    const PatchPlan p = plan_ok(build({new_x}, "new"), false);
    // Hashed (the record differs), no match, yet still the installed file: its head is local.
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(paths_of(p.files), std::vector<std::string>{"x.bin"});
    EXPECT_EQ(p.local_chunks.at(new_x.chunks[0].hash), (ChunkSource{dir / "x.bin", 0}));
    EXPECT_EQ(p.downloads, std::vector<ChunkRef>{new_x.chunks[1]});
}

TEST_F(PlanTest, VerdictsOfSingleFiles) {
    struct Case {
        const char* name;
        bool record;                // installed.json lists the path
        std::string recorded_hash;  // empty: the new entry's own hash
        std::string on_disk;
        bool rebuilt;
        std::size_t hashed_calls;
    };
    const std::string content = "file content";
    const Case cases[] = {
        {"unrecorded, right size and content: hashed and kept", false, "", content, false, 1},
        {"unrecorded, right size, other content: hashed and rebuilt", false, "", "FILE CONTENT", true, 1},
        {"recorded with another hash: hashed and kept", true, std::string(64, '0'), content, false, 1},
        {"recorded, now of another length: rebuilt unhashed", true, "", content + "!", true, 0},
        {"recorded, empty on disk: rebuilt unhashed", true, "", "", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        const FileEntry e = entry("data/file.dat", content);
        FileEntry recorded = e;
        if (!c.recorded_hash.empty()) recorded.hash = c.recorded_hash;
        if (c.record) record_installed(build({recorded}, "old"));
        write(e.path, c.on_disk);

        const PatchPlan p = plan_ok(build({e}), false);
        EXPECT_EQ(p.files.size(), c.rebuilt ? 1u : 0u);
        EXPECT_EQ(calls.size(), c.hashed_calls);
        EXPECT_EQ(p.local_chunks.contains(e.chunks[0].hash), !c.rebuilt);
        EXPECT_TRUE(p.stale.empty());
    }
}

TEST_F(PlanTest, FoldersAndLinksToThemDoNotFit) {
    const FileEntry folder = entry("folder", kA);
    const FileEntry link_to_folder = entry("link-to-folder", kA);
    const FileEntry dangling = entry("dangling", kA);
    const Manifest m = build({folder, link_to_folder, dangling});
    fs::create_directories(dir / "folder");
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "link-to-folder");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    record_installed(m);

    const PatchPlan p = plan_ok(m, true);
    EXPECT_EQ(p.files, m.files);
    EXPECT_TRUE(calls.empty());
}

TEST_F(PlanTest, LinkToRegularFileIsExaminedLikeTheFile) {
    const FileEntry linked = entry("linked.bin", kB);
    const FileEntry wrong_size = entry("short-link.bin", kA);
    const Manifest m = build({linked, wrong_size});
    write("real/target.bin", kB);
    write("real/short.bin", "short");
    fs::create_symlink(dir / "real/target.bin", dir / "linked.bin");
    fs::create_symlink(dir / "real/short.bin", dir / "short-link.bin");

    // Unrecorded: the linked file is hashed through the link and kept.
    const PatchPlan p = plan_ok(m, false);
    EXPECT_EQ(paths_of(p.files), std::vector<std::string>{"short-link.bin"});
    EXPECT_EQ(calls, (std::vector<Progress>{{Phase::verifying, linked.size, linked.size}}));
    EXPECT_EQ(p.local_chunks.at(linked.chunks[0].hash), (ChunkSource{dir / "linked.bin", 0}));

    // Recorded with the same hash: trusted without hashing.
    calls.clear();
    record_installed(m);
    const PatchPlan trusted = plan_ok(m, false);
    EXPECT_EQ(paths_of(trusted.files), std::vector<std::string>{"short-link.bin"});
    EXPECT_TRUE(calls.empty());
}

// --- local chunk sources and downloads ---------------------------------------------------------

TEST_F(PlanTest, ChunksOfIntactFilesAreReadLocally) {
    // New build: big.bin stays (current); fresh.bin is new and shares its middle chunk.
    const FileEntry big = entry("big.bin", kA + kB + kShared, {17, 23, 11});
    const FileEntry fresh = entry("fresh.bin", "NEW!" + kB, {4, 23});
    // Installed build only: old.pak, intact in size, holds the chunk that patch.bin needs.
    const std::string old_content = "header" + kShared + "tail";
    const FileEntry old_pak = entry("Data/Old.pak", old_content, {6, 11, 4});
    const FileEntry patch = entry("patch.bin", kShared + "tail", {11, 4});
    // Installed but of a wrong size on disk: never a source.
    const FileEntry shrunk = entry("shrunk.bin", "XYZXYZ" + kA, {6, 17});
    write_files({{big.path, kA + kB + kShared}, {old_pak.path, old_content}, {shrunk.path, "XYZ"}});
    record_installed(build({old_pak, big, shrunk}, "old"));

    const PatchPlan p = plan_ok(build({big, fresh, patch}), false);
    EXPECT_EQ(paths_of(p.files), (std::vector<std::string>{"fresh.bin", "patch.bin"}));
    EXPECT_EQ(p.downloads, std::vector<ChunkRef>{fresh.chunks[0]});
    EXPECT_EQ(p.download_bytes, fresh.chunks[0].csize);
    // kShared is in both big.bin and old.pak: the new build's unchanged file was registered first.
    const LocalChunks expected = {
        {big.chunks[0].hash, ChunkSource{dir / "big.bin", 0}},
        {big.chunks[1].hash, ChunkSource{dir / "big.bin", 17}},
        {big.chunks[2].hash, ChunkSource{dir / "big.bin", 40}},
        {old_pak.chunks[0].hash, ChunkSource{dir / "Data/Old.pak", 0}},
        {old_pak.chunks[2].hash, ChunkSource{dir / "Data/Old.pak", 17}},
    };
    EXPECT_EQ(p.local_chunks, expected);
    EXPECT_EQ(p.stale, (std::vector<std::string>{"Data/Old.pak", "shrunk.bin"}));
}

TEST_F(PlanTest, StagedChunkCountsOnlyWithTheRightLength) {
    const FileEntry e = entry("a.bin", kA + kB + kShared, {17, 23, 11});
    stage_chunk(e.chunks[0], 17);
    stage_chunk(e.chunks[1], 22);
    fs::create_directories(staged_chunk_path(staging_chunk_dir(dir), e.chunks[2]));  // a folder, not a chunk

    const PatchPlan p = plan_ok(build({e}), false);
    EXPECT_EQ(p.downloads, (std::vector<ChunkRef>{e.chunks[1], e.chunks[2]}));
    EXPECT_EQ(p.download_bytes, e.chunks[1].csize + e.chunks[2].csize);
    EXPECT_EQ(p.files.size(), 1u);
}

// --- paths and letter case ---------------------------------------------------------------------

TEST_F(PlanTest, PathsMatchTheInstalledBuildWithoutRegardToCase) {
    struct Case {
        const char* installed;
        const char* wanted;
    };
    const Case cases[] = {
        {"DATA/A.TXT", "data/a.txt"},
        {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C2"},  // final sigma
        {"Gr\u00DC\u00DFe/\u00C4.bin", "gr\u00FC\u00DFe/\u00E4.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        reset();
        FileEntry recorded = entry(c.installed, kA);
        const FileEntry wanted = entry(c.wanted, kA);
        record_installed(build({recorded}, "old"));
        write(wanted.path, kA);

        const PatchPlan p = plan_ok(build({wanted}), false);
        EXPECT_TRUE(p.stale.empty());
        EXPECT_TRUE(p.files.empty());
        EXPECT_TRUE(calls.empty()) << "the installed entry was not found, so the file was hashed";
    }
}

TEST_F(PlanTest, DroppedFilesBecomeStaleAsTheInstalledBuildSpellsThem) {
    const FileEntry keep = entry("Keep.bin", kA);
    const FileEntry old_pak = entry("Data/Old.pak", kB);
    const FileEntry gone = entry("gone/\u00C4.txt", kShared);
    record_installed(build({gone, keep, old_pak}, "old"));

    const PatchPlan p = plan_ok(build({entry("keep.bin", kA)}), false);
    EXPECT_EQ(p.stale, (std::vector<std::string>{"gone/\u00C4.txt", "Data/Old.pak"}));
}

// --- cancel and refusal ------------------------------------------------------------------------

TEST_F(PlanTest, CancelSetBeforeTheCall) {
    const FileEntry a = entry("a.bin", kA);
    write_files({{a.path, kA}});
    record_installed(build({a}));
    cancel = true;

    Result<PatchPlan> with_files = plan(build({a}), true);
    ASSERT_FALSE(with_files.ok());
    EXPECT_TRUE(with_files.error().is_cancelled());
    EXPECT_TRUE(calls.empty());

    // With no files there is no check point: the flag is never read.
    const PatchPlan empty = plan_ok(build({}), true);
    EXPECT_TRUE(empty.files.empty());
    EXPECT_EQ(empty.stale, std::vector<std::string>{"a.bin"});
}

TEST_F(PlanTest, InvalidManifestIsRefusedUnchanged) {
    FileEntry bad = entry("data/x.bin", kA);
    for (char& ch : bad.chunks[0].hash) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    write_files({{bad.path, kA}});
    record_installed(build({entry("data/x.bin", kA)}));

    Result<PatchPlan> p = plan(build({bad}), true);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().chain_text(), "manifest entry data/x.bin has a malformed chunk hash");
    EXPECT_TRUE(calls.empty());
}

// --- local chunks and the installed record ------------------------------------------------------

TEST_F(PlanTest, LocalChunksFirstRegistrationWinsAndOffsetsRunOn) {
    const FileEntry first = entry("first.bin", kA + kB, {17, 23});
    const FileEntry second = entry("second.bin", kShared + kB + kA, {11, 23, 17});
    const FileEntry needs_outside = entry("new.bin", "outside");
    // The record also lists a file beside the install folder, there with its size: only the path
    // rule keeps its chunk from being taken.
    const fs::path game = dir / "game";
    write_files({{"game/first.bin", kA + kB}, {"game/second.bin", kShared + kB + kA}, {"outside.bin", "outside"}});
    record_installed(build({first, second, entry("../outside.bin", "outside")}), game);

    Result<PatchPlan> p = plan_patch(game, build({first, second, needs_outside}), false, cancel, {});
    ASSERT_TRUE(p.ok()) << p.error().chain_text();
    const LocalChunks expected = {
        {first.chunks[0].hash, ChunkSource{game / "first.bin", 0}},
        {first.chunks[1].hash, ChunkSource{game / "first.bin", 17}},
        {second.chunks[0].hash, ChunkSource{game / "second.bin", 0}},
    };
    EXPECT_EQ(p->local_chunks, expected);
    EXPECT_EQ(p->downloads, needs_outside.chunks);
}

// A file of the new build is trusted unhashed only when the record's entry for its path (by lower
// case) has its hash: files on disk of the right size but other bytes show which entry was used.
TEST_F(PlanTest, RecordsLaterDuplicateWinsAndStaleKeepsEveryListing) {
    EXPECT_TRUE(plan_ok(build({entry("a", "x")}), false).stale.empty()) << "no record";

    const Manifest installed = build({entry("A.txt", "one"), entry("b", "two"), entry("a.TXT", "three")});
    record_installed(installed);
    write_files({{"a.txt", "THREE"}, {"b", "TWO"}});
    calls.clear();
    const PatchPlan both = plan_ok(build({entry("a.txt", "three"), entry("b", "two")}), false);
    EXPECT_TRUE(both.files.empty()) << "a.txt must be judged by a.TXT's entry, b by its own";
    EXPECT_TRUE(calls.empty()) << "nothing hashed";

    EXPECT_EQ(plan_ok(build({entry("b", "two")}), false).stale, (std::vector<std::string>{"A.txt", "a.TXT"}));
    EXPECT_EQ(plan_ok(build({entry("a.txt", "three")}), false).stale, std::vector<std::string>{"b"});
}

}  // namespace
