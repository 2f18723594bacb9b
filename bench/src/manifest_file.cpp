#include "manifest_file.hpp"

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>

namespace corvanite::bench {

Result<Manifest> read_manifest_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error::message("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    auto manifest = parse_manifest(text.str());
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
            if (known.insert(chunk.hash).second) total += chunk.csize;
        }
    }
    return total;
}

}  // namespace corvanite::bench
