#pragma once
// Starting the launcher's children (the game, the program that opens a folder, the update
// installer), all the same way: the standard handles (descriptors 0 to 2) and nothing else of
// the launcher's, an empty signal mask and every signal at its default, and a session of their
// own, so that they live on apart from the launcher and the signals of its terminal.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "corvanite/result.hpp"

namespace corvanite::platform {

struct ChildStart {
    std::string program;                                  // a path, or a name searched on PATH when it has no "/"
    std::vector<std::string> args;                        // after argv[0], which is `program`; passed as they are
    std::optional<std::filesystem::path> working_folder;  // none: the launcher's own
};

// A command line the system can carry: no NUL in the program, an argument or the folder, which
// would end the text early. Checked again by start_child; callers use it to refuse before they
// change anything for the start.
Result<void> check_child_start(const ChildStart& start);

// Starts the child and gives its process id; the caller waits for it (wait_for_child). Fails
// with the system's error when it cannot be started.
Result<pid_t> start_child(const ChildStart& start);

// Waits for the child to end, without a limit; a failed wait counts as ended.
void wait_for_child(pid_t pid);

// Starts `program` with `args` and leaves it: it is reaped in the background, never waited for
// by the caller.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args);

// Opens `folder` in the desktop's file manager (xdg-open).
Result<void> open_folder(const std::filesystem::path& folder);

}  // namespace corvanite::platform
