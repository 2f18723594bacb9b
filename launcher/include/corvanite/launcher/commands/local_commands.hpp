#pragma once
// The commands that need no backend: settings, the install folder and the window.

#include <cstddef>

#include "corvanite/launcher/app_state.hpp"
#include "corvanite/launcher/commands/command_result.hpp"
#include "corvanite/launcher/settings.hpp"
#include "corvanite/launcher/shell_host.hpp"

namespace corvanite::launcher {

inline constexpr std::size_t display_name_max_characters = 32;

// At once. Validates, writes settings.json, then replaces the settings in force.
CommandResult save_settings(AppState& state, const Settings& sent);
// At once. Opens the install folder in the desktop's file manager.
CommandResult open_install_dir(const AppState& state);
// Tasks: both wait on the blocking pool, never on the main thread.
CommandResult pick_install_dir(const AppHandle& app, AppState& state);
CommandResult uninstall_game(AppState& state);
// At once; window failures are ignored.
CommandResult window_show(const WindowHandle& window);
CommandResult window_minimize(const WindowHandle& window);
CommandResult window_close(const AppHandle& app);

}  // namespace corvanite::launcher
