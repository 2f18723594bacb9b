#pragma once
// Manifests as the publisher leaves them in a build root, and the figures drawn from them.

#include <cstdint>
#include <filesystem>

#include "corvanite/patch/manifest.hpp"
#include "corvanite/result.hpp"

namespace corvanite::bench {

Result<Manifest> read_manifest_file(const std::filesystem::path& path);

// Sum of csize over the distinct chunks of `next` that `previous` does not have: what an update
// from `previous` to `next` has to download.
std::uint64_t unshared_csize(const Manifest& previous, const Manifest& next);

}  // namespace corvanite::bench
