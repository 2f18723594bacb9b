/*
 * Builds and recognises URLs of the embedded page's origin and turns request paths into
 * asset-table keys.
 */
#include "page_origin.hpp"

#include "corvanite/text/hex.hpp"

namespace corvanite::platform {
namespace {

std::string origin_prefix() { return std::string(page_scheme) + "://" + std::string(page_host) + "/"; }

}  // namespace

std::string page_url(std::string_view relative_url) { return origin_prefix() + std::string(relative_url); }

bool is_own_page(std::string_view uri) {
    // The scheme is case-insensitive in URIs, but WebKit hands us normalised lower case.
    return uri.starts_with(origin_prefix());
}

std::optional<std::string> asset_key_from_request_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            out += path[i];
            continue;
        }
        // A '%' needs two more characters. For "a%4", with i at 1, 1 + 2 >= 3, so the path is
        // refused.
        if (i + 2 >= path.size()) return std::nullopt;
        const int hi = hex_digit_value(path[i + 1]);
        const int lo = hex_digit_value(path[i + 2]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
        // "%41" gives 4 * 16 + 1 = 65, the byte 'A'.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

}  // namespace corvanite::platform
