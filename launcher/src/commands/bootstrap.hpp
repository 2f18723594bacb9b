/*
 * Declares the startup snapshot record and its JSON mapping.
 */
#pragma once
// What the page learns at start: the launcher, its backend, the settings and the installed
// build.

#include <optional>
#include <string>

#include "corvanite/json/record.hpp"
#include "corvanite/json/value.hpp"
#include "corvanite/launcher/app_state.hpp"
#include "corvanite/launcher/commands/command_result.hpp"
#include "corvanite/launcher/shell_host.hpp"
#include "installed_build.hpp"

namespace corvanite::launcher {

// Filled once per bootstrap call. Its fields hold values, not references, so the record does not
// follow later changes to the state.
struct BootstrapInfo {
    std::string launcher_version;
    std::string app_name;
    std::string backend_url;
    Settings settings;
    std::optional<InstalledBuild> installed;  // null when none
    // A copy of the state's flag at the moment of the call, as is busy.
    bool game_running = false;
    bool busy = false;
};

// JSON keys are camelCase, e.g. launcher_version becomes "launcherVersion". Renaming a key here
// changes what the page reads.
inline auto json_record(json::Tag<BootstrapInfo>) {
    using namespace corvanite::json;
    return record<BootstrapInfo>("BootstrapInfo",                                             //
                                 field("launcherVersion", &BootstrapInfo::launcher_version),  //
                                 field("appName", &BootstrapInfo::app_name),                  //
                                 field("backendUrl", &BootstrapInfo::backend_url),            //
                                 field("settings", &BootstrapInfo::settings),                 //
                                 field("installed", &BootstrapInfo::installed),               //
                                 field("gameRunning", &BootstrapInfo::game_running),          //
                                 field("busy", &BootstrapInfo::busy));
}

json::Value write_bootstrap_info(const BootstrapInfo& info);

// At once; does not fail.
CommandResult bootstrap(const AppHandle& app, const AppState& state);

}  // namespace corvanite::launcher
