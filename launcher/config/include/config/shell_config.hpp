#pragma once
// The launcher's shell configuration: every value is fixed at build time.

#include "context/app_context.hpp"
#include "corvanite/result.hpp"

namespace corvanite::config {

shell::AppIdentity app_identity();
shell::UpdaterSettings updater_settings();

// Builds the application context once; `page` is the embedded page, `icons` the icon files.
Result<shell::AppContext> generate_context(shell::AssetTable page, shell::AssetTable icons);

}  // namespace corvanite::config
