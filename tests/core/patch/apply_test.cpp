#include "corvanite/patch/apply.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "fakes/patch_fakes.hpp"
#include "corvanite/patch/install_state.hpp"
#include "corvanite/patch/staging_removal.hpp"
#include "corvanite/test_support/case_name.hpp"
#include "corvanite/test_support/eventually.hpp"
#include "corvanite/test_support/temp_dir.hpp"
#include "corvanite/test_support/test_files.hpp"
#include "patch/fetch_verified_chunk.hpp"

namespace corvanite {

void PrintTo(const Progress& p, std::ostream* out) {
    *out << "{" << phase_name(p.phase) << " " << p.done << "/" << p.total << "}";
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::BlobStore;
using fakes::FakeFetcher;
using fakes::FastClock;
using Answer = FakeFetcher::Answer;

constexpr std::size_t kChunk = 64 * 1024;

using test_support::eventually;

class ApplyTest : public testing::Test {
protected:
    ApplyTest() { fs::create_directories(install_); }
    ~ApplyTest() override {
        if (fetcher_) fetcher_->release_all();
    }

    FileEntry entry(std::string path, ByteView content, std::size_t chunk_size = kChunk) {
        return fakes::make_entry(blobs_, std::move(path), content, chunk_size);
    }
    FileEntry entry(std::string path, std::string_view text) { return entry(std::move(path), as_bytes(text)); }

    FakeFetcher& serve() {
        fetcher_ = std::make_shared<FakeFetcher>(blobs_);
        return *fetcher_;
    }

    PatchPlan plan(const Manifest& manifest, bool verify = false) {
        const CancelFlag never{false};
        auto planned = plan_patch(install_, manifest, verify, never, [](const Progress&) {});
        EXPECT_TRUE(planned.ok()) << planned.error().chain_text();
        return std::move(planned).value();
    }

    Result<void> apply(const Manifest& manifest, PatchPlan patch_plan) {
        if (!fetcher_) serve();
        fetcher_->add_blobs(blobs_);
        return apply_patch(runtime_, fetcher_, install_, manifest, std::move(patch_plan), cancel_, progress_);
    }

    // Runs apply on the run time, so that the test can act while it goes.
    Task<void> start_apply(const Manifest& manifest, PatchPlan patch_plan) {
        if (!fetcher_) serve();
        return runtime_.spawn(
            [this, &manifest, p = std::move(patch_plan)]() mutable { return apply(manifest, std::move(p)); });
    }

    struct HeldRun {
        std::vector<ChunkRef> downloads;
        Task<void> task;
    };
    // Starts apply with every fetch held until the test releases it.
    HeldRun start_held(const Manifest& manifest) {
        PatchPlan patch_plan = plan(manifest);
        HeldRun run{patch_plan.downloads, {}};
        serve().hold_all();
        run.task = start_apply(manifest, std::move(patch_plan));
        return run;
    }

    // Files f0, f1, ... of one chunk each.
    Manifest numbered_files(int count, std::size_t size, std::uint32_t seed) {
        std::vector<FileEntry> files;
        for (int i = 0; i < count; ++i) {
            const auto content = test_support::random_bytes<Bytes>(size, seed + static_cast<std::uint32_t>(i));
            std::string name = "f";  // not "f" + ...: GCC 12 at -O3 warns falsely (-Wrestrict) there
            name += std::to_string(i);
            files.push_back(entry(name, content));
        }
        return fakes::make_manifest("1", files);
    }

    // Plans and applies `manifest`, expecting success.
    void install(const Manifest& manifest) {
        auto applied = apply(manifest, plan(manifest));
        ASSERT_TRUE(applied.ok()) << applied.error().chain_text();
    }

    std::vector<Progress> reports() {
        std::lock_guard lock(reports_mutex_);
        return reports_;
    }
    std::vector<Progress> reports_of(Phase phase) {
        std::vector<Progress> out;
        for (const auto& p : reports()) {
            if (p.phase == phase) out.push_back(p);
        }
        return out;
    }
    void clear_reports() {
        std::lock_guard lock(reports_mutex_);
        reports_.clear();
    }

    void expect_installed(const Manifest& manifest) {
        for (const FileEntry& file : manifest.files) {
            auto hash = hash_file(install_ / file.path);
            ASSERT_TRUE(hash.ok()) << file.path;
            EXPECT_EQ(*hash, file.hash) << file.path;
        }
        auto installed = read_installed(install_);
        ASSERT_TRUE(installed.has_value());
        EXPECT_EQ(*installed, manifest);
        EXPECT_FALSE(fs::exists(staging_dir(install_)));
    }

    fs::path chunk_dir() const { return staging_chunk_dir(install_); }
    fs::path files_dir() const { return staging_files_dir(install_); }

    test_support::TempDir temp_{"apply-test"};
    fs::path root_ = temp_.path();
    fs::path install_ = root_ / "game";
    BlobStore blobs_;
    std::shared_ptr<FastClock> clock_ = std::make_shared<FastClock>();
    Runtime runtime_{Runtime::Options{.idle_timeout = 1000ms, .clock = clock_}};
    std::shared_ptr<FakeFetcher> fetcher_;
    CancelFlag cancel_{false};
    std::mutex reports_mutex_;
    std::vector<Progress> reports_;
    std::function<void(const Progress&)> on_report_;
    ProgressFn progress_ = [this](const Progress& p) {
        {
            std::lock_guard lock(reports_mutex_);
            reports_.push_back(p);
        }
        if (on_report_) on_report_(p);
    };
};

TEST_F(ApplyTest, OnlyInstalledJsonToWrite) {
    const Manifest manifest = fakes::make_manifest("1", {});
    install(manifest);
    EXPECT_EQ(reports(),
              (std::vector<Progress>{{Phase::installing, 0, 0}, {Phase::finalizing, 0, 1}, {Phase::finalizing, 1, 1}}));
    expect_installed(manifest);
    EXPECT_EQ(test_support::read_file(installed_state_path(install_)), *serialize_manifest(manifest));
    EXPECT_FALSE(fs::exists(state_dir(install_) / "installed.json.tmp"));
}

TEST_F(ApplyTest, FullInstallDownloadsEachChunkOnceAndReportsEveryPhase) {
    const Bytes shared = test_support::random_bytes<Bytes>(kChunk, 1);
    Bytes big = test_support::random_bytes<Bytes>(3 * kChunk, 2);
    big.insert(big.end(), shared.begin(), shared.end());
    big.resize(big.size() + 100, 7);
    const Manifest manifest =
        fakes::make_manifest("1", {entry("bin/game", big), entry("empty.dat", ""), entry("data/shared.pak", shared)});
    const PatchPlan patch_plan = plan(manifest);
    const auto total = patch_plan.download_bytes;
    const auto rebuild = patch_plan.rebuild_bytes;
    ASSERT_EQ(patch_plan.downloads.size(), 5u);
    install(manifest);

    expect_installed(manifest);
    for (const auto& chunk : patch_plan.downloads) EXPECT_EQ(fetcher_->request_count(chunk.hash), 1u);
    const auto downloading = reports_of(Phase::downloading);
    ASSERT_EQ(downloading.size(), 6u);
    EXPECT_EQ(reports().front(), (Progress{Phase::downloading, 0, total}));
    EXPECT_EQ(downloading.back().done, total);
    const auto installing = reports_of(Phase::installing);
    EXPECT_EQ(installing.front(), (Progress{Phase::installing, 0, rebuild}));
    EXPECT_EQ(installing.back(), (Progress{Phase::installing, rebuild, rebuild}));
    EXPECT_EQ(installing.size(), 1u + 6u);  // one report per chunk written
    EXPECT_EQ(reports_of(Phase::finalizing).size(), 2u);
}

TEST_F(ApplyTest, NoDownloadsMeansNoDownloadingReport) {
    const Bytes a = test_support::random_bytes<Bytes>(2 * kChunk, 3);
    install(fakes::make_manifest("1", {entry("a.bin", a)}));
    // The new file is made of the old file's chunks in another order.
    Bytes swapped(a.begin() + kChunk, a.end());
    swapped.insert(swapped.end(), a.begin(), a.begin() + kChunk);
    const Manifest next = fakes::make_manifest("2", {entry("a.bin", a), entry("b.bin", swapped)});
    clear_reports();
    serve();
    PatchPlan patch_plan = plan(next);
    ASSERT_TRUE(patch_plan.downloads.empty());
    ASSERT_TRUE(apply(next, std::move(patch_plan)).ok());
    EXPECT_EQ(reports().front(), (Progress{Phase::installing, 0, 2 * kChunk}));
    EXPECT_TRUE(reports_of(Phase::downloading).empty());
    EXPECT_TRUE(fetcher_->requests().empty());
    expect_installed(next);
}

TEST_F(ApplyTest, DownloadReportsFollowTheOrderDownloadsFinish) {
    const Manifest manifest = fakes::make_manifest(
        "1", {entry("a", test_support::random_bytes<Bytes>(1000, 4)), entry("b", test_support::random_bytes<Bytes>(3000, 5)),
              entry("c", test_support::random_bytes<Bytes>(5000, 6))});
    auto [downloads, task] = start_held(manifest);
    FakeFetcher& fetcher = *fetcher_;
    ASSERT_TRUE(fetcher.wait_for_requests(3));
    for (std::size_t i : {1u, 0u, 2u}) {
        const auto before = reports_of(Phase::downloading).size();
        fetcher.release(downloads[i].hash);
        ASSERT_TRUE(eventually([&] { return reports_of(Phase::downloading).size() == before + 1; }));
    }
    ASSERT_TRUE(task.join().ok());
    const std::uint64_t c0 = downloads[0].csize, c1 = downloads[1].csize, c2 = downloads[2].csize;
    EXPECT_EQ(reports_of(Phase::downloading),
              (std::vector<Progress>{{Phase::downloading, 0, c0 + c1 + c2},
                                     {Phase::downloading, c1, c0 + c1 + c2},
                                     {Phase::downloading, c1 + c0, c0 + c1 + c2},
                                     {Phase::downloading, c1 + c0 + c2, c0 + c1 + c2}}));
}

TEST_F(ApplyTest, AtMostSixteenDownloadsInFlight) {
    const Manifest manifest = numbered_files(20, 500, 10);
    auto [downloads, task] = start_held(manifest);
    FakeFetcher& fetcher = *fetcher_;
    ASSERT_TRUE(fetcher.wait_for_requests(16));
    std::this_thread::sleep_for(100ms);
    auto first = fetcher.requests();
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < 16; ++i) expected.push_back(downloads[i].hash);
    std::sort(first.begin(), first.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(first, expected);  // the first sixteen in plan order, requested in any order

    fetcher.release(downloads[3].hash);
    ASSERT_TRUE(fetcher.wait_for_requests(17));
    EXPECT_EQ(fetcher.requests()[16], downloads[16].hash);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(fetcher.requests().size(), 17u);
    fetcher.release_all();
    ASSERT_TRUE(task.join().ok());
    EXPECT_EQ(fetcher.max_in_flight(), 16u);
    expect_installed(manifest);
}

struct FirstFailureCase {
    const char* name;
    Answer answer;
    bool unauthorized;
    std::size_t requests;
};

class ApplyFirstFailureTest : public ApplyTest, public testing::WithParamInterface<FirstFailureCase> {};

// The failing download ends the run while the others are still blocked in the fetcher.
TEST_P(ApplyFirstFailureTest, EndsTheRunAtOnceAndAbandonsTheRest) {
    const auto& param = GetParam();
    const Manifest manifest =
        fakes::make_manifest("1", {entry("a", "first"), entry("b", "second"), entry("c", "third")});
    PatchPlan patch_plan = plan(manifest);
    const auto downloads = patch_plan.downloads;
    FakeFetcher& fetcher = serve();
    fetcher.hold(downloads[0].hash);
    fetcher.hold(downloads[2].hash);
    fetcher.hold(downloads[1].hash);
    fetcher.script(downloads[1].hash, {param.answer});
    const auto total = patch_plan.download_bytes;

    auto task = start_apply(manifest, std::move(patch_plan));
    ASSERT_TRUE(fetcher.wait_for_requests(3));  // all three are in the fetcher
    fetcher.release(downloads[1].hash);
    auto applied = task.join();  // returns although two fetches still block
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error().is_unauthorized(), param.unauthorized);
    EXPECT_EQ(fetcher.request_count(downloads[1].hash), param.requests);
    EXPECT_EQ(fetcher.in_flight(), 2u);
    EXPECT_EQ(reports(), (std::vector<Progress>{{Phase::downloading, 0, total}}));

    fetcher.release_all();
    ASSERT_TRUE(eventually([&] { return fetcher.in_flight() == 0; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(reports().size(), 1u);  // the abandoned downloads report nothing
    EXPECT_FALSE(fs::exists(chunk_dir() / downloads[0].hash));
    EXPECT_FALSE(fs::exists(installed_state_path(install_)));
}

INSTANTIATE_TEST_SUITE_P(Faults, ApplyFirstFailureTest,
                         testing::Values(FirstFailureCase{"unauthorized", Answer::unauthorized, true, 1},
                                         FirstFailureCase{"not_zstd", Answer::garbage, false, 4}),
                         test_support::CaseName());

struct RetryCase {
    const char* name;
    std::vector<Answer> answers;
    bool ok;
    bool unauthorized;
    std::size_t requests;
    std::vector<std::chrono::milliseconds> sleeps;
};

// One chunk's attempts and the waits between them on the run time's clock.
class ApplyRetryTest : public ApplyTest, public testing::WithParamInterface<RetryCase> {};

TEST_P(ApplyRetryTest, AttemptsAndWaits) {
    const auto& param = GetParam();
    const Bytes content = test_support::random_bytes<Bytes>(4000, 7);
    const Manifest manifest = fakes::make_manifest("1", {entry("x", content)});
    const ChunkRef chunk = manifest.files.at(0).chunks.at(0);
    serve().script(chunk.hash, param.answers);

    auto applied = apply(manifest, plan(manifest));
    EXPECT_EQ(applied.ok(), param.ok);
    if (applied.ok()) {
        expect_installed(manifest);
    } else {
        EXPECT_EQ(applied.error().is_unauthorized(), param.unauthorized);
    }
    EXPECT_EQ(fetcher_->request_count(chunk.hash), param.requests);
    EXPECT_EQ(clock_->sleeps(), param.sleeps);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ApplyRetryTest,
    testing::Values(
        RetryCase{"first_time", {Answer::blob}, true, false, 1, {}},
        RetryCase{"unauthorized", {Answer::unauthorized}, false, true, 1, {}},
        RetryCase{"unavailable_twice",
                  {Answer::unavailable, Answer::unavailable, Answer::blob},
                  true,
                  false,
                  3,
                  {800ms, 1600ms}},
        RetryCase{
            "unauthorized_after_unavailable", {Answer::unavailable, Answer::unauthorized}, false, true, 2, {800ms}},
        RetryCase{"always_unavailable", {Answer::unavailable}, false, false, 4, {800ms, 1600ms, 3200ms}},
        RetryCase{"never_decompresses", {Answer::garbage}, false, false, 4, {800ms, 1600ms, 3200ms}}),
    test_support::CaseName());

TEST_F(ApplyTest, AChunkGivesUpWithTheShortHashOverTheLastError) {
    const Manifest manifest = fakes::make_manifest("1", {entry("x", test_support::random_bytes<Bytes>(100, 8))});
    const ChunkRef chunk = manifest.files.at(0).chunks.at(0);
    serve().script(chunk.hash, {Answer::unavailable, Answer::garbage});
    auto applied = apply(manifest, plan(manifest));
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error().text(), "could not download chunk " + chunk.hash.substr(0, 12));
    const auto cause = applied.error().cause();
    ASSERT_TRUE(cause.has_value());
    EXPECT_EQ(cause->text(), "chunk " + chunk.hash + " is not valid zstd");
    EXPECT_TRUE(cause->cause().has_value());  // zstd's own words
}

// A stop already requested ends the fetch before its first attempt: no run gets there on
// purpose, so the fetch itself is checked.
TEST(FetchVerifiedChunk, AStopEndsItWithoutAnotherRequest) {
    BlobStore blobs;
    const ChunkRef chunk = fakes::make_entry(blobs, "x", test_support::random_bytes<Bytes>(100, 9), kChunk).chunks.at(0);
    FakeFetcher fetcher(blobs);
    FastClock clock;
    std::stop_source stop;
    stop.request_stop();
    Bytes out(chunk.size);
    auto fetched = fetch_verified_chunk_into(fetcher, chunk, clock, stop.get_token(), out);
    ASSERT_FALSE(fetched.ok());
    EXPECT_TRUE(fetched.error().is_cancelled());
    EXPECT_TRUE(fetcher.requests().empty());
}

// The cancel comes with the report of the first download to finish: the check at the start of
// the next one ends the run.
TEST_F(ApplyTest, CancelDuringDownloadsEndsWhenTheNextDownloadWouldStart) {
    const Manifest manifest = numbered_files(20, 300, 40);
    on_report_ = [&](const Progress& p) {
        if (p.phase == Phase::downloading && p.done > 0) cancel_ = true;
    };
    auto [downloads, task] = start_held(manifest);
    FakeFetcher& fetcher = *fetcher_;
    ASSERT_TRUE(fetcher.wait_for_requests(16));
    fetcher.release(downloads[0].hash);
    auto applied = task.join();
    ASSERT_FALSE(applied.ok());
    EXPECT_TRUE(applied.error().is_cancelled());
    EXPECT_EQ(fetcher.requests().size(), 16u);
    EXPECT_TRUE(fs::exists(chunk_dir() / downloads[0].hash));  // what finished stays staged
    EXPECT_FALSE(fs::exists(installed_state_path(install_)));
}

// Downloads that hang, in a fetcher that cannot be stopped: a cancel ends the run all the same,
// at once, without another report; the abandoned downloads stage nothing when they end.
TEST_F(ApplyTest, CancelWhileDownloadsHangEndsTheRunAtOnce) {
    const Manifest manifest = numbered_files(20, 300, 41);
    auto [downloads, task] = start_held(manifest);
    FakeFetcher& fetcher = *fetcher_;
    ASSERT_TRUE(fetcher.wait_for_requests(16));
    const std::size_t reports_before = reports().size();
    cancel_ = true;
    ASSERT_TRUE(task.wait_for(1s)) << "the run went on after the cancel";
    auto applied = task.join();
    ASSERT_FALSE(applied.ok());
    EXPECT_TRUE(applied.error().is_cancelled());
    EXPECT_EQ(reports().size(), reports_before);
    fetcher.release_all();
    ASSERT_TRUE(eventually([&] { return runtime_.idle_thread_count() == runtime_.thread_count(); }));
    EXPECT_EQ(fetcher.requests().size(), 16u);
    EXPECT_TRUE(fs::is_empty(chunk_dir()));
    EXPECT_FALSE(fs::exists(installed_state_path(install_)));
}

// Every file of the chunk folder named by a hash holds bytes of that hash; the names seen.
std::vector<std::string> unverified_staged_chunks(const fs::path& chunk_dir) {
    std::vector<std::string> bad;
    for (const auto& e : fs::directory_iterator(chunk_dir)) {
        const std::string name = e.path().filename().string();
        if (name.size() == 64 && name.find('.') == std::string::npos &&
            hash_text(as_bytes(test_support::read_file(e.path()))) != name)
            bad.push_back(name);
    }
    return bad;
}

// A run is cancelled while a fetcher that cannot be stopped holds one of its chunks; a second run
// is started at once and fetches the same chunk, and the first run's fetch comes back while the
// second run's is in flight. The first run ends at once all the same, and nothing of it reaches the
// second: that one succeeds and every chunk it staged verifies. The chunk is held in the download
// phase or, staged when planning and gone since, as a direct fetch of the install phase.
struct HeldChunkCase {
    const char* name;
    bool direct;  // a direct fetch of the install phase, not a download
};
void PrintTo(const HeldChunkCase& c, std::ostream* out) { *out << c.name; }
class AbandonedRunTest : public ApplyTest, public testing::WithParamInterface<HeldChunkCase> {};

TEST_P(AbandonedRunTest, ASecondRunStartedAtOnceMeetsNothingOfTheFirst) {
    const bool direct = GetParam().direct;
    const Bytes content = test_support::random_bytes<Bytes>(4 * kChunk, 52);
    const Manifest manifest = fakes::make_manifest("1", {entry("big.pak", content), entry("small", "a small file")});
    const ChunkRef held = manifest.files[0].chunks[1];
    if (direct) {
        for (std::size_t k = 0; k < 4; ++k) {
            test_support::write_file(chunk_dir() / manifest.files[0].chunks[k].hash,
                                     ByteView(content).subspan(k * kChunk, kChunk));
        }
        test_support::write_file(chunk_dir() / manifest.files[1].chunks[0].hash, "a small file");
    }
    PatchPlan first = plan(manifest);
    if (direct) {
        ASSERT_TRUE(first.downloads.empty());
        fs::remove(chunk_dir() / held.hash);
    }
    FakeFetcher& fetcher = serve();
    fetcher.hold(held.hash);
    Task<void> abandoned = start_apply(manifest, std::move(first));
    ASSERT_TRUE(eventually([&] { return fetcher.request_count(held.hash) == 1; }));
    cancel_ = true;
    ASSERT_TRUE(abandoned.wait_for(10s)) << "the cancel waited for a fetch that ignores it";
    const Result<void> cancelled = abandoned.join();
    ASSERT_FALSE(cancelled.ok());
    EXPECT_TRUE(cancelled.error().is_cancelled()) << cancelled.error().chain_text();

    cancel_ = false;
    PatchPlan second = plan(manifest);
    ASSERT_TRUE(std::any_of(second.downloads.begin(), second.downloads.end(),
                            [&](const ChunkRef& chunk) { return chunk.hash == held.hash; }));
    std::vector<std::string> unverified;
    std::size_t staged = 0;
    on_report_ = [&](const Progress& p) {
        if (p.phase != Phase::finalizing || p.done != 0) return;
        unverified = unverified_staged_chunks(chunk_dir());
        staged = static_cast<std::size_t>(std::distance(fs::directory_iterator(chunk_dir()), {}));
    };
    Task<void> next = start_apply(manifest, std::move(second));
    ASSERT_TRUE(eventually([&] { return fetcher.request_count(held.hash) == 2; }));
    fetcher.release_request(held.hash, 0);  // the first run's fetch comes back first
    ASSERT_TRUE(eventually([&] { return fetcher.in_flight() == 1; }));
    fetcher.release_all();
    const Result<void> applied = next.join();
    ASSERT_TRUE(applied.ok()) << applied.error().chain_text();
    expect_installed(manifest);
    EXPECT_EQ(unverified, std::vector<std::string>{});
    EXPECT_EQ(staged, 5u) << "the chunk folder holds the five chunks and nothing else";
}

INSTANTIATE_TEST_SUITE_P(HeldChunk, AbandonedRunTest,
                         testing::Values(HeldChunkCase{"download phase", false},
                                         HeldChunkCase{"direct fetch of the install phase", true}),
                         test_support::CaseName());

// A download writes to a temporary of its own: another writer's temporary beside its chunk (an
// abandoned download's, say) is neither truncated nor renamed nor deleted, and planning never
// takes one for the staged chunk, even when it holds the chunk's very bytes.
TEST_F(ApplyTest, ADownloadLeavesEveryOtherTemporaryOfItsChunkAlone) {
    const Manifest manifest = fakes::make_manifest("1", {entry("a", "the chunk's bytes")});
    const ChunkRef& chunk = manifest.files[0].chunks[0];
    const std::map<std::string, std::string> others = {{chunk.hash + ".tmp", "another writer's bytes"},
                                                       {chunk.hash + ".Ab12Cd.tmp", "the chunk's bytes"}};
    for (const auto& [name, text] : others) test_support::write_file(chunk_dir() / name, text);
    PatchPlan patch_plan = plan(manifest);
    ASSERT_EQ(patch_plan.downloads.size(), 1u);
    std::map<std::string, std::string> seen;
    on_report_ = [&](const Progress& p) {
        if (p.phase != Phase::finalizing || p.done != 0) return;
        for (const auto& [name, text] : others) {
            seen[name] = fs::exists(chunk_dir() / name) ? test_support::read_file(chunk_dir() / name) : "<gone>";
        }
    };
    auto applied = apply(manifest, std::move(patch_plan));
    ASSERT_TRUE(applied.ok()) << applied.error().chain_text();
    EXPECT_EQ(seen, others);
    expect_installed(manifest);
}

// The cancel comes with the report of the last download: with none left to start, the first
// file's check ends the run.
TEST_F(ApplyTest, CancelAfterTheLastDownloadEndsAtTheFirstFile) {
    const Manifest manifest = fakes::make_manifest("1", {entry("a", "aaa"), entry("b", "bbb")});
    on_report_ = [&](const Progress& p) {
        if (p.phase == Phase::downloading && p.total > 0 && p.done == p.total) cancel_ = true;
    };
    auto [downloads, task] = start_held(manifest);
    FakeFetcher& fetcher = *fetcher_;
    ASSERT_TRUE(fetcher.wait_for_requests(2));
    fetcher.release_all();
    auto applied = task.join();
    ASSERT_FALSE(applied.ok());
    EXPECT_TRUE(applied.error().is_cancelled());
    EXPECT_EQ(reports_of(Phase::downloading).size(), 3u);  // both downloads completed
    EXPECT_EQ(reports().back(), (Progress{Phase::installing, 0, 6}));
    EXPECT_TRUE(fs::is_empty(files_dir()));
}

// Files are rebuilt ahead of the reports, so the staged file may hold more than was reported when
// the cancel comes: always the content's first bytes, written front to back.
TEST_F(ApplyTest, CancelBetweenChunksKeepsTheStagingAndTheRecord) {
    const Bytes content = test_support::random_bytes<Bytes>(4 * kChunk, 11);
    const Manifest manifest = fakes::make_manifest("1", {entry("big", content)});
    on_report_ = [&](const Progress& p) {
        if (p.phase == Phase::installing && p.done == 2 * kChunk) cancel_ = true;
    };
    auto applied = apply(manifest, plan(manifest));
    ASSERT_FALSE(applied.ok());
    EXPECT_TRUE(applied.error().is_cancelled());
    EXPECT_EQ(reports().back(), (Progress{Phase::installing, 2 * kChunk, 4 * kChunk}));
    const std::string staged = test_support::read_file(files_dir() / "big");
    EXPECT_GE(staged.size(), 2 * kChunk);
    EXPECT_EQ(staged, as_text(content).substr(0, staged.size()));
    EXPECT_FALSE(fs::exists(installed_state_path(install_)));
}

// Chunks that must be fetched during the install phase are fetched one at a time, each only after
// the cancel check of its own turn: a cancel after the first one written costs no further request.
TEST_F(ApplyTest, DirectFetchesWaitForTheirOwnCancelCheck) {
    const Bytes content = test_support::random_bytes<Bytes>(6 * kChunk, 22);
    const Manifest manifest = fakes::make_manifest("1", {entry("a.bin", content), entry("b.bin", "second")});
    std::vector<std::string> in_order;
    for (const FileEntry& file : manifest.files) {
        for (const ChunkRef& chunk : file.chunks) in_order.push_back(chunk.hash);
    }
    for (const bool cancel_after_first : {true, false}) {
        SCOPED_TRACE(cancel_after_first ? "cancelled after the first chunk" : "not cancelled");
        // Everything staged when planning, gone when installing: every chunk is a direct fetch.
        fs::remove_all(state_dir(install_));
        for (std::size_t k = 0; k < 6; ++k)
            test_support::write_file(chunk_dir() / in_order[k], ByteView(content).subspan(k * kChunk, kChunk));
        test_support::write_file(chunk_dir() / in_order[6], "second");
        PatchPlan patch_plan = plan(manifest);
        ASSERT_TRUE(patch_plan.downloads.empty());
        fs::remove_all(chunk_dir());
        serve();
        cancel_ = false;
        on_report_ = [&](const Progress& p) {
            if (cancel_after_first && p.phase == Phase::installing && p.done == kChunk) cancel_ = true;
        };

        auto applied = apply(manifest, std::move(patch_plan));
        if (cancel_after_first) {
            ASSERT_FALSE(applied.ok());
            EXPECT_TRUE(applied.error().is_cancelled());
            EXPECT_EQ(fetcher_->requests(), std::vector<std::string>{in_order[0]});
        } else {
            ASSERT_TRUE(applied.ok()) << applied.error().chain_text();
            EXPECT_EQ(fetcher_->requests(), in_order);
            EXPECT_EQ(fetcher_->max_in_flight(), 1u);
            expect_installed(manifest);
        }
    }
}

TEST_F(ApplyTest, CancelDuringFinalizingHasNoEffect) {
    const Manifest manifest = fakes::make_manifest("1", {entry("a", "content")});
    on_report_ = [&](const Progress& p) {
        if (p.phase == Phase::finalizing) cancel_ = true;
    };
    install(manifest);
    expect_installed(manifest);
}

// A staged chunk that changed after planning is neither used nor replaced: the chunk is
// fetched directly. The second file fails on purpose so that the staging survives the run.
TEST_F(ApplyTest, StagedChunkGoneOrAlteredAfterPlanningIsFetchedDirectly) {
    for (const bool deleted : {true, false}) {
        SCOPED_TRACE(deleted ? "deleted" : "altered");
        const Bytes content = test_support::random_bytes<Bytes>(5000, deleted ? 12 : 13);
        FileEntry bad = entry("z", "never right");
        bad.hash = std::string(64, 'e');
        const Manifest manifest = fakes::make_manifest("1", {entry("a", content), bad});
        const ChunkRef& chunk = manifest.files[0].chunks[0];
        fs::create_directories(chunk_dir());
        test_support::write_file(chunk_dir() / chunk.hash, content);
        test_support::write_file(chunk_dir() / bad.chunks[0].hash, "never right");
        PatchPlan patch_plan = plan(manifest);
        ASSERT_TRUE(patch_plan.downloads.empty());
        const Bytes altered = test_support::random_bytes<Bytes>(content.size(), 99);
        if (deleted) {
            fs::remove(chunk_dir() / chunk.hash);
        } else {
            test_support::write_file(chunk_dir() / chunk.hash, altered);
        }
        serve();
        clear_reports();

        auto applied = apply(manifest, std::move(patch_plan));
        ASSERT_FALSE(applied.ok());
        EXPECT_EQ(fetcher_->request_count(chunk.hash), 1u);
        EXPECT_TRUE(reports_of(Phase::downloading).empty());
        EXPECT_EQ(test_support::read_file(files_dir() / "a"), as_text(content));
        if (deleted) {
            EXPECT_FALSE(fs::exists(chunk_dir() / chunk.hash));
        } else {
            EXPECT_EQ(test_support::read_file(chunk_dir() / chunk.hash), as_text(altered));
        }
        fs::remove_all(state_dir(install_));
    }
}

TEST_F(ApplyTest, ChangedLocalSourceIsFetchedInstead) {
    const Bytes a = test_support::random_bytes<Bytes>(2 * kChunk, 14);
    install(fakes::make_manifest("1", {entry("a.bin", a)}));
    const Bytes tail(a.begin() + kChunk, a.end());
    const Manifest next = fakes::make_manifest("2", {entry("a.bin", a), entry("b.bin", tail)});
    PatchPlan patch_plan = plan(next);
    ASSERT_TRUE(patch_plan.downloads.empty());
    const ChunkRef& shared = next.files[1].chunks[0];
    ASSERT_TRUE(patch_plan.local_chunks.contains(shared.hash));
    test_support::write_file(install_ / "a.bin", test_support::random_bytes<Bytes>(a.size(), 15));  // changed behind our back
    serve();
    auto applied = apply(next, std::move(patch_plan));
    ASSERT_TRUE(applied.ok()) << applied.error().chain_text();
    EXPECT_EQ(fetcher_->request_count(shared.hash), 1u);
    EXPECT_EQ(*hash_file(install_ / "b.bin"), next.files[1].hash);
}

// Verify finds a large file with one damaged byte: its other chunks are still read from it, so
// repairing it fetches the one damaged chunk at install time and downloads nothing beforehand.
TEST_F(ApplyTest, OneDamagedByteCostsOneChunk) {
    const Bytes content = test_support::random_bytes<Bytes>(8 * kChunk, 21);
    const Manifest manifest = fakes::make_manifest("1", {entry("data/big.pak", content)});
    install(manifest);
    Bytes damaged = content;
    damaged[5 * kChunk + 17] ^= 0x01;
    test_support::write_file(install_ / "data/big.pak", damaged);
    serve();
    PatchPlan patch_plan = plan(manifest, /*verify=*/true);
    ASSERT_EQ(patch_plan.files.size(), 1u);
    EXPECT_TRUE(patch_plan.downloads.empty());
    EXPECT_EQ(patch_plan.download_bytes, 0u);
    clear_reports();
    ASSERT_TRUE(apply(manifest, std::move(patch_plan)).ok());
    EXPECT_EQ(fetcher_->requests(), std::vector<std::string>{manifest.files[0].chunks[5].hash});
    EXPECT_TRUE(reports_of(Phase::downloading).empty());
    expect_installed(manifest);
}

TEST_F(ApplyTest, CompleteStagedFileIsNotWrittenAgain) {
    const Bytes a = test_support::random_bytes<Bytes>(3 * kChunk, 16);
    const Bytes b = test_support::random_bytes<Bytes>(kChunk, 17);
    const Manifest manifest = fakes::make_manifest("1", {entry("dir/a", a), entry("b", b)});
    test_support::write_file(files_dir() / "dir/a", a);
    struct stat before {};
    ASSERT_EQ(::stat((files_dir() / "dir/a").c_str(), &before), 0);
    install(manifest);

    EXPECT_EQ(reports_of(Phase::installing), (std::vector<Progress>{{Phase::installing, 0, 4 * kChunk},
                                                                    {Phase::installing, 3 * kChunk, 4 * kChunk},
                                                                    {Phase::installing, 4 * kChunk, 4 * kChunk}}));
    struct stat after {};
    ASSERT_EQ(::stat((install_ / "dir/a").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    expect_installed(manifest);
}

TEST_F(ApplyTest, UpperCaseFileHashFailsTheWholeFileCheck) {
    FileEntry file = entry("data/x.bin", test_support::random_bytes<Bytes>(1000, 18));
    for (auto& c : file.hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Manifest manifest = fakes::make_manifest("1", {file});
    auto applied = apply(manifest, plan(manifest));
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error().text(), "data/x.bin did not rebuild correctly; run Verify to repair the install");
    EXPECT_FALSE(applied.error().cause().has_value());
    EXPECT_FALSE(fs::exists(files_dir() / "data/x.bin"));
    EXPECT_FALSE(fs::exists(install_ / "data/x.bin"));
    EXPECT_FALSE(fs::exists(installed_state_path(install_)));
}

TEST_F(ApplyTest, TargetThatCannotBeReplacedStopsTheMoves) {
    const Manifest old = fakes::make_manifest("1", {entry("a", "old a")});
    install(old);
    const Manifest manifest =
        fakes::make_manifest("2", {entry("a", "new a"), entry("b", "new b"), entry("c", "new c")});
    test_support::write_file(install_ / "b" / "keep.txt", "the player's");  // b is a folder that is not empty
    auto applied = apply(manifest, plan(manifest));
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error().text(), "could not replace b (is the game still running?)");
    ASSERT_TRUE(applied.error().cause().has_value());
    EXPECT_EQ(applied.error().cause()->kind(), ErrorKind::io);
    EXPECT_EQ(test_support::read_file(install_ / "a"), "new a");     // moved before the failure
    EXPECT_FALSE(fs::exists(install_ / "c"));                   // never moved
    EXPECT_EQ(test_support::read_file(files_dir() / "c"), "new c");  // still staged
    EXPECT_EQ(test_support::read_file(install_ / "b" / "keep.txt"), "the player's");
    EXPECT_EQ(read_installed(install_), old);
}

// Permission bits do not stop root, so installed.json is made a folder that is not empty:
// the rename over it fails as a read-only file would.
TEST_F(ApplyTest, InstalledJsonThatCannotBeReplacedGivesTheBareSystemError) {
    const Manifest manifest = fakes::make_manifest("1", {entry("a", "new a")});
    test_support::write_file(installed_state_path(install_) / "x", "blocker");
    auto applied = apply(manifest, plan(manifest));
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error().kind(), ErrorKind::io);
    EXPECT_FALSE(applied.error().cause().has_value());
    EXPECT_EQ(test_support::read_file(install_ / "a"), "new a");
    EXPECT_FALSE(fs::exists(staging_dir(install_)));
    EXPECT_EQ(finished_staging_dirs(install_).size(), 1u) << "every file is in place: the staging is finished";
}

TEST_F(ApplyTest, StalePathsAreDeletedOnlyInsideTheInstallFolder) {
    Manifest old = fakes::make_manifest(
        "1", {entry("game", "v1"), entry("old/sub/gone.txt", "bye"), entry("linked/file.txt", "listed")});
    install(old);
    // A folder of the old build replaced by a link to a folder outside.
    test_support::write_file(root_ / "elsewhere" / "file.txt", "outside too");
    fs::remove_all(install_ / "linked");
    fs::create_directory_symlink(root_ / "elsewhere", install_ / "linked");
    // A hand-edited record that reaches outside.
    test_support::write_file(root_ / "x.txt", "outside");
    Manifest edited = old;
    edited.files.push_back(entry("../x.txt", "outside"));
    test_support::write_file(installed_state_path(install_), *serialize_manifest(edited));
    test_support::write_file(install_ / "old" / "notes.txt", "the player's");

    const Manifest next = fakes::make_manifest("2", {entry("game", "v2")});
    PatchPlan patch_plan = plan(next);
    ASSERT_EQ(patch_plan.stale, (std::vector<std::string>{"old/sub/gone.txt", "linked/file.txt", "../x.txt"}));
    auto applied = apply(next, std::move(patch_plan));
    ASSERT_TRUE(applied.ok()) << applied.error().chain_text();
    EXPECT_EQ(test_support::read_file(root_ / "x.txt"), "outside");
    EXPECT_EQ(test_support::read_file(root_ / "elsewhere" / "file.txt"), "outside too");
    EXPECT_FALSE(fs::exists(install_ / "old" / "sub"));
    EXPECT_EQ(test_support::read_file(install_ / "old" / "notes.txt"), "the player's");
    expect_installed(next);
}

TEST_F(ApplyTest, StagingFoldersThatCannotBeCreated) {
    const Manifest manifest = fakes::make_manifest("1", {entry("a", "a")});
    // The state folder is a file: the chunk folder cannot be made.
    test_support::write_file(state_dir(install_), "not a folder");
    auto applied = apply(manifest, plan(manifest));
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error().text(), "create " + chunk_dir().string());
    ASSERT_TRUE(applied.error().cause().has_value());
    EXPECT_EQ(applied.error().cause()->kind(), ErrorKind::io);
    fs::remove(state_dir(install_));

    // The files folder is a file: the bare system error.
    fs::create_directories(staging_dir(install_));
    test_support::write_file(files_dir(), "not a folder");
    applied = apply(manifest, plan(manifest));
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error().kind(), ErrorKind::io);
    EXPECT_FALSE(applied.error().cause().has_value());
}

// As root no permission stops a write, so the staged file gets a name longer than the file system
// allows (it cannot be created) or is a link to /dev/full (every write fails).
TEST_F(ApplyTest, StagedFileThatCannotBeCreatedOrWritten) {
    const std::string long_name = "data/" + std::string(300, 'n');
    const Manifest too_long = fakes::make_manifest("1", {entry(long_name, "content")});
    auto applied = apply(too_long, plan(too_long));
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error().text(), "create " + (files_dir() / long_name).string());
    ASSERT_TRUE(applied.error().cause().has_value());
    EXPECT_EQ(applied.error().cause()->code(), std::errc::filename_too_long);

