#pragma once
// The background run that installs, updates or verifies the game, and the commands that
// start and cancel it.

#include <filesystem>
#include <memory>

#include "corvanite/backend/client.hpp"
#include "corvanite/launcher/app_state.hpp"
#include "corvanite/launcher/commands/command_result.hpp"
#include "corvanite/manifest.hpp"
#include "corvanite/result.hpp"
#include "corvanite/runtime.hpp"
#include "platform/shell_api.hpp"

namespace corvanite::launcher {

// What start_patch hands to the run. The flags are shared with AppState.
struct PatchTaskInputs {
    shell::AppHandle app;
    std::shared_ptr<backend::BackendClient> client;
    std::shared_ptr<Flag> busy;
    std::shared_ptr<CancelFlag> cancel_requested;
    std::filesystem::path install_dir;
    bool verify = false;
};

// At once: refuses while the game or a patch runs, else sets busy and starts the run.
CommandResult start_patch(const shell::AppHandle& app, AppState& state, bool verify);
// At once: asks the running patch to stop; does not fail.
CommandResult cancel_patch(AppState& state);

// The whole run on `runtime`, which it borrows: the run time joins its running jobs before it
// ends, so it outlives them. Clears busy, then emits exactly one outcome event.
void run_patch_task(Runtime& runtime, const PatchTaskInputs& inputs);

// The run up to its outcome: the manifest installed or confirmed, or the run's error.
Result<Manifest> run_patch(Runtime& runtime, const PatchTaskInputs& inputs);
// Clears busy, then emits "patch-done", "patch-cancelled", "auth-expired" or "patch-error".
void finish_patch_run(const PatchTaskInputs& inputs, const Result<Manifest>& outcome);

}  // namespace corvanite::launcher
