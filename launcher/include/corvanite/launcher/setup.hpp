#pragma once
// The set-up hook the shell calls once, on the main thread, after the hidden window exists.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvanite/launcher/credential_store.hpp"
#include "corvanite/launcher/launcher_config.hpp"
#include "corvanite/platform/known_folders.hpp"
#include "corvanite/platform/shell_api.hpp"
#include "corvanite/result.hpp"
#include "corvanite/runtime/runtime.hpp"

namespace corvanite::launcher {

// What set-up is given besides the application handle: the program's run time and
// credential store, made by main, and the process environment it reads.
struct SetupInputs {
    LauncherConfig config;
    std::shared_ptr<Runtime> runtime;
    std::shared_ptr<CredentialStore> credentials;
    std::optional<std::string> backend_env;  // CORVANITE_BACKEND; nullopt = unset
    platform::FolderEnvironment folders;
};

// Chooses the backend, builds the client, loads settings.json (defaults on any failure),
// fills in the default install folder, registers AppState, restores the session and starts
// the delayed window show. Fails only when the client or a known folder cannot be made.
Result<void> setup_app(platform::AppHandle app, SetupInputs inputs);

}  // namespace corvanite::launcher
