/*
 * Maps a served file's extension to its content type through a fixed table that is searched in
 * order.
 */
#include "mime_types.hpp"

#include <array>
#include <string>
#include <utility>

#include "corvanite/text/text_case.hpp"

namespace corvanite::platform {
namespace {

// The count in the array type must match the number of entries listed.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> known_types{{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"css", "text/css"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"txt", "text/plain"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"ico", "image/vnd.microsoft.icon"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
}};

}  // namespace

std::string_view mime_type_for_path(std::string_view path) {
    const auto slash = path.rfind('/');
    // Only the last path segment is looked at, so a dot in a folder name is ignored.
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // A name with no dot, or one that starts with its only dot, such as ".htaccess", has no
    // extension.
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    // For "css/Site.CSS" this gives "css", which matches "text/css".
    const std::string ext = ascii_lower(name.substr(dot + 1));
    for (const auto& [known, type] : known_types) {
        if (ext == known) return type;
    }
    return "application/octet-stream";
}

}  // namespace corvanite::platform