    const Manifest manifest =
        fakes::make_manifest("1", {entry("data/a.bin", test_support::random_bytes<Bytes>(3 * kChunk, 20))});
    const fs::path staged = files_dir() / "data/a.bin";
    fs::create_symlink("/dev/full", staged);
    applied = apply(manifest, plan(manifest));
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error().text(), "write " + staged.string());
    ASSERT_TRUE(applied.error().cause().has_value());
    EXPECT_EQ(applied.error().cause()->code(), std::errc::no_space_on_device);
    EXPECT_FALSE(fs::exists(installed_state_path(install_)));
}

struct KindChangeCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> before;  // path, content
    std::vector<std::pair<std::string, std::string>> after;
    std::vector<std::string> gone;
};
void PrintTo(const KindChangeCase& c, std::ostream* out) { *out << c.name; }

class ApplyKindChangeTest : public ApplyTest, public testing::WithParamInterface<KindChangeCase> {
protected:
    Manifest build(std::string version, const std::vector<std::pair<std::string, std::string>>& files) {
        std::vector<FileEntry> entries;
        for (const auto& [path, content] : files) entries.push_back(entry(path, content));
        return fakes::make_manifest(std::move(version), entries);
    }
};

// The previous build's item stands where the new one goes; every run used to fail on it the same way.
TEST_P(ApplyKindChangeTest, InstallsOverThePreviousBuild) {
    const auto& param = GetParam();
    install(build("1", param.before));
    test_support::write_file(install_ / "saves/slot1", "the player's save");
    const Manifest next = build("2", param.after);
    serve();
    install(next);
    expect_installed(next);
    for (const std::string& path : param.gone) EXPECT_FALSE(fs::exists(install_ / path)) << path;
    EXPECT_EQ(test_support::read_file(install_ / "saves/slot1"), "the player's save");
}

