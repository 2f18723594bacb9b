#include "corvanite/launcher/commands/bootstrap.hpp"

#include "corvanite/install_state.hpp"

namespace corvanite::launcher {

std::optional<InstalledBuild> installed_build(const std::optional<Manifest>& installed) {
    if (!installed) return std::nullopt;
    return InstalledBuild{installed->version, installed->build_id};
}

json::Value write_installed_build(const InstalledBuild& build) {
    return json::Object{{"version", build.version}, {"buildId", build.build_id}};
}

void write_installed_field(json::Object& reply, const std::optional<InstalledBuild>& installed) {
    reply.emplace_back("installed", installed ? write_installed_build(*installed) : json::Value(nullptr));
}

json::Value write_bootstrap_info(const BootstrapInfo& info) {
    json::Object reply{{"launcherVersion", info.launcher_version},
                       {"appName", info.app_name},
                       {"backendUrl", info.backend_url},
                       {"settings", settings_value(info.settings)}};
    write_installed_field(reply, info.installed);
    reply.emplace_back("gameRunning", info.game_running);
    reply.emplace_back("busy", info.busy);
    return reply;
}

CommandResult bootstrap(const shell::AppHandle& app, const AppState& state) {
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
