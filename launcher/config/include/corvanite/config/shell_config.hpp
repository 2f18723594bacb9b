#pragma once
// The launcher's shell configuration: every value is fixed at build time.

#include "corvanite/context/app_context.hpp"
#include "corvanite/result.hpp"

namespace corvanite::config {

context::AppIdentity app_identity();
context::UpdaterSettings updater_settings();

// Builds the application context once; `page` is the embedded page, `icons` the icon files.
Result<context::AppContext> generate_context(context::AssetTable page, context::AssetTable icons);

}  // namespace corvanite::config
