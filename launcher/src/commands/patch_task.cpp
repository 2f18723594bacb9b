#include "patch_task.hpp"

#include <system_error>

#include "corvanite/backend/api.hpp"
#include "corvanite/launcher/commands/progress_reporter.hpp"
#include "corvanite/patch/apply.hpp"
#include "corvanite/patch/cancel_watch.hpp"
#include "corvanite/patch/install_state.hpp"
#include "corvanite/patch/plan.hpp"
#include "corvanite/patch/staging_removal.hpp"
#include "game_id.hpp"

namespace corvanite::launcher {

namespace fs = std::filesystem;

namespace {

// What start_patch hands to the run. The flags are shared with AppState.
struct PatchTaskInputs {
    AppHandle app;
    std::shared_ptr<backend::BackendClient> client;
    std::shared_ptr<Flag> busy;
    std::shared_ptr<CancelFlag> cancel_requested;
    fs::path install_dir;
    bool verify = false;
};

// A cancel ends the request at once, wherever the server has left it: the engine's own check
// points would come only after it.
Result<Manifest> fetch_published_manifest(Runtime& runtime, const PatchTaskInputs& inputs) {
    std::stop_source cancelled;
    const CancelWatch watch(runtime, *inputs.cancel_requested, cancelled);
    CV_TRY_ASSIGN(std::optional<Manifest> manifest,
                  backend::fetch_manifest(*inputs.client, game_id, cancelled.get_token()));
    if (!manifest) return Error::message("No build has been published yet.");
    return std::move(*manifest);
}

Result<void> create_install_dir(const fs::path& install_dir) {
    std::error_code ec;
    fs::create_directories(install_dir, ec);
    if (ec) return Error::message("Cannot create " + install_dir.string() + ": " + ec.message());
    return {};
}

// Nothing changes on disk and the installed record already names this build.
bool nothing_to_do(const PatchPlan& plan, const fs::path& install_dir, const Manifest& manifest) {
    if (!plan.files.empty() || !plan.stale.empty()) return false;
    const std::optional<Manifest> installed = read_installed(install_dir);
    return installed && installed->build_id == manifest.build_id;
}

// Its outcome never changes the run's.
void report_install(const backend::BackendClient& client) {
    if (!client.has_token()) return;
    (void)backend::report_event(client, backend::EventRequest{"install"});
}

// The run up to its outcome: the manifest installed or confirmed, or the run's error.
Result<Manifest> run_patch(Runtime& runtime, const PatchTaskInputs& inputs) {
    const ProgressFn progress = report_progress(new_progress_reporter(inputs.app, runtime.shared_clock()));
    CV_TRY_ASSIGN(Manifest manifest, fetch_published_manifest(runtime, inputs));
    CV_TRY(create_install_dir(inputs.install_dir));
    CV_TRY_ASSIGN(PatchPlan plan,
                  runtime.run_blocking([&runtime, folder = inputs.install_dir, manifest, verify = inputs.verify,
                                        cancel = inputs.cancel_requested, progress] {
                      return plan_patch(runtime, folder, manifest, verify, *cancel, progress);
                  }));
    if (nothing_to_do(plan, inputs.install_dir, manifest)) return manifest;
    CV_TRY(apply_patch(runtime, inputs.client, inputs.install_dir, manifest, std::move(plan), *inputs.cancel_requested,
                       progress));
    report_install(*inputs.client);
    return manifest;
}

// Clears busy, then emits "patch-done", "patch-cancelled", "auth-expired" or "patch-error".
void finish_patch_run(const PatchTaskInputs& inputs, const Result<Manifest>& outcome) {
    inputs.busy->store(false);
    if (outcome) {
        inputs.app.emit("patch-done", json::Value(outcome->version));
    } else if (outcome.error().is_cancelled()) {
        inputs.app.emit("patch-cancelled", json::Value(nullptr));
    } else if (outcome.error().is_unauthorized()) {
        inputs.app.emit("auth-expired", json::Value(nullptr));
    } else {
        inputs.app.emit("patch-error", json::Value(outcome.error().chain_text()));
    }
}

// The whole run on `runtime`, which it borrows: the run time joins its running jobs before it
// ends, so it outlives them. Clears busy, then emits exactly one outcome event. Only then are the
// finished staging folders removed, this run's and any an earlier one left: nobody waits for
// that, and a run started meanwhile has a staging folder of its own.
void run_patch_task(Runtime& runtime, const PatchTaskInputs& inputs) {
    finish_patch_run(inputs, run_patch(runtime, inputs));
    remove_finished_staging(runtime, inputs.install_dir);
}

}  // namespace

CommandResult start_patch(const AppHandle& app, AppState& state, bool verify) {
    if (state.game_running->load()) return Error::message("Close the game before updating it.");
    if (state.busy->exchange(true)) return Error::message("An update is already running.");
    state.cancel_requested->store(false);
    PatchTaskInputs inputs{
        app, state.client, state.busy, state.cancel_requested, settings_snapshot(state).install_dir, verify};
    Runtime& runtime = *state.runtime;
    runtime.spawn([&runtime, inputs = std::move(inputs)] { run_patch_task(runtime, inputs); });
    return json::Value(nullptr);
}

CommandResult cancel_patch(AppState& state) {
    state.cancel_requested->store(true);
    return json::Value(nullptr);
}

}  // namespace corvanite::launcher
