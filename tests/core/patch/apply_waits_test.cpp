// Chunk retries on the real clock: the waits between attempts really pass, and an ended run
// really cuts them short.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "fakes/patch_fakes.hpp"
#include "corvanite/patch/apply.hpp"
#include "corvanite/patch/install_state.hpp"
#include "corvanite/test_support/temp_dir.hpp"
#include "corvanite/test_support/test_files.hpp"

namespace corvanite {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::FakeFetcher;
using Answer = FakeFetcher::Answer;

class ApplyWaitsTest : public testing::Test {
protected:
    ~ApplyWaitsTest() override {
        if (fetcher_) fetcher_->release_all();
    }

    // Fills blobs_ through make_entry with one entry per file, named "f0", "f1" and so on, each
    // holding 2000 random bytes seeded by its index. Only then does it create fetcher_, so every
    // test must call build before apply.
    Manifest build(int files) {
        std::vector<FileEntry> entries;
        for (int i = 0; i < files; ++i) {
            entries.push_back(fakes::make_entry(blobs_, std::string("f").append(std::to_string(i)),
                                                test_support::random_bytes<Bytes>(2000, i), 4096));
        }
        // The fake fetcher is created from blobs_ after the loop, so it is made when every entry's
        // data is already in the store.
        fetcher_ = std::make_shared<FakeFetcher>(blobs_);
        return fakes::make_manifest("1", entries);
    }

    Result<void> apply(const Manifest& manifest) { return apply_on(runtime_, manifest); }

    // Plans, then applies on the given runtime, with one cancel flag that stays false and progress
    // callbacks that do nothing. A failed plan is recorded as a test failure, but its value is
    // still taken.
    Result<void> apply_on(Runtime& runtime, const Manifest& manifest) {
        const CancelFlag cancel{false};
        auto plan = plan_patch(install_, manifest, false, cancel, [](const Progress&) {});
        EXPECT_TRUE(plan.ok());
        return apply_patch(runtime, fetcher_, install_, manifest, std::move(plan).value(), cancel,
                           [](const Progress&) {});
    }

    const test_support::TempDir temp_{"apply-waits"};
    const fs::path install_ = temp_.path();
    fakes::BlobStore blobs_;
    Runtime runtime_;
    std::shared_ptr<FakeFetcher> fetcher_;
};

// The chunk answers unavailable, unavailable, then its data: three requests in all. At least 2400
// ms elapsed shows that both waits between attempts really slept. The 20 s ceiling only catches a
// hang.
TEST_F(ApplyWaitsTest, UnavailableTwiceSucceedsAfterBothWaits) {
    const Manifest manifest = build(1);
    fetcher_->script(manifest.files[0].chunks[0].hash, {Answer::unavailable, Answer::unavailable, Answer::blob});
    const auto start = std::chrono::steady_clock::now();
    auto applied = apply(manifest);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(applied.ok()) << applied.error().chain_text();
    EXPECT_GE(elapsed, 2400ms);
    EXPECT_LT(elapsed, 20s);
    EXPECT_EQ(fetcher_->request_count(manifest.files[0].chunks[0].hash), 3u);
}

// One file's chunk answers unavailable once and goes into a retry wait. The other is held, then
// released to answer unauthorized. That ends the run with that error while the first download is
// still waiting.
TEST_F(ApplyWaitsTest, AnEndedRunCutsTheWaitsOfItsDownloadsShort) {
    const Manifest manifest = build(2);
    const std::string retrying = manifest.files[0].chunks[0].hash;
    const std::string failing = manifest.files[1].chunks[0].hash;
    fetcher_->script(retrying, {Answer::unavailable});
    fetcher_->script(failing, {Answer::unauthorized});
    fetcher_->hold(failing);
    auto runtime = std::make_unique<Runtime>();
    auto task = runtime->spawn([&] { return apply_on(*runtime, manifest); });
    ASSERT_TRUE(fetcher_->wait_for_requests(2));  // `retrying` now waits 800 ms for its next attempt
    fetcher_->release(failing);
    auto applied = task.join();
    ASSERT_FALSE(applied.ok());
    EXPECT_TRUE(applied.error().is_unauthorized());

    // The run time's end waits for its running jobs: the abandoned download must not be sleeping.
    const auto start = std::chrono::steady_clock::now();
    // Destroying the runtime waits for its jobs, so finishing under 600 ms, shorter than the
    // pending wait, shows the wait was cut short. A single request and no staged chunk show the
    // retry never ran.
    runtime.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 600ms);
    EXPECT_EQ(fetcher_->request_count(retrying), 1u);
    EXPECT_FALSE(fs::exists(staging_chunk_dir(install_) / retrying));
}

}  // namespace
}  // namespace corvanite
