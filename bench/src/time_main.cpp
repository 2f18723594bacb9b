// corvanite-bench-time: runs one command and prints its wall time, its peak resident memory and
// its exit status: "SECONDS MAXRSS_KIB STATUS". Exits with the command's status.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corvanite/command_line/options.hpp"
#include "die.hpp"

namespace {

constexpr const char* usage =
    "usage: corvanite-bench-time [--stdout FILE] -- COMMAND [ARG...]\n"
    "The command's standard output goes to FILE (default /dev/null), appended.\n";

}  // namespace

int main(int argc, char** argv) {
    const corvanite::command_line::Options options(argc, argv, {"corvanite-bench-time", usage, {"stdout"}, {}});
    const auto& command = options.positional();
    if (command.empty()) options.fail("a command is required");
    const std::string out_path = options.get("stdout").value_or("/dev/null");
    std::vector<char*> args;
    // execvp takes a mutable, null-terminated char* array; the strings in command stay alive until
    // the exec.
    for (const auto& word : command) args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);

    // Timing starts before the fork, so the figure includes starting the child.
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) corvanite::bench::die("corvanite-bench-time", std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        // O_CLOEXEC closes this descriptor at exec while its dup2 copy on standard output stays
        // open.
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        // A child that cannot open or redirect its output exits 126, and one that cannot run the
        // command exits 127, so the two show apart in the printed status.
        if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) _exit(126);
        ::execvp(args[0], args.data());
        std::fprintf(stderr, "corvanite-bench-time: cannot run %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    rusage usage_figures{};
    // wait4 is retried after a signal interrupts it; its rusage gives the child's peak resident
    // set.
    while (::wait4(child, &status, 0, &usage_figures) < 0) {
        if (errno != EINTR) corvanite::bench::die("corvanite-bench-time", std::string("wait: ") + std::strerror(errno));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A command ended by a signal reports 128 plus the signal number: SIGKILL (9) gives 137.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%.6f %ld %d\n", seconds, usage_figures.ru_maxrss, code);
    return code;
}
