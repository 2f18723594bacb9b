#pragma once
// Starting the launcher's children (the game, the program that opens a folder, the update
// installer), all the same way (see launcher::Desktop): with posix_spawn, only the standard
// handles, every signal at its default and unblocked, in a session of their own.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "corvanite/launcher/desktop.hpp"
#include "corvanite/result.hpp"

namespace corvanite::platform {

// The child's process id, or the system's error when it cannot be started.
Result<pid_t> start_child(const launcher::ChildStart& start);

// Without a limit; a failed wait counts as ended.
void wait_for_child(pid_t pid);

// Reaped in the background.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args);

// With xdg-open.
Result<void> open_folder(const std::filesystem::path& folder);

}  // namespace corvanite::platform
