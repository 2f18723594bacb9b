#pragma once
// The shell's command groups and the main window's grant, fixed at build time.

#include <vector>

#include "corvanite/context/app_context.hpp"

namespace corvanite::config {

// The shell's twelve command groups with their permission sets.
std::vector<context::CommandGroup> command_groups();
// The one grant: window `main`, the embedded page only, `core:default` and start dragging.
// `commands` is left empty here; generate_context fills it by resolving `sets`.
context::Grant main_window_grant();

}  // namespace corvanite::config
