// Stands in for the game: records how it was started (working folder, descriptors beyond the
// standard three, SIGPIPE handling, every argument) in launch.out of its working folder, then
// stays running until the test creates "release" there (bounded, so a failed test leaves no
// process behind for long).

#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Checked before the probe opens anything of its own.
std::string open_descriptors() {
    std::string list;
    for (int fd = 3; fd < 1024; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1) continue;
        if (!list.empty()) list += ',';
        list += std::to_string(fd);
    }
    return list;
}

std::string sigpipe_handling() {
    struct sigaction current {};
    ::sigaction(SIGPIPE, nullptr, &current);
    return current.sa_handler == SIG_DFL ? "default" : "changed";
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const std::string descriptors = open_descriptors();
    std::string record = fs::current_path().string();
    record.push_back('\0');
    record += descriptors;
    record.push_back('\0');
    record += sigpipe_handling();
    record.push_back('\0');
    for (int i = 0; i < argc; ++i) {
        record += argv[i];
        record.push_back('\0');
    }
    {
        std::ofstream out("launch.tmp", std::ios::binary);
        out.write(record.data(), static_cast<std::streamsize>(record.size()));
    }
    fs::rename("launch.tmp", "launch.out");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists("release") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}
