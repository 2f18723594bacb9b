// corvanite-bench-manifest: what the baselines and the report need to know about a manifest.

#include <cstdio>
#include <string>
#include <unordered_set>

#include "corvanite/command_line/options.hpp"
#include "die.hpp"
#include "manifest_file.hpp"

namespace {

using namespace corvanite;
using namespace corvanite::bench;

constexpr const char* usage =
    "usage: corvanite-bench-manifest COMMAND ...\n"
    "  curl-config MANIFEST URL DIR  curl config fetching each distinct blob to DIR/<hash>.zst\n"
    "  files MANIFEST                the file paths, each followed by a NUL byte\n"
    "  stats MANIFEST                one JSON line: files, bytes, chunks, distinct chunks, csize\n"
    "  distinct-csize MANIFEST       sum of csize of its distinct chunks: what a full install fetches\n"
    "  unshared-csize OLD NEW        sum of csize of NEW's distinct chunks that OLD lacks\n";

constexpr const char* program = "corvanite-bench-manifest";

// Ends the program through die with the whole error chain when reading or parsing fails, so every
// caller gets a manifest.
Manifest load(const std::string& path) {
    auto manifest = read_manifest_file(path);
    if (!manifest) die(program, manifest.error().chain_text());
    return std::move(manifest).value();
}

// Prints one url/output pair of curl config for each distinct hash, in the order it is first met
// in the manifest; a later reference to the same hash prints nothing.
void curl_config(const Manifest& manifest, const std::string& url, const std::string& dir) {
    std::unordered_set<std::string> seen;
    for (const FileEntry& file : manifest.files) {
        for (const ChunkRef& chunk : file.chunks) {
            if (!seen.insert(chunk.hash).second) continue;
            std::printf("url = \"%s/blobs/%s\"\noutput = \"%s/%s.zst\"\n", url.c_str(), chunk.hash.c_str(), dir.c_str(),
                        chunk.hash.c_str());
        }
    }
}

// bytes sums the file sizes, chunks counts every chunk reference, repeats included, and
// distinct_csize adds a chunk's csize only on its first sighting: two files both using chunk A
// with csize 10 give chunks 2, distinct_chunks 1, distinct_csize 10.
void stats(const Manifest& manifest) {
    std::unordered_set<std::string> seen;
    unsigned long long bytes = 0, chunks = 0, csize = 0;
    for (const FileEntry& file : manifest.files) {
        bytes += file.size;
        for (const ChunkRef& chunk : file.chunks) {
            ++chunks;
            if (seen.insert(chunk.hash).second) csize += chunk.csize;
        }
    }
    std::printf("{\"files\":%zu,\"bytes\":%llu,\"chunks\":%llu,\"distinct_chunks\":%zu,\"distinct_csize\":%llu}\n",
                manifest.files.size(), bytes, chunks, seen.size(), csize);
}

}  // namespace

// Picks the command from the first positional word and accepts it only with its exact word count;
// any other word, count or a missing command ends through options.fail.
int main(int argc, char** argv) {
    const command_line::Options options(argc, argv, {program, usage, {}, {}});
    const auto& words = options.positional();
    if (words.empty()) options.fail("a command is required");
    const std::string& command = words[0];
    if (command == "curl-config" && words.size() == 4) {
        curl_config(load(words[1]), words[2], words[3]);
    } else if (command == "files" && words.size() == 2) {
        for (const FileEntry& file : load(words[1]).files)
            std::fwrite(file.path.c_str(), 1, file.path.size() + 1, stdout);
    } else if (command == "stats" && words.size() == 2) {
        stats(load(words[1]));
    } else if (command == "distinct-csize" && words.size() == 2) {
        // Compares against an empty manifest, so no hash is known in advance and the sum is the
        // csize of each distinct chunk once.
        std::printf("%llu\n", static_cast<unsigned long long>(unshared_csize(Manifest{}, load(words[1]))));
    } else if (command == "unshared-csize" && words.size() == 3) {
        std::printf("%llu\n", static_cast<unsigned long long>(unshared_csize(load(words[1]), load(words[2]))));
    } else {
        options.fail("unknown command or wrong arguments");
    }
    return 0;
}
