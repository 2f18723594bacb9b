/*
 * Prints "<program>: <message>" to standard error and ends the process with exit status 1.
 */
#include "die.hpp"

#include <cstdlib>
#include <iostream>

namespace corvanite::bench {

void die(std::string_view program, const std::string& message) {
    std::cerr << program << ": " << message << "\n";
    std::exit(1);
}

}  // namespace corvanite::bench
