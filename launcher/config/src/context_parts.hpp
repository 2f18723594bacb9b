#pragma once
// The parts of the application context that generate_context puts together, each fixed at
// build time.

#include <string>
#include <vector>

#include "corvanite/context/app_context.hpp"

namespace corvanite::config {

context::WindowConfig main_window_config();
// The page's content security policy, directives in their fixed order.
std::string content_security_policy();
// The shell's twelve command groups with their permission sets.
std::vector<context::CommandGroup> command_groups();
// The one grant: window `main`, the embedded page only, `core:default` and start dragging.
// `commands` is left empty here; generate_context fills it by resolving `sets`.
context::Grant main_window_grant();
// Bundle icons relative to the configuration folder, in order.
std::vector<std::string> bundle_icons();
// The page's folder relative to the configuration folder.
inline constexpr const char* frontend_dir = "../ui";

}  // namespace corvanite::config
