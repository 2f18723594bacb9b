#pragma once
// The build history of a build root (history.json): the summaries of every published build,
// newest first, in the form the backend serves and the launcher reads.

#include <filesystem>
#include <vector>

#include "corvanite/patch/manifest.hpp"
#include "corvanite/result.hpp"

namespace corvanite::publish {

// The history at `path`; empty when there is none yet. A file that cannot be read, or is no list
// of build summaries, is an error naming it: a publish must not replace a history it cannot keep.
Result<std::vector<ManifestSummary>> read_history(const std::filesystem::path& path);

// `history` with `newest` put first, written over the file at `path` as a whole.
Result<void> write_history(const std::filesystem::path& path, std::vector<ManifestSummary> history,
                           ManifestSummary newest);

}  // namespace corvanite::publish
