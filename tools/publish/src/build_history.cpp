/*
 * Reads a build root's history.json as a list of build summaries and writes it back with a new
 * summary in front, replacing the file in one step.
 */
#include "build_history.hpp"

#include <string>

#include "corvanite/io/posix_file.hpp"
#include "corvanite/json/record.hpp"
#include "file_writer.hpp"

namespace corvanite::publish {

Result<std::vector<ManifestSummary>> read_history(const std::filesystem::path& path) {
    auto text = posix_file::read_file_if_present(path);
    // A read failure is an error, not an empty history, so a publish cannot overwrite a history it
    // could not read.
    if (!text) return text.error().context("could not read the build history " + path.string());
    // The first publish into a root has no history yet.
    if (!*text) return std::vector<ManifestSummary>{};
    return json::from_text<std::vector<ManifestSummary>>(**text,
                                                         "the build history " + path.string() + " is not valid");
}

Result<void> write_history(const std::filesystem::path& path, std::vector<ManifestSummary> history,
                           ManifestSummary newest) {
    // The history is kept newest first, so the new summary goes to the front.
    history.insert(history.begin(), std::move(newest));
    return write_file_atomically(path, json::to_text(history));
}

}  // namespace corvanite::publish
