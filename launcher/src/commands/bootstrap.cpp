/*
 * Gathers the page's startup snapshot and serializes it.
 */
#include "bootstrap.hpp"

#include "corvanite/patch/install_state.hpp"

namespace corvanite::launcher {

json::Value write_bootstrap_info(const BootstrapInfo& info) { return json::to_value(info); }

// Settings come from a locked snapshot, and the installed build is read from that snapshot's
// install_dir, so the two agree. The two flags are read by load at the moment of the call.
CommandResult bootstrap(const AppHandle& app, const AppState& state) {
    BootstrapInfo info;
    info.launcher_version = app.version();
    info.app_name = state.config.app_name;
    info.backend_url = state.client->base_url();
    info.settings = settings_snapshot(state);
    info.installed = installed_build(read_installed(info.settings.install_dir));
    info.game_running = state.game_running->load();
    info.busy = state.busy->load();
    return write_bootstrap_info(info);
}

}  // namespace corvanite::launcher
