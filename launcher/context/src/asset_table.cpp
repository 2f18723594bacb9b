/*
 * Looks up embedded assets by path and inflates their Brotli-compressed bytes to their recorded
 * plain size. read joins the two steps, and either step's failure becomes an error that names the
 * path.
 */
#include "corvanite/context/asset_table.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace corvanite::context {

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
    // Binary search, so entries_ must be sorted ascending by path or an existing asset can be
    // missed; lower_bound stops at the first entry not below path, so the exact match is checked
    // next.
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                                     [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
    if (it == entries_.end() || it->path != path) return nullptr;
    return &*it;
}

Result<std::string> AssetTable::read(std::string_view path) const {
    const EmbeddedAsset* asset = find(path);
    if (asset == nullptr) return Error::message("no embedded asset " + std::string(path));
    return decompress_asset(*asset);
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
    std::string out(asset.plain_size, '\0');
    std::size_t decoded = out.size();
    // One extra byte of room would hide a stream longer than recorded; decode into
    // exactly plain_size and treat anything but success as damage.
    const BrotliDecoderResult r =
        BrotliDecoderDecompress(asset.brotli.size(), reinterpret_cast<const std::uint8_t*>(asset.brotli.data()),
                                &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
    // A stream that ends early leaves decoded below plain_size and is refused as well.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.plain_size) {
        return Error::message("embedded asset " + std::string(asset.path) + " does not decode");
    }
    return out;
}

}  // namespace corvanite::context
