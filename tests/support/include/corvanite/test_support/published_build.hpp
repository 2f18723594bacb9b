#pragma once
// Real builds published in-process, as the tests that download, install or launch them need, and
// the fixture those tests share: a build published from real files and served by the fixture
// backend.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "corvanite/patch/install_state.hpp"
#include "corvanite/patch/manifest.hpp"
#include "corvanite/fixture/fixture_backend.hpp"
#include "corvanite/test_support/temp_dir.hpp"
#include "corvanite/test_support/test_files.hpp"
#include "corvanite/publish/publish.hpp"
#include "corvanite/fixture/test_keys.hpp"

namespace corvanite::test_support {

// `source` published into `build_root` as `version`, launched by `exe`, signed with the
// development key and dated at a fixed time, so that the same content gives the same build.
inline publish::PublishOptions build_options(std::filesystem::path source, std::filesystem::path build_root,
                                             std::string version, std::string exe = "Game.exe") {
    publish::PublishOptions o;
    o.source = std::move(source);
    o.build_root = std::move(build_root);
    o.private_key = fixture::dev_manifest_private_key();
    o.version = std::move(version);
    o.exe = std::move(exe);
    o.created = 1700000000;
    return o;
}

// The build published with `options`; a failure fails the test and gives an empty result.
inline publish::PublishResult publish_or_fail(const publish::PublishOptions& options) {
    auto published = publish::publish_build(options);
    EXPECT_TRUE(published.ok()) << published.error().chain_text();
    return published.ok() ? std::move(published).value() : publish::PublishResult{};
}

// A folder of the test's own holding the game's files (`source_`, written by the test), the
// build root they are published into (`root_`) and an install folder (`install_`, not made), with
// a fixture backend serving the build root once `serve` has started it. The backend ends in
// TearDown, before the members of the test's own fixture (run times, clients) go, and the folder
// with everything in it when the test ends. Public, as the rows of parameterized tests arrange
// their cases through it.
class PublishedBuildTest : public testing::Test {
public:
    using AdjustOptions = std::function<void(publish::PublishOptions&)>;

    // The options `publish` uses: `source_` into `root_` in chunks of `chunk_size`.
    publish::PublishOptions options(std::string version) const {
        auto o = build_options(source_, root_, std::move(version));
        o.chunk_size = chunk_size;
        return o;
    }

    // The source published as `version`, with the options changed by `adjust` first; a failure
    // fails the test and gives an empty result.
    publish::PublishResult publish(std::string version, const AdjustOptions& adjust = {}) {
        auto o = options(std::move(version));
        if (adjust) adjust(o);
        return publish_or_fail(o);
    }

    // `manifest` as the install folder's record of its build, as a finished install leaves it.
    void record_installed(const Manifest& manifest) const {
        auto text = serialize_manifest(manifest);
        ASSERT_TRUE(text.ok()) << text.error().chain_text();
        write_file(installed_state_path(install_), *text);
    }

    // Starts the backend that serves the build root (published or not, now or later).
    fixture::FixtureBackend& serve() {
        backend_ = std::make_unique<fixture::FixtureBackend>(fixture::FixtureOptions{.build_root = root_});
        return *backend_;
    }

    void TearDown() override { backend_.reset(); }

    static constexpr std::uint32_t chunk_size = 64 * 1024;

    const TempDir dir_{"published-build"};
    const std::filesystem::path source_ = dir_ / "game";
    const std::filesystem::path root_ = dir_ / "root";
    const std::filesystem::path install_ = dir_ / "install";
    std::unique_ptr<fixture::FixtureBackend> backend_;
};

}  // namespace corvanite::test_support
