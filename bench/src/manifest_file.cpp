/*
 * Loads a manifest from disk and measures what moving between two manifests costs in compressed
 * bytes. read_manifest_file reads the whole file and then parses it, adding the path to whichever
 * error ends it. unshared_csize first collects every chunk hash of the older manifest and then
 * adds each hash of the newer one, counting a chunk only when that add is new.
 */
#include "manifest_file.hpp"

#include <string>
#include <string_view>
#include <unordered_set>

#include "corvanite/io/posix_file.hpp"

namespace corvanite::bench {

Result<Manifest> read_manifest_file(const std::filesystem::path& path) {
    auto text = posix_file::read_file(path);
    if (!text) return std::move(text).error().context("cannot read " + path.string());
    auto manifest = parse_manifest(*text);
    if (!manifest) return std::move(manifest).error().context("read " + path.string());
    return manifest;
}

std::uint64_t unshared_csize(const Manifest& previous, const Manifest& next) {
    std::unordered_set<std::string_view> known;
    for (const FileEntry& file : previous.files)
        for (const ChunkRef& chunk : file.chunks) known.insert(chunk.hash);
    std::uint64_t total = 0;
    for (const FileEntry& file : next.files) {
        for (const ChunkRef& chunk : file.chunks) {
            // The insert fails for a hash held by previous or met earlier in next, so a repeated
            // chunk counts once: next referencing one new chunk of csize 100 from two files adds
            // 100, not 200.
            if (known.insert(chunk.hash).second) total += chunk.csize;
        }
    }
    return total;
}

}  // namespace corvanite::bench
