#include "game_process.hpp"

#include <sys/stat.h>

#include <optional>

namespace corvanite::launcher {

namespace {

// Gives execute permission to each class that may read the file; the mode it had, when it
// changed. A failure is left for the start to report.
std::optional<mode_t> grant_execute_permission(const std::filesystem::path& program) {
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const mode_t before = info.st_mode & 07777;
    mode_t mode = before;
    if (mode & S_IRUSR) mode |= S_IXUSR;
    if (mode & S_IRGRP) mode |= S_IXGRP;
    if (mode & S_IROTH) mode |= S_IXOTH;
    if (mode == before || ::chmod(program.c_str(), mode) != 0) return std::nullopt;
    return before;
}

}  // namespace

Result<GameProcess> start_game_process(std::shared_ptr<const Desktop> desktop, const std::filesystem::path& program,
                                       const std::vector<std::string>& args,
                                       const std::filesystem::path& working_folder) {
    const ChildStart start{program.string(), args, working_folder};
    CV_TRY(check_child_start(start));
    const std::optional<mode_t> before = grant_execute_permission(program);
    auto pid = desktop->start_child(start);
    if (!pid) {
        // A refused start changes nothing.
        if (before) (void)::chmod(program.c_str(), *before);
        return std::move(pid).error();
    }
    return GameProcess{*pid, std::move(desktop)};
}

void wait_for_exit(const GameProcess& game) { game.desktop->wait_for_child(game.pid); }

}  // namespace corvanite::launcher
