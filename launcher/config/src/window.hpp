#pragma once
// The main window's settings, fixed at build time.

#include "corvanite/context/app_context.hpp"

namespace corvanite::config {

context::WindowConfig main_window_config();

}  // namespace corvanite::config
