#pragma once
// What the launcher asks of the desktop it runs on, besides its window and its credential store:
// starting its children, opening a folder in the file manager, and the per-user folders it keeps
// its files in. The platform implements it.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvanite/result.hpp"

namespace corvanite::launcher {

struct ChildStart {
    std::string program;                                  // a path, or a name searched on PATH when it has no "/"
    std::vector<std::string> args;                        // after argv[0], which is `program`; passed as they are
    std::optional<std::filesystem::path> working_folder;  // none: the launcher's own
};

// A command line the system can carry: no NUL in the program, an argument or the folder, which
// would end the text early. Checked again by Desktop::start_child; callers use it to refuse
// before they change anything for the start.
Result<void> check_child_start(const ChildStart& start);

class Desktop {
public:
    virtual ~Desktop() = default;

    // Every child is started the same way: the standard handles (descriptors 0 to 2) and nothing
    // else of the launcher's, an empty signal mask and every signal at its default, and a session
    // of its own, so that it lives on apart from the launcher and the signals of its terminal.
    //
    // Starts the child and gives its process id; the caller waits for it (wait_for_child). Fails
    // with the system's error when it cannot be started.
    virtual Result<pid_t> start_child(const ChildStart& start) const = 0;
    // Waits for the child to end, without a limit; a failed wait counts as ended.
    virtual void wait_for_child(pid_t pid) const = 0;
    // Starts `program` with `args` and leaves it: it is reaped in the background, never waited
    // for by the caller.
    virtual Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args) const = 0;
    // Opens `folder` in the desktop's file manager.
    virtual Result<void> open_folder(const std::filesystem::path& folder) const = 0;

    // The application's data folder (where settings.json lives): the roaming application-data
    // folder joined with the application's identifier. An error when it cannot be named.
    virtual Result<std::filesystem::path> app_data_folder(std::string_view identifier) const = 0;
    // The local application-data folder (the default install folder's parent). An error when it
    // cannot be named.
    virtual Result<std::filesystem::path> local_data_folder() const = 0;
};

}  // namespace corvanite::launcher
