// The launcher program: reads its built-in configuration, answers --backend-check, or builds
// the shell and runs its event loop on the main thread.

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvanite/config/launcher_config_text.hpp"
#include "corvanite/config/shell_config.hpp"
#include "corvanite/launcher/backend_pick.hpp"
#include "corvanite/launcher/commands/dispatch.hpp"
#include "corvanite/launcher/commands/focus_main_window.hpp"
#include "corvanite/launcher/commands/update_commands.hpp"
#include "corvanite/launcher/launcher_config.hpp"
#include "corvanite/launcher/setup.hpp"
#include "corvanite/platform/credential_store_factory.hpp"
#include "corvanite/platform/shell.hpp"
#include "corvanite/platform/xdg_desktop.hpp"
#include "corvanite/process/allocator_policy.hpp"
#include "corvanite/process/failure_exit.hpp"
#include "corvanite/runtime/runtime.hpp"
#include "corvanite/self_update/facility.hpp"
#include "corvanite_icon_assets.hpp"
#include "corvanite_ui_assets.hpp"

using namespace corvanite;

namespace {

// Prints the backend the launcher would choose and ends. Losing probes may still be running:
// the process ends without waiting for them.
[[noreturn]] void run_backend_check(const launcher::LauncherConfig& config, const std::vector<std::string>& args) {
    std::vector<std::string> candidates(args.begin() + 2, args.end());
    if (candidates.empty()) candidates = launcher::candidate_list(config);
    auto runtime = std::make_shared<Runtime>();
    auto store = platform::open_credential_store();
    const std::string line = launcher::pick_backend(*runtime, *store, candidates) + "\n";
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
        const int err = errno;
        if (err != EBADF) exit_with_failure(std::string("failed printing to stdout: ") + std::strerror(err));
    }
    std::_Exit(0);
}

// The context is built on a thread with an 8 MiB stack, joined before the event loop starts.
struct ContextJob {
    Result<context::AppContext> context = Error::message("the context was not built");
};

void* create_context_on_thread(void* job) {
    static_cast<ContextJob*>(job)->context =
        config::generate_context(embedded::corvanite_ui_assets(), embedded::corvanite_icon_assets());
    return nullptr;
}

context::AppContext build_context() {
    constexpr std::size_t stack_size = 8 * 1024 * 1024;
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_size);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, create_context_on_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) exit_with_failure(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    if (!job.context) exit_with_failure("failed to build the application context: " + job.context.error().chain_text());
    return std::move(*job.context);
}

std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    // A write to a closed pipe or socket is an error to report, not the end of the program. The
    // children get every signal back at its default (launcher::Desktop::start_child).
    std::signal(SIGPIPE, SIG_IGN);
    limit_allocator_arenas();
    const std::vector<std::string> args(argv, argv + argc);
    auto launcher_config = launcher::read_launcher_config(config::launcher_config_json);
    if (!launcher_config) {
        exit_with_failure("launcher.config.json is malformed: " + launcher_config.error().chain_text());
    }
    if (args.size() > 1 && args[1] == "--backend-check") run_backend_check(*launcher_config, args);

    // The desktop's parts, handed to the application: the credential store, the desktop its
    // children start on (which also names its folders) and the self-update facility.
    auto desktop = std::make_shared<const platform::XdgDesktop>();
    launcher::SetupInputs inputs{
        .config = *launcher_config,
        .runtime = std::make_shared<Runtime>(),
        .credentials = platform::open_credential_store(),
        .backend_env = env_value("CORVANITE_BACKEND"),
        .desktop = desktop,
        .self_update = std::make_shared<const self_update::Facility>(desktop),
    };
    platform::ShellBuilder builder(args);
    builder.single_instance(launcher::focus_main_window)
        .dialogs()
        .self_update()
        .dispatcher(launcher::dispatch_command)
        .setup([inputs](launcher::AppHandle app) { return launcher::setup_app(std::move(app), inputs); });
    Error e = builder.run(build_context());
    exit_with_failure("the launcher failed to start: " + e.chain_text());
}
