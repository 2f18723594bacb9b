/*
 * Turns manifest text into a Manifest and back through the json record helpers, and condenses a
 * manifest into a summary.
 */
#include "corvanite/patch/manifest.hpp"

#include "corvanite/json/record.hpp"

namespace corvanite {

Result<Manifest> parse_manifest(std::string_view bytes) { return json::from_text<Manifest>(bytes); }

Result<std::string> serialize_manifest(const Manifest& manifest) { return json::to_text(manifest); }

ManifestSummary summarize_manifest(const Manifest& manifest) {
    ManifestSummary summary;
    summary.version = manifest.version;
    summary.build_id = manifest.build_id;
    summary.created = manifest.created;
    summary.notes = manifest.notes;
    // The total is of the files' declared sizes, not of their chunks; an empty file list gives
    // zero.
    for (const FileEntry& entry : manifest.files) summary.total_size += entry.size;
    summary.file_count = manifest.files.size();
    return summary;
}

}  // namespace corvanite