INSTANTIATE_TEST_SUITE_P(
    Builds, ApplyKindChangeTest,
    testing::Values(KindChangeCase{"file_becomes_folder",
                                   {{"data", "a file"}, {"keep", "k"}},
                                   {{"data/x.pak", "now inside a folder"}, {"keep", "k"}},
                                   {}},
                    KindChangeCase{"folder_becomes_file",
                                   {{"data/x.pak", "x"}, {"data/sub/y.pak", "y"}},
                                   {{"data", "now a file"}},
                                   {"data/sub"}},
                    KindChangeCase{"file_where_a_grandparent_goes", {{"a", "a file"}}, {{"a/b/c.bin", "deep"}}, {}},
                    KindChangeCase{"both_ways_at_once",
                                   {{"maps", "a file"}, {"mods/m1/p.bin", "p"}},
                                   {{"maps/m1.bin", "map"}, {"mods", "a file"}},
                                   {"mods/m1"}},
                    KindChangeCase{
                        "spelled_with_dot_segments", {{"data/./x", "a file"}}, {{"data/x/y", "inside"}}, {}}),
    test_support::CaseName());

// Only stale files are cleared away: a folder that still holds the player's file stays, and so the
// new file cannot take its place.
TEST_F(ApplyTest, FolderHoldingAPlayersFileIsNotRemovedForAFile) {
    const Manifest old = fakes::make_manifest("1", {entry("data/x.pak", "x")});
    install(old);
    test_support::write_file(install_ / "data/notes.txt", "the player's notes");
    const Manifest next = fakes::make_manifest("2", {entry("data", "now a file")});
    serve();
    auto applied = apply(next, plan(next));
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error().text(), "could not replace data (is the game still running?)");
    EXPECT_EQ(test_support::read_file(install_ / "data/notes.txt"), "the player's notes");
    EXPECT_EQ(read_installed(install_), old);
}

