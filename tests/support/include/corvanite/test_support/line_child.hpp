#pragma once
// A program the test runs beside itself (a probe, a window manager), whose standard output is
// read line by line while it runs; its standard error goes to a file for the failure message.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvanite::test_support {

struct LineChildOptions {
    std::filesystem::path stderr_file{};
    std::optional<std::filesystem::path> cwd{};  // the test's own when none
    std::vector<std::string> extra_env{};        // "NAME=value", after the test's environment
};

class LineChild {
public:
    // `args[0]` is looked up on PATH unless it is a path.
    LineChild(std::vector<std::string> args, LineChildOptions options);
    // Ends a child still running, as stop() does.
    ~LineChild();
    LineChild(const LineChild&) = delete;
    LineChild& operator=(const LineChild&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The next line not yet taken by next_line, or nullopt at end of output or after `bound`.
    std::optional<std::string> next_line(std::chrono::milliseconds bound);
    // Every line printed so far.
    const std::vector<std::string>& lines();
    bool has_line(const std::string& prefix);
    // Waits for a line starting with `prefix`; false when none came in time.
    bool wait_line(const std::string& prefix, std::chrono::milliseconds bound = std::chrono::seconds(60));
    // Every line so far, indented, one a line: for failure messages.
    std::string output();

    // The exit code, or nullopt when it has not ended in time (or died by a signal).
    std::optional<int> exit_code(std::chrono::milliseconds bound);
    bool running() { return !reap(); }
    // Ends the child (by its own id: SIGTERM, then SIGKILL after ten seconds) and waits for it.
    void stop();

private:
    bool reap();
    // Reads what is there, waiting up to `wait_ms` for something; false at end of output.
    bool read_available(int wait_ms);

    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
    std::vector<std::string> lines_;
    std::size_t taken_ = 0;
    std::optional<int> status_;
};

}  // namespace corvanite::test_support
