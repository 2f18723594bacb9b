// Stands in for the game and the launcher's other children: records how it was started (working
// folder, descriptors beyond the standard three, signal dispositions and mask, session, every
// argument; see launch_record.hpp), then stays running until the test creates "release" beside
// the record or removes the record's folder (bounded, so a failed test leaves no process behind
// for long).

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "launch_record.hpp"

namespace {

namespace fs = std::filesystem;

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

bool at_default(int signal) {
    struct sigaction current {};
    // Signals the C library keeps for itself cannot be asked about; they count as default.
    return ::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_DFL;
}

std::string signals_not_at_default() {
    std::string list;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (at_default(signal)) continue;
        if (!list.empty()) list += ',';
        list += std::to_string(signal);
    }
    return list;
}

std::string blocked_signals() {
    sigset_t mask;
    ::sigprocmask(SIG_BLOCK, nullptr, &mask);
    std::string list;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&mask, signal) != 1) continue;
        if (!list.empty()) list += ',';
        list += std::to_string(signal);
    }
    return list;
}

void add_field(std::string& record, const std::string& field) {
    record += field;
    record.push_back('\0');
}

}  // namespace

int main(int argc, char** argv) {
    std::string record;
    add_field(record, open_descriptors());
    add_field(record, at_default(SIGPIPE) ? "default" : "changed");
    add_field(record, signals_not_at_default());
    add_field(record, blocked_signals());
    add_field(record, ::getsid(0) == ::getpid() ? "own" : "inherited");
    for (int i = 0; i < argc; ++i) add_field(record, argv[i]);
    record.insert(0, fs::current_path().string() + '\0');

    const char* named = std::getenv(corvanite::game_probe::probe_record_variable);
    const fs::path out = named != nullptr ? fs::path(named) : fs::path("launch.out");
    fs::path temporary = out;
    temporary += ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary);
        file.write(record.data(), static_cast<std::streamsize>(record.size()));
    }
    fs::rename(temporary, out);
    const fs::path folder = fs::absolute(out).parent_path();
    const fs::path release = folder / "release";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A folder that has gone means the test that made it has ended.
    while (!fs::exists(release) && fs::exists(folder) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}
