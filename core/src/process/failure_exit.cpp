/*
 * Prints a message and ends the process at once with the failure code.
 */
#include "corvanite/process/failure_exit.hpp"

#include <cstdio>
#include <cstdlib>

namespace corvanite {

void exit_with_failure(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    // std::_Exit flushes nothing and runs no atexit handlers or destructors, so every stream is
    // flushed here first.
    std::fflush(nullptr);
    std::_Exit(failure_exit_code);
}

}  // namespace corvanite
