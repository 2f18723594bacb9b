#pragma once
// The set-up hook the shell calls once, on the main thread, after the hidden window exists.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvanite/launcher/credential_store.hpp"
#include "corvanite/launcher/desktop.hpp"
#include "corvanite/launcher/launcher_config.hpp"
#include "corvanite/launcher/self_update_facility.hpp"
#include "corvanite/launcher/shell_host.hpp"
#include "corvanite/result.hpp"
#include "corvanite/runtime/runtime.hpp"

namespace corvanite::launcher {

// What set-up is given besides the application handle: the program's run time, credential
// store, desktop and self-update facility, made by main, and the environment value it reads.
struct SetupInputs {
    LauncherConfig config;
    std::shared_ptr<Runtime> runtime;
    std::shared_ptr<CredentialStore> credentials;
    std::optional<std::string> backend_env;  // CORVANITE_BACKEND; nullopt = unset
    std::shared_ptr<const Desktop> desktop;  // also names the known folders
    std::shared_ptr<const SelfUpdateFacility> self_update;
};

// Chooses the backend, builds the client, loads settings.json (defaults on any failure),
// fills in the default install folder, registers AppState, restores the session and starts
// the delayed window show. Fails only when the client or a known folder cannot be made.
Result<void> setup_app(AppHandle app, SetupInputs inputs);

}  // namespace corvanite::launcher
