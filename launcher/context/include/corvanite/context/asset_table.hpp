#pragma once
// The page's files as the program carries them: each one brotli stream, looked up by its
// absolute path in the page's address space ("/index.html"). Made at build time by
// tools/embed_assets; the data is static and read-only.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "corvanite/result.hpp"

namespace corvanite::context {

struct EmbeddedAsset {
    std::string_view path;    // "/img/hero.png"
    std::string_view brotli;  // the compressed bytes
    std::size_t plain_size;   // length once decompressed
};

// Script-source hashes for one page, as the policy writes them ("'sha256-…'").
struct PageScriptHashes {
    std::string_view page;  // "/index.html"
    std::span<const std::string_view> hashes;
};

class AssetTable {
public:
    AssetTable() = default;
    // `entries` must be sorted by path (the generator writes them so).
    AssetTable(std::span<const EmbeddedAsset> entries, std::span<const std::string_view> global_script_hashes,
               std::span<const PageScriptHashes> page_script_hashes)
        : entries_(entries), global_hashes_(global_script_hashes), page_hashes_(page_script_hashes) {}

    // Exact match of the whole key; nullptr when absent.
    const EmbeddedAsset* find(std::string_view path) const;
    // The file's plain bytes; an error when absent or when its stream does not decode.
    Result<std::string> read(std::string_view path) const;

    std::span<const EmbeddedAsset> entries() const { return entries_; }
    std::span<const std::string_view> global_script_hashes() const { return global_hashes_; }
    std::span<const PageScriptHashes> page_script_hashes() const { return page_hashes_; }

private:
    std::span<const EmbeddedAsset> entries_;
    std::span<const std::string_view> global_hashes_;
    std::span<const PageScriptHashes> page_hashes_;
};

// Decodes one asset's brotli stream; its length must come out as `plain_size`.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace corvanite::context
