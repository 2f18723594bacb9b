/*
 * Starts a program found by PATH search with posix_spawnp and has a detached thread reap it, so
 * callers never wait; opening a folder is that start with xdg-open.
 */
#include "platform/spawn_detached.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace corvanite::shell {

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    // argv holds the program as given, then the arguments unchanged, then the null entry that
    // posix_spawnp needs.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return Error::io_errno(rc);
    // A reaper keeps the finished child from lingering as a zombie.
    std::thread([pid] {
        int status = 0;
        // A wait broken by a signal is retried.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

Result<void> open_folder(const std::filesystem::path& folder) { return spawn_detached("xdg-open", {folder.string()}); }

}  // namespace corvanite::shell
