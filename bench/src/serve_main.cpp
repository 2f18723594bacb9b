// corvanite-bench-serve: serves a folder's files over HTTP on 127.0.0.1 with a pool of worker
// threads and persistent connections (the casync peer's chunk store). Prints its URL on its
// first line and runs until SIGTERM or SIGINT.

#include <signal.h>

#include <cstdio>
#include <string>
#include <thread>

#include <httplib.h>

#include "corvanite/command_line/options.hpp"
#include "die.hpp"

namespace {

constexpr const char* usage = "usage: corvanite-bench-serve --dir DIR [--threads N]\n";

}  // namespace

int main(int argc, char** argv) {
    const corvanite::command_line::Options options(argc, argv,
                                                   {"corvanite-bench-serve", usage, {"dir", "threads"}, {}});
    const std::string dir = options.required("dir");
    const auto threads = static_cast<std::size_t>(options.number("threads", 16, {.min = 1, .max = 1024}));

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    httplib::Server server;
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server.set_keep_alive_max_count(1000000);
    server.set_tcp_nodelay(true);
    if (!server.set_mount_point("/", dir)) corvanite::bench::die("corvanite-bench-serve", "cannot serve " + dir);
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) corvanite::bench::die("corvanite-bench-serve", "cannot listen on 127.0.0.1");
    std::thread listener([&server] { server.listen_after_bind(); });
    std::printf("http://127.0.0.1:%d\n", port);
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop_signals, &received);
    server.stop();
    listener.join();
    return 0;
}
