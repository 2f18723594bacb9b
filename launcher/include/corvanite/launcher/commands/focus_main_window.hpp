#pragma once
// The single-instance callback: a second start of the launcher brings the running one forward.

#include <filesystem>
#include <string>
#include <vector>

#include "corvanite/launcher/shell_host.hpp"

namespace corvanite::launcher {

// On the main thread: un-minimizes, shows and focuses the window `main`.
void focus_main_window(AppHandle app, std::vector<std::string> args, std::filesystem::path working_folder);

}  // namespace corvanite::launcher
