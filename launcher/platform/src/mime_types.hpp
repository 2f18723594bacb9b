#pragma once
// Content types of the files the shell serves, chosen by file extension.

#include <string_view>

namespace corvanite::platform {

// The type for `path` by its last extension, ignoring letter case;
// "application/octet-stream" for anything unknown.
std::string_view mime_type_for_path(std::string_view path);

}  // namespace corvanite::platform
