/*
 * Starts a child process and reads its standard output line by line. The child is started with
 * posix_spawnp. Its stdout goes into a non-blocking pipe and its stderr into a file. Its
 * environment is the inherited one, with variables from extra_env replacing their namesakes. Read
 * bytes are split at newlines into lines_. next_line hands out lines in order, while lines,
 * has_line and wait_line look at every line seen so far. stop ends the child with SIGTERM,
 * escalating to SIGKILL, and reap records the exit status once.
 */
#include "corvanite/test_support/line_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "corvanite/test_support/eventually.hpp"

extern char** environ;

namespace corvanite::test_support {
namespace {

// The pointers refer into `texts`, so it must outlive their use and not change size.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

std::chrono::milliseconds left_until(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

}  // namespace

LineChild::LineChild(std::vector<std::string> args, LineChildOptions options) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;  // later children must not inherit this one's ends
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
    std::vector<std::string> env;
    // A variable given in extra_env replaces the inherited one: the child's getenv sees the first.
    auto overridden = [&](std::string_view entry) {
        // The name keeps its '=', so inherited HOMEPATH=... is not replaced by an extra HOME=....
        const auto name = entry.substr(0, entry.find('=') + 1);
        return std::any_of(options.extra_env.begin(), options.extra_env.end(),
                           [&](const std::string& extra) { return extra.starts_with(name); });
    };
    for (char** e = environ; *e != nullptr; ++e)
        if (!overridden(*e)) env.emplace_back(*e);
    env.insert(env.end(), options.extra_env.begin(), options.extra_env.end());
    auto argv = pointers(args), envp = pointers(env);
    // If the spawn fails, pid_ is -1, so stop and reap do nothing; the pipe is still set up.
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    fd_ = out[0];
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
}

LineChild::~LineChild() {
    stop();
    if (fd_ >= 0) ::close(fd_);
}

// Returns lines not yet taken, one per call, in order. It reads until one arrives, the bound runs
// out or the child's output ends, and then yields none.
std::optional<std::string> LineChild::next_line(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (taken_ == lines_.size()) {
        const auto left = left_until(deadline);
        if (left.count() <= 0 || !read_available(static_cast<int>(left.count()))) {
            if (taken_ == lines_.size()) return std::nullopt;
        }
    }
    return lines_[taken_++];
}

const std::vector<std::string>& LineChild::lines() {
    // Polls without waiting and takes at most one read, so output still in the pipe may not show
    // up yet.
    read_available(0);
    return lines_;
}

bool LineChild::has_line(const std::string& prefix) {
    for (const auto& l : lines()) {
        if (l.starts_with(prefix)) return true;
    }
    return false;
}

bool LineChild::wait_line(const std::string& prefix, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!has_line(prefix)) {
        const auto left = left_until(deadline);
        // On timeout or end of output the answer is whatever has been read so far.
        if (left.count() <= 0 || !read_available(static_cast<int>(left.count()))) return has_line(prefix);
    }
    return true;
}

std::string LineChild::output() {
    std::string all;
    // Each line is indented by two spaces.
    for (const auto& l : lines()) all += "  " + l + "\n";
    return all;
}

std::optional<int> LineChild::exit_code(std::chrono::milliseconds bound) {
    eventually([&] { return reap(); }, bound, std::chrono::milliseconds(20));
    // None when the child has not exited within the bound or was ended by a signal.
    if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
}

void LineChild::stop() {
    // Nothing is sent when the child was never started or has already been reaped.
    if (pid_ <= 0 || reap()) return;
    ::kill(pid_, SIGTERM);
    if (!eventually([&] { return reap(); }, std::chrono::seconds(10), std::chrono::milliseconds(20))) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
        status_ = st;
    }
}

// The status is cached once waitpid succeeds, so the pid is never waited on twice.
bool LineChild::reap() {
    if (status_) return true;
    int st = 0;
    if (pid_ > 0 && ::waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
    return status_.has_value();
}

bool LineChild::read_available(int wait_ms) {
    pollfd p{fd_, POLLIN, 0};
    // A poll timeout or error counts as no data, not as end of output.
    if (::poll(&p, 1, wait_ms) <= 0) return true;
    char buf[4096];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    // Returns false only at end of output. A failed read, such as one with nothing left to read,
    // still returns true.
    if (n <= 0) return n < 0;
    buffer_.append(buf, static_cast<std::size_t>(n));
    // A trailing part without a newline stays in buffer_ and only becomes a line once its newline
    // arrives.
    for (std::size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
        lines_.push_back(buffer_.substr(0, nl));
        buffer_.erase(0, nl + 1);
    }
    return true;
}

}  // namespace corvanite::test_support
