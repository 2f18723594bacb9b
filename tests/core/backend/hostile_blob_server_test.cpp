// Chunk downloads against a blob server that misbehaves on purpose: bodies far larger than any
// chunk, bodies without end, replies that trickle while the run that asked for them has ended
// or was cancelled. Memory, time and open requests stay bounded; the errors say what went wrong.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "fakes/patch_fakes.hpp"
#include "corvanite/backend/client.hpp"
#include "corvanite/patch/apply.hpp"
#include "corvanite/patch/chunk.hpp"
#include "corvanite/patch/install_state.hpp"
#include "corvanite/test_support/eventually.hpp"
#include "corvanite/fixture/fixture_backend.hpp"
#include "corvanite/test_support/peak_memory.hpp"
#include "corvanite/test_support/published_build.hpp"
#include "corvanite/test_support/temp_dir.hpp"
#include "corvanite/test_support/test_files.hpp"
#include "corvanite/publish/publish.hpp"
#include "corvanite/fixture/test_keys.hpp"

namespace corvanite::backend {
namespace {

namespace fs = std::filesystem;
using fixture::Fault;
using fixture::FixtureBackend;
using test_support::mib;
using test_support::PeakMemory;
using namespace std::chrono_literals;

constexpr std::uint64_t gib = 1024ull * 1024 * 1024;

std::shared_ptr<BackendClient> client_for(const FixtureBackend& backend) {
    auto client = new_backend_client(backend.url(), fixture::dev_manifest_public_key());
    EXPECT_TRUE(client.ok());
    return std::move(client).value();
}

TEST(HostileBlobServer, OneChunksMemoryIsBoundedWhateverTheServerSends) {
    const Bytes content = fakes::to_bytes("sixteen bytes!!!");
    const ChunkRef chunk{hash_text(content), 16, 25};
    const Manifest manifest = fakes::make_manifest("1", {FileEntry{"f", 16, chunk.hash, {chunk}}});
    const CancelFlag never{false};
    const std::string could_not = "could not download chunk " + chunk.hash.substr(0, 12) + ": ";
    const std::string too_long =
        "request or response body error: the body is longer than " + std::to_string(chunk_body_limit(16)) + " bytes";
    struct Case {
        const char* name;
        int status;
        std::optional<std::uint64_t> body_bytes;  // none: without end
        std::string error;
    };
    const Case cases[] = {
        {"1 GiB blob", 200, gib, could_not + too_long},
        {"endless blob", 200, std::nullopt, could_not + too_long},
        {"1 GiB error reply", 404, gib, could_not + "the server answered 404 Not Found"},
        {"endless error reply", 503, std::nullopt, could_not + "the server answered 503 Service Unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureBackend backend;
        backend.add_fault(Fault::fixed_status("/blobs/*", c.status));
        backend.add_fault(Fault::filler_body("/blobs/*", c.body_bytes));
        auto client = client_for(backend);
        // The waits between attempts pass at once.
        Runtime runtime(Runtime::Options{.clock = std::make_shared<fakes::FastClock>()});
        const test_support::TempDir install("hostile-blob");
        auto plan = plan_patch(install.path(), manifest, false, never, [](const Progress&) {});
        ASSERT_TRUE(plan.ok());

        const PeakMemory peak;
        auto applied = apply_patch(runtime, client, install.path(), manifest, std::move(plan).value(), never,
                                   [](const Progress&) {});
        const std::uint64_t growth = peak.growth();

        ASSERT_FALSE(applied.ok());
        EXPECT_EQ(applied.error().chain_text(), c.error);
        EXPECT_EQ(backend.requests_to("/blobs/*").size(), std::size_t(chunk_attempts));
        EXPECT_LT(growth, 32 * mib) << "peak memory rose by " << growth / mib << " MiB";
    }
}

TEST(HostileBlobServer, PlainFetchReadsNoMoreThanTheLargestChunkCanTake) {
    FixtureBackend backend;
    backend.add_fault(Fault::fixed_status("/blobs/*", 200));
    backend.add_fault(Fault::filler_body("/blobs/*", std::nullopt));
    auto fetched = client_for(backend)->fetch_chunk(std::string(64, 'a'));
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.error().chain_text(), "request or response body error: the body is longer than " +
                                                std::to_string(chunk_body_limit(max_chunk_size)) + " bytes");
}

// A stop ends the attempt wherever it waits, and its request with it.
TEST(HostileBlobServer, AStoppedFetchEndsItsRequestAtOnce) {
    struct Case {
        const char* name;
        Fault fault;
    };
    const Case cases[] = {
        {"waiting for the head", Fault::delay_head("/blobs/*", 60s)},
        {"reading a trickling body", Fault::slow_body("/blobs/*", 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureBackend backend;
        backend.add_fault(Fault::fixed_status("/blobs/*", 200, std::string(4096, 'x')));
        backend.add_fault(c.fault);
        auto client = client_for(backend);
        std::stop_source stop;
        auto fetched = std::async(std::launch::async, [&] {
            return client->fetch_chunk_within(std::string(64, 'a'), FetchBounds{.stop = stop.get_token()});
        });
        ASSERT_TRUE(backend.await_open_requests_at_least(1, 10s)) << "the request never arrived";
        stop.request_stop();
        ASSERT_EQ(fetched.wait_for(2s), std::future_status::ready) << "the fetch went on after its stop";
        auto result = fetched.get();
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().is_cancelled()) << result.error().chain_text();
        if (c.fault.kind == fixture::FaultKind::slow_body) {
            EXPECT_TRUE(backend.await_open_requests_at_most(0, 2s)) << "the trickling reply was not hung up";
        }
    }

    FixtureBackend backend;
    std::stop_source stopped;
    stopped.request_stop();
    auto result =
        client_for(backend)->fetch_chunk_within(std::string(64, 'a'), FetchBounds{.stop = stopped.get_token()});
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is_cancelled());
    EXPECT_TRUE(backend.requests().empty()) << "a fetch stopped before it began sent its request";
}

class AbandonedDownloads : public test_support::PublishedBuildTest {
protected:
    void SetUp() override {
        // Twenty chunks of one file: more than can be in flight at once.
        test_support::write_file(source_ / "data.bin", content_);
        manifest_ = publish("1.0.0", [](publish::PublishOptions& o) {
                        o.exe = "data.bin";
                        o.chunk_size = 1024;
                    }).manifest;
        ASSERT_EQ(manifest_.files.size(), 1u);
        client_ = client_for(serve());
    }
    // The backend ends in TearDown, so whatever still trickles ends before the run time joins its
    // threads.

