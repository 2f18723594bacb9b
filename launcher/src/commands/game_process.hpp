#pragma once
// The game as an operating-system process: started once, waited for once by its exit watcher.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "corvanite/result.hpp"

namespace corvanite::launcher {

struct GameProcess {
    pid_t pid = -1;
};

// Starts `program` with the arguments exactly as given (argv[0] is the program's path) in
// `working_folder`, as the platform starts every child (platform/child_process.hpp), with the
// launcher's environment. Builds carry no file modes, so an unpacked executable may lack its
// execute bits: each class that may read the file gets to execute it too, and gets it taken
// back when the start fails. The error is the system's; an argument holding a NUL, which no
// command line can carry, is refused as an invalid argument before the file is touched.
Result<GameProcess> start_game_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                       const std::filesystem::path& working_folder);

// Waits for the process to end, without a limit; a failed wait counts as ended. The exit code
// is not used.
void wait_for_exit(const GameProcess& game);

}  // namespace corvanite::launcher
