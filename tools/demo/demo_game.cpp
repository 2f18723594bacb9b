// The demo game the run command publishes: prints the command line it was started with and
// where, then stays open for a few seconds so that the launcher shows it running.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    std::error_code ec;
    std::printf("demo game started in %s with %d arguments:\n", std::filesystem::current_path(ec).c_str(), argc - 1);
    for (int i = 1; i < argc; ++i) std::printf("  [%d] %s\n", i, argv[i]);
    std::fflush(stdout);
    const char* seconds = std::getenv("CORVANITE_DEMO_SECONDS");
    ::sleep(seconds ? static_cast<unsigned>(std::atoi(seconds)) : 5u);
    std::printf("demo game ends\n");
    return 0;
}
