#pragma once
// What the page learns at start: the launcher, its backend, the settings and the installed
// build.

#include <optional>
#include <string>

#include "corvanite/json_value.hpp"
#include "corvanite/launcher/app_state.hpp"
#include "corvanite/launcher/commands/command_result.hpp"
#include "corvanite/manifest.hpp"
#include "platform/shell_api.hpp"

namespace corvanite::launcher {

// The installed build as the page sees it.
struct InstalledBuild {
    std::string version;   // "version"
    std::string build_id;  // "buildId"
    bool operator==(const InstalledBuild&) const = default;
};

struct BootstrapInfo {
    std::string launcher_version;             // "launcherVersion"
    std::string app_name;                     // "appName"
    std::string backend_url;                  // "backendUrl"
    Settings settings;                        // "settings"
    std::optional<InstalledBuild> installed;  // "installed", null when none
    bool game_running = false;                // "gameRunning"
    bool busy = false;                        // "busy"
};

std::optional<InstalledBuild> installed_build(const std::optional<Manifest>& installed);

json::Value write_installed_build(const InstalledBuild& build);
// Appends the member "installed" to a reply record under construction: null or the object.
void write_installed_field(json::Object& reply, const std::optional<InstalledBuild>& installed);
json::Value write_bootstrap_info(const BootstrapInfo& info);

// At once; does not fail.
CommandResult bootstrap(const shell::AppHandle& app, const AppState& state);

}  // namespace corvanite::launcher
