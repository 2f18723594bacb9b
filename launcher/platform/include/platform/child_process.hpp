#pragma once
// Starting a program without waiting for it.

#include <filesystem>
#include <string>
#include <vector>

#include "corvanite/result.hpp"

namespace corvanite::shell {

// Starts `program` (searched on PATH when it has no "/") with `args` as its arguments,
// passed as they are. The child is reaped in the background, never waited for by the
// caller. Fails with the system's error when the program cannot be started.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args);

// Opens `folder` in the desktop's file manager (xdg-open).
Result<void> open_folder(const std::filesystem::path& folder);

}  // namespace corvanite::shell
