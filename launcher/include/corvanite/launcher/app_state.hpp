#pragma once
// What every command shares: registered with the shell once by set-up, alive until the
// process ends.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "corvanite/backend/client.hpp"
#include "corvanite/launcher/credential_store.hpp"
#include "corvanite/launcher/desktop.hpp"
#include "corvanite/launcher/launcher_config.hpp"
#include "corvanite/launcher/pending_update.hpp"
#include "corvanite/launcher/self_update_facility.hpp"
#include "corvanite/launcher/settings.hpp"
#include "corvanite/patch/plan.hpp"
#include "corvanite/runtime/runtime.hpp"

namespace corvanite::launcher {

using Flag = std::atomic<bool>;

struct AppState {
    LauncherConfig config;
    std::filesystem::path settings_path;
    std::shared_ptr<backend::BackendClient> client;
    // Each flag is shared on its own: the patch task and the exit watcher keep references.
    std::shared_ptr<Flag> busy = std::make_shared<Flag>(false);
    std::shared_ptr<CancelFlag> cancel_requested = std::make_shared<CancelFlag>(false);
    std::shared_ptr<Flag> game_running = std::make_shared<Flag>(false);

    mutable std::mutex settings_mutex;
    Settings settings;

    // Held only to replace or take the content, never across a request.
    std::mutex pending_update_mutex;
    std::optional<PendingUpdate> pending_update;

    mutable std::mutex username_mutex;
    std::optional<std::string> username;

    // The application's run time (tasks, blocking jobs), the credential store of the session,
    // the desktop the launcher's children start on and the self-update facility; owned here
    // since the shell has none of them.
    std::shared_ptr<Runtime> runtime;
    std::shared_ptr<CredentialStore> credentials;
    std::shared_ptr<const Desktop> desktop;
    std::shared_ptr<const SelfUpdateFacility> self_update;
};

// A copy of the settings in force, taken under their lock.
Settings settings_snapshot(const AppState& state);
void replace_settings(AppState& state, Settings settings);

std::optional<std::string> cached_username(const AppState& state);
void set_cached_username(AppState& state, std::optional<std::string> username);

}  // namespace corvanite::launcher
