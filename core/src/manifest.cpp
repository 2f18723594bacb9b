/*
 * Describes how each manifest type maps to a JSON object. Each json_record overload names the type
 * and binds JSON keys to its members, with args and notes bound through json::optional and every
 * other key through field. These descriptions are what json::from_text and json::to_text use to
 * parse and serialize a Manifest. summarize_manifest copies the release fields and totals the file
 * entries.
 */
#include "corvanite/manifest.hpp"

#include "corvanite/json_record.hpp"

namespace corvanite {

inline auto json_record(json::Tag<ChunkRef>) {
    using json::field;
    return json::record<ChunkRef>("ChunkRef", field("hash", &ChunkRef::hash), field("size", &ChunkRef::size),
                                  field("csize", &ChunkRef::csize));
}

inline auto json_record(json::Tag<FileEntry>) {
    using json::field;
    return json::record<FileEntry>("FileEntry", field("path", &FileEntry::path), field("size", &FileEntry::size),
                                   field("hash", &FileEntry::hash), field("chunks", &FileEntry::chunks));
}

inline auto json_record(json::Tag<Launch>) {
    // Only args goes through json::optional here; exe is bound with field like the keys of the
    // other records.
    return json::record<Launch>("Launch", json::field("exe", &Launch::exe), json::optional("args", &Launch::args));
}

inline auto json_record(json::Tag<Manifest>) {
    using json::field;
    return json::record<Manifest>("Manifest", field("app", &Manifest::app), field("platform", &Manifest::platform),
                                  field("version", &Manifest::version), field("build_id", &Manifest::build_id),
                                  field("created", &Manifest::created), json::optional("notes", &Manifest::notes),
                                  field("launch", &Manifest::launch), field("files", &Manifest::files));
}

// A parse failure comes back as the Result's error, not as a partly filled Manifest.
Result<Manifest> parse_manifest(std::string_view bytes) { return json::from_text<Manifest>(bytes); }

Result<std::string> serialize_manifest(const Manifest& manifest) { return json::to_text(manifest); }

ManifestSummary summarize_manifest(const Manifest& manifest) {
    ManifestSummary summary;
    summary.version = manifest.version;
    summary.build_id = manifest.build_id;
    summary.created = manifest.created;
    summary.notes = manifest.notes;
    // Adds each entry's size, not its chunks' csize, onto the default-constructed total; an empty
    // file list leaves the total as constructed and file_count at 0.
    for (const FileEntry& entry : manifest.files) summary.total_size += entry.size;
    summary.file_count = manifest.files.size();
    return summary;
}

}  // namespace corvanite
