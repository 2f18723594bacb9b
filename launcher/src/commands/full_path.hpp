#pragma once
// The platform's own full-path test, which an install folder must pass.

#include <string_view>

namespace corvanite::launcher {

// A path that begins with "/" and holds no NUL. A NUL cannot be part of a path here: the system
// calls would see only the text before it, so the launcher would work on another folder than the
// one it shows.
inline bool is_full_path(std::string_view path) {
    return !path.empty() && path.front() == '/' && path.find('\0') == std::string_view::npos;
}

}  // namespace corvanite::launcher