    // One run whose fifth download is refused as unauthorized while the others trickle on.
    Result<void> failing_run() {
        const CancelFlag cancel{false};
        auto plan = plan_patch(install_, manifest_, false, cancel, [](const Progress&) {});
        EXPECT_TRUE(plan.ok());
        EXPECT_EQ(plan->downloads.size(), 20u);
        backend_->clear_faults();
        backend_->add_fault(Fault::fixed_status("/blobs/" + plan->downloads[4].hash, 401));
        backend_->add_fault(Fault::filler_body("/blobs/*", std::nullopt));
        backend_->add_fault(Fault::slow_body("/blobs/*", 20));
        return apply_patch(runtime_, client_, install_, manifest_, std::move(plan).value(), cancel,
                           [](const Progress&) {});
    }

    const std::string content_ = test_support::random_bytes(20 * 1024, 3);
    Manifest manifest_;
    Runtime runtime_;
    std::shared_ptr<BackendClient> client_;
};

TEST_F(AbandonedDownloads, EndWithTheRunSoNoMoreThanSixteenAreEverOpen) {
    auto first = failing_run();
    ASSERT_FALSE(first.ok());
    ASSERT_TRUE(first.error().is_unauthorized()) << first.error().chain_text();
    EXPECT_TRUE(backend_->await_open_requests_at_most(0, 2s))
        << backend_->open_requests() << " requests still open 2 s after the run returned";

    backend_->reset_peak_open_requests();
    auto second = failing_run();
    ASSERT_FALSE(second.ok());
    EXPECT_TRUE(second.error().is_unauthorized()) << second.error().chain_text();
    EXPECT_LE(backend_->peak_open_requests(), max_downloads_in_flight) << "open at once during the next run";
    EXPECT_TRUE(backend_->await_open_requests_at_most(0, 2s))
        << backend_->open_requests() << " requests still open 2 s after the next run returned";
}

// The names in the staging chunk folder, and those of them that are staged chunks.
std::set<std::string> staged_names(const fs::path& chunk_dir) {
    std::set<std::string> names;
    if (!fs::exists(chunk_dir)) return names;
    for (const auto& e : fs::directory_iterator(chunk_dir)) names.insert(e.path().filename().string());
    return names;
}

// The first four chunks come at once; the other sixteen hang as the server pleases when the run
// is cancelled. The run ends with Cancelled within a second, without a further report; the four
// stay staged, the others leave at most a temporary file, and every request is hung up.
TEST_F(AbandonedDownloads, ACancelStopsTheDownloadsInFlightWhateverTheServerDoes) {
    struct Case {
        const char* name;
        std::function<Fault(std::string path)> fault;
        bool trickles;
    };
    const Case cases[] = {
        {"blobs trickled a byte a second", [](std::string path) { return Fault::slow_body(std::move(path), 1); }, true},
        {"no reply head", [](std::string path) { return Fault::delay_head(std::move(path), 600s); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path install = install_;
        fs::remove_all(install);
        const CancelFlag never{false};
        auto plan = plan_patch(install, manifest_, false, never, [](const Progress&) {});
        ASSERT_TRUE(plan.ok());
        const std::vector<ChunkRef> downloads = plan->downloads;
        ASSERT_EQ(downloads.size(), 20u);
        backend_->clear_faults();
        for (std::size_t k = 4; k < downloads.size(); ++k) backend_->add_fault(c.fault("/blobs/" + downloads[k].hash));

        CancelFlag cancel{false};
        std::mutex reports_mutex;
        std::size_t reports = 0;
        auto run = std::async(std::launch::async, [&, p = std::move(plan).value()]() mutable {
            return apply_patch(runtime_, client_, install, manifest_, std::move(p), cancel, [&](const Progress&) {
                std::lock_guard lock(reports_mutex);
                ++reports;
            });
        });
        const fs::path chunk_dir = staging_chunk_dir(install);
        std::set<std::string> first_four;
        for (std::size_t k = 0; k < 4; ++k) first_four.insert(downloads[k].hash);
        ASSERT_TRUE(test_support::eventually([&] { return staged_names(chunk_dir) == first_four; }));
        ASSERT_TRUE(backend_->await_open_requests_at_least(16, 10s)) << backend_->open_requests() << " open";
        const std::size_t reports_at_cancel = [&] {
            std::lock_guard lock(reports_mutex);
            return reports;
        }();

        cancel = true;
        if (run.wait_for(1s) != std::future_status::ready) {
            backend_.reset();  // ends what still trickles or waits, so that the run can end
            (void)run.get();
            FAIL() << "the run was still going 1 s after the cancel";
        }
        const Result<void> result = run.get();
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().is_cancelled()) << result.error().chain_text();
        EXPECT_EQ(reports, reports_at_cancel) << "an abandoned download reported progress";
        for (const std::string& name : staged_names(chunk_dir)) {
            EXPECT_TRUE(first_four.count(name) == 1 || name.ends_with(".tmp")) << name << " was staged";
        }
        for (const std::string& hash : first_four) EXPECT_TRUE(fs::exists(chunk_dir / hash)) << hash << " went";
        // A server that sends nothing sees the hang-up only when its delay ends; one that trickles
        // sees it at its next byte but one.
        if (c.trickles) {
            EXPECT_TRUE(backend_->await_open_requests_at_most(0, 5s))
                << backend_->open_requests() << " requests still open 5 s after the cancel";
        }
        EXPECT_LE(backend_->requests_to("/blobs/*").size(), 20u) << "a download started after the cancel";
        backend_->clear_requests();
    }
}

// The install phase's direct fetches, of chunks staged when planning and gone when installing,
// stop for a cancel too: the run ends within a second while the first one trickles.
TEST_F(AbandonedDownloads, ACancelStopsADirectFetchOfTheInstallPhase) {
    const fs::path install = install_;
    const fs::path chunk_dir = staging_chunk_dir(install);
    const FileEntry& file = manifest_.files.at(0);
    fs::create_directories(chunk_dir);
    for (std::size_t k = 0; k < file.chunks.size(); ++k)
        test_support::write_file(chunk_dir / file.chunks[k].hash, std::string_view(content_).substr(k * 1024, 1024));
    const CancelFlag never{false};
    auto plan = plan_patch(install, manifest_, false, never, [](const Progress&) {});
    ASSERT_TRUE(plan.ok());
    ASSERT_TRUE(plan->downloads.empty());
    fs::remove_all(chunk_dir);
    backend_->add_fault(Fault::slow_body("/blobs/*", 1));

    CancelFlag cancel{false};
    auto run = std::async(std::launch::async, [&, p = std::move(plan).value()]() mutable {
        return apply_patch(runtime_, client_, install, manifest_, std::move(p), cancel, [](const Progress&) {});
    });
    ASSERT_TRUE(backend_->await_open_requests_at_least(1, 10s));
    cancel = true;
    if (run.wait_for(1s) != std::future_status::ready) {
        backend_.reset();  // ends the trickle, so that the run can end
        (void)run.get();
        FAIL() << "the run was still going 1 s after the cancel";
    }
    const Result<void> result = run.get();
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is_cancelled()) << result.error().chain_text();
    EXPECT_EQ(backend_->requests_to("/blobs/*").size(), 1u);
    EXPECT_TRUE(backend_->await_open_requests_at_most(0, 5s)) << "the trickling reply was not hung up";
}

}  // namespace
}  // namespace corvanite::backend