// A stopped run of another build left a staged file where this build needs a folder, and a staged
// folder where it needs a file.
TEST_F(ApplyTest, StagingOfAnotherBuildIsClearedWhereItIsInTheWay) {
    test_support::write_file(files_dir() / "data", "staged by another build");
    test_support::write_file(files_dir() / "maps/m1.bin", "staged by another build");
    test_support::write_file(files_dir() / "other/kept.bin", "staged by another build");
    const Manifest manifest = fakes::make_manifest("1", {entry("data/x.pak", "x"), entry("maps", "a file")});
    install(manifest);
    expect_installed(manifest);
}

// A run that succeeds leaves its staging folder finished, with whatever earlier runs left in it.
// The removal of finished folders takes it and any other one, by many deletions at once, removes a
// link in one or in the place of one but never what it leads to, and leaves the staging folder of
// a later run alone.
TEST_F(ApplyTest, ASucceededRunLeavesItsStagingFinishedForTheRemoval) {
    for (int i = 0; i < 100; ++i) test_support::write_file(chunk_dir() / ("left" + std::to_string(i)), "a leftover chunk");
    test_support::write_file(files_dir() / "deep/er/still/kept.bin", "staged by another build");
    test_support::write_file(root_ / "elsewhere" / "file.txt", "outside");
    fs::create_directories(files_dir());
    fs::create_directory_symlink(root_ / "elsewhere", files_dir() / "linked");
    fs::create_symlink(root_ / "elsewhere" / "file.txt", chunk_dir() / "linked.tmp");
    const Manifest manifest = numbered_files(40, 100, 31);
    install(manifest);
    expect_installed(manifest);
    const std::vector<fs::path> finished = finished_staging_dirs(install_);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(test_support::read_file(finished[0] / "chunks" / "left7"), "a leftover chunk");

    const fs::path earlier = state_dir(install_) / (std::string(finished_staging_prefix) + "0123456789abcdef");
    test_support::write_file(earlier / "files" / "f1", "finished by an earlier run");
    fs::create_directory_symlink(root_ / "elsewhere",
                                 state_dir(install_) / (std::string(finished_staging_prefix) + "link"));
    test_support::write_file(chunk_dir() / std::string(64, 'c'), "staged by a run under way");
    remove_finished_staging(runtime_, install_);
    EXPECT_EQ(finished_staging_dirs(install_), std::vector<fs::path>{});
    EXPECT_EQ(test_support::read_file(chunk_dir() / std::string(64, 'c')), "staged by a run under way");
    EXPECT_EQ(test_support::read_file(root_ / "elsewhere" / "file.txt"), "outside");
}

TEST_F(ApplyTest, UpdateReplacesChangedFilesAndKeepsUnlistedOnes) {
    const Bytes common = test_support::random_bytes<Bytes>(2 * kChunk, 19);
    install(fakes::make_manifest(
        "1", {entry("bin/game", common), entry("data/a.pak", "version one"), entry("data/old.pak", "dropped")}));
    test_support::write_file(install_ / "saves" / "slot1", "the player's save");
    Bytes grown = common;
    grown.push_back(1);
    const Manifest next = fakes::make_manifest("2", {entry("bin/game", grown), entry("data/a.pak", "version two")});
    serve();
    install(next);
    expect_installed(next);
    EXPECT_FALSE(fs::exists(install_ / "data" / "old.pak"));
    EXPECT_EQ(test_support::read_file(install_ / "saves" / "slot1"), "the player's save");
    // The unchanged chunks of bin/game came from the old file.
    EXPECT_EQ(fetcher_->requests().size(), 2u);
}

}  // namespace
}  // namespace corvanite
