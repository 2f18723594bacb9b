#pragma once
// The build manifest: one published build, its launch command and its files as chunk lists.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvanite/result.hpp"

namespace corvanite {

struct ChunkRef {
    std::string hash;         // hash text of the uncompressed bytes; the chunk's address
    std::uint32_t size = 0;   // uncompressed length
    std::uint32_t csize = 0;  // stored (compressed) length; only counts download bytes
    bool operator==(const ChunkRef&) const = default;
};

struct FileEntry {
    std::string path;  // relative, '/'-separated
    std::uint64_t size = 0;
    std::string hash;  // hash text of the whole file
    std::vector<ChunkRef> chunks;
    bool operator==(const FileEntry&) const = default;
};

struct Launch {
    std::string exe;
    std::vector<std::string> args;
    bool operator==(const Launch&) const = default;
};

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

struct ManifestSummary {
    std::string version;
    std::string build_id;
    std::uint64_t created = 0;
    std::string notes;
    std::uint64_t total_size = 0;
    std::uint64_t file_count = 0;
    bool operator==(const ManifestSummary&) const = default;
};

// Reads one manifest JSON document (object or positional form).
Result<Manifest> parse_manifest(std::string_view bytes);
// Compact JSON, every key in field order, no trailing line break.
Result<std::string> serialize_manifest(const Manifest& manifest);
ManifestSummary summarize_manifest(const Manifest& manifest);

}  // namespace corvanite
