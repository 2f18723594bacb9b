#pragma once
// Where the embedded page lives: a URI scheme of our own, served by the shell from the
// asset table. Pages under this origin are the program's own; anything else is remote.

#include <optional>
#include <string>
#include <string_view>

namespace corvanite::platform {

inline constexpr std::string_view page_scheme = "corvanite";
inline constexpr std::string_view page_host = "app";

// "corvanite://app/" followed by `relative_url` ("index.html").
std::string page_url(std::string_view relative_url);

// True when `uri` is a document of the embedded page's origin.
bool is_own_page(std::string_view uri);

// The asset-table key for a request path: percent escapes decoded; nullopt when an escape
// is malformed or decodes to a NUL byte.
std::optional<std::string> asset_key_from_request_path(std::string_view path);

}  // namespace corvanite::platform
