#pragma once
// The program's end after a failure it cannot go on from.

#include <string_view>

namespace corvanite {

inline constexpr int failure_exit_code = 101;

// Prints `message` and a line feed to standard error, flushes every stream and ends the process
// with `failure_exit_code` at once: no exit handler or static destructor runs, since other
// threads (tasks, probes, a thread waiting for a restart) may still be using what they would
// tear down.
[[noreturn]] void exit_with_failure(std::string_view message);

}  // namespace corvanite
