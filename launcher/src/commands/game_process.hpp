#pragma once
// The game as an operating-system process: started once, waited for once by its exit watcher.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "corvanite/launcher/desktop.hpp"
#include "corvanite/result.hpp"

namespace corvanite::launcher {

struct GameProcess {
    pid_t pid = -1;
    std::shared_ptr<const Desktop> desktop;  // where it was started, and is waited for
};

// Starts `program` with the arguments exactly as given (argv[0] is the program's path) in
// `working_folder` on `desktop`, as every child is started (Desktop::start_child), with the
// launcher's environment. Builds carry no file modes, so an unpacked executable may lack its
// execute bits: each class that may read the file gets to execute it too, and gets it taken
// back when the start fails. The error is the system's; an argument holding a NUL, which no
// command line can carry, is refused as an invalid argument before the file is touched.
Result<GameProcess> start_game_process(std::shared_ptr<const Desktop> desktop, const std::filesystem::path& program,
                                       const std::vector<std::string>& args,
                                       const std::filesystem::path& working_folder);

// Waits for the process to end, without a limit; a failed wait counts as ended. The exit code
// is not used.
void wait_for_exit(const GameProcess& game);

}  // namespace corvanite::launcher
