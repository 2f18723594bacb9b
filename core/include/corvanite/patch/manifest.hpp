#pragma once
// The build manifest: one published build, its launch command and its files as chunk lists.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvanite/json/record.hpp"
#include "corvanite/result.hpp"

namespace corvanite {

struct ChunkRef {
    std::string hash;         // hash text of the uncompressed bytes; the chunk's address
    std::uint32_t size = 0;   // uncompressed length
    std::uint32_t csize = 0;  // stored (compressed) length; only counts download bytes
    bool operator==(const ChunkRef&) const = default;
};

inline auto json_record(json::Tag<ChunkRef>) {
    using json::field;
    return json::record<ChunkRef>("ChunkRef", field("hash", &ChunkRef::hash), field("size", &ChunkRef::size),
                                  field("csize", &ChunkRef::csize));
}

struct FileEntry {
    std::string path;  // relative, '/'-separated
    std::uint64_t size = 0;
    std::string hash;  // hash text of the whole file
    std::vector<ChunkRef> chunks;
    bool operator==(const FileEntry&) const = default;
};

inline auto json_record(json::Tag<FileEntry>) {
    using json::field;
    return json::record<FileEntry>("FileEntry", field("path", &FileEntry::path), field("size", &FileEntry::size),
                                   field("hash", &FileEntry::hash), field("chunks", &FileEntry::chunks));
}

struct Launch {
    std::string exe;
    std::vector<std::string> args;
    bool operator==(const Launch&) const = default;
};

inline auto json_record(json::Tag<Launch>) {
    return json::record<Launch>("Launch", json::field("exe", &Launch::exe), json::optional("args", &Launch::args));
}

struct Manifest {
    std::string app;
    std::string platform;
    std::string version;
    std::string build_id;
    std::uint64_t created = 0;
    std::string notes;
    Launch launch;
    std::vector<FileEntry> files;
    bool operator==(const Manifest&) const = default;
};

inline auto json_record(json::Tag<Manifest>) {
    using json::field;
    return json::record<Manifest>("Manifest", field("app", &Manifest::app), field("platform", &Manifest::platform),
                                  field("version", &Manifest::version), field("build_id", &Manifest::build_id),
                                  field("created", &Manifest::created), json::optional("notes", &Manifest::notes),
                                  field("launch", &Manifest::launch), field("files", &Manifest::files));
}

struct ManifestSummary {
    std::string version;
    std::string build_id;
    std::uint64_t created = 0;
    std::string notes;
    std::uint64_t total_size = 0;
    std::uint64_t file_count = 0;
    bool operator==(const ManifestSummary&) const = default;
};

inline auto json_record(json::Tag<ManifestSummary>) {
    using namespace json;
    return record<ManifestSummary>(
        "ManifestSummary", field("version", &ManifestSummary::version), field("build_id", &ManifestSummary::build_id),
        field("created", &ManifestSummary::created), optional("notes", &ManifestSummary::notes),
        field("total_size", &ManifestSummary::total_size), field("file_count", &ManifestSummary::file_count));
}

// Reads one manifest JSON document (object or positional form).
Result<Manifest> parse_manifest(std::string_view bytes);
// Compact JSON, every key in field order, no trailing line break.
Result<std::string> serialize_manifest(const Manifest& manifest);
ManifestSummary summarize_manifest(const Manifest& manifest);

}  // namespace corvanite
