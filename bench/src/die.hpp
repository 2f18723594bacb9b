#pragma once
// How the benchmark programs end on a failure that is no mistake of their command line.

#include <string>
#include <string_view>

namespace corvanite::bench {

// Ends the program with exit code 1 after printing "<program>: <message>".
[[noreturn]] void die(std::string_view program, const std::string& message);

}  // namespace corvanite::bench
