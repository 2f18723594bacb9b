/*
 * Runs a program to completion with its standard output and error captured through two pipes. The
 * child starts with the parent's environment edited by the options, and with default signal
 * handling and an empty signal mask. A poll loop drains both pipes until they close or the time
 * limit passes, at which point the child is killed. The child is then reaped, and its exit code is
 * recorded only for a normal exit.
 */
#include "corvanite/test_support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace corvanite::test_support {
namespace {

// Starts from the parent's environment and applies the overrides, where a value of nullopt removes
// the variable, e.g. {"HOME", nullopt} drops HOME. Entries without '=' are dropped, and the result
// comes out sorted by name.
std::vector<std::string> child_environment(const ChildOptions& options) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : options.env) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
    return out;
}

// The pointers point into `texts`, which must outlive their use, and the list ends with the null
// entry exec expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the pipe ends out of the child; only the dup2 copies on 1 and 2 survive
    // into it.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // With no reader on stdout, a child that writes there gets SIGPIPE. With signals reset to
    // default below, that ends the child.
    if (options.stdout_unread) {
        ::close(out_pipe[0]);
        out_pipe[0] = -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // Started as from a shell: every signal at its default and none blocked, whatever the test
    // process changed (the HTTP server library ignores SIGPIPE, for one).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> args = argv, env = child_environment(options);
    auto arg_ptrs = pointers(args), env_ptrs = pointers(env);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // posix_spawn does no PATH search, so argv[0] must be a path to the program.
    const int rc = posix_spawn(&pid, args[0].c_str(), &actions, &attributes, arg_ptrs.data(), env_ptrs.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn " + args[0] + ": " + std::strerror(rc));

    ChildResult result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_fds = options.stdout_unread ? 1 : 2;
    bool killed = false;
    while (open_fds > 0) {
        const auto left = options.limit - (std::chrono::steady_clock::now() - t0);
        const int wait_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
        // Once the limit is used up, the child is killed and whatever output was gathered so far
        // is kept.
        if (wait_ms <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // A failed poll, for instance one interrupted by a signal, is simply retried.
        if (::poll(fds, 2, wait_ms) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            // poll skips negative descriptors, so a closed pipe drops out of the wait without
            // being removed from the array.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            // A read of zero (end-of-file) or an error closes that pipe.
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) ::close(f.fd);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.took = std::chrono::steady_clock::now() - t0;
    // A killed child, or one ended by a signal, leaves exit_code at its default.
    if (!killed && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

}  // namespace corvanite::test_support
