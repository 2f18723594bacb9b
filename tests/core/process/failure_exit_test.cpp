// The end after a failure: the message on standard error, every stream flushed, exit code 101,
// and nothing torn down on the way (no exit handler runs).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "corvanite/process/failure_exit.hpp"

namespace {

std::string read_all(int fd) {
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

TEST(FailureExit, PrintsFlushesAndEndsAtOnceWithCode101) {
    int out[2], err[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(err[0]);
        std::atexit([] { std::fputs("an exit handler ran\n", stderr); });
        std::fputs("still in the buffer", stdout);  // a pipe: held until a flush
        corvanite::exit_with_failure("the reason: \"a\" %s");
    }
    ::close(out[1]);
    ::close(err[1]);
    const std::string printed = read_all(out[0]);
    const std::string reported = read_all(err[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 101);
    EXPECT_EQ(corvanite::failure_exit_code, 101);
    EXPECT_EQ(printed, "still in the buffer");
    EXPECT_EQ(reported, "the reason: \"a\" %s\n");
}

}  // namespace
