#include "corvanite/config/shell_config.hpp"

#include "updater_pubkey.hpp"

namespace corvanite::config {

context::UpdaterSettings updater_settings() {
    context::UpdaterSettings u;
    // The backend may be reached over plain HTTP, and so may its update endpoint.
    u.dangerous_insecure_transport_protocol = true;
    u.endpoints = {};  // given at run time by the update check
    u.pubkey = updater_pubkey;
    u.windows_install_mode = "passive";
    return u;
}

}  // namespace corvanite::config
