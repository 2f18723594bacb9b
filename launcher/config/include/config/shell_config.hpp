#pragma once
// The launcher's shell configuration: every value is fixed at build time.

#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "corvanite/result.hpp"

namespace corvanite::config {

shell::AppIdentity app_identity();
shell::WindowConfig main_window_config();
// The page's content security policy, directives in their fixed order.
std::string content_security_policy();
// The shell's twelve command groups with their permission sets.
std::vector<shell::CommandGroup> command_groups();
// The one grant: window `main`, the embedded page only, `core:default` and start dragging.
// `commands` is left empty here; generate_context fills it by resolving `sets`.
shell::Grant main_window_grant();
shell::UpdaterSettings updater_settings();
// Bundle icons relative to the configuration folder, in order.
std::vector<std::string> bundle_icons();
// The page's folder relative to the configuration folder.
inline constexpr const char* frontend_dir = "../ui";

// Builds the application context once; `page` is the embedded page, `icons` the icon files.
Result<shell::AppContext> generate_context(shell::AssetTable page, shell::AssetTable icons);

}  // namespace corvanite::config
