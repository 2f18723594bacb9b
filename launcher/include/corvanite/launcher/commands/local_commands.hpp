#pragma once
// The commands that need no backend: settings, the install folder and the window.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvanite/launcher/app_state.hpp"
#include "corvanite/launcher/commands/command_result.hpp"
#include "corvanite/launcher/settings.hpp"
#include "platform/shell_api.hpp"

namespace corvanite::launcher {

inline constexpr std::size_t display_name_max_characters = 32;

// At once. Validates, writes settings.json, then replaces the settings in force.
CommandResult save_settings(AppState& state, const Settings& sent);
// At once. Opens the install folder in the desktop's file manager.
CommandResult open_install_dir(const AppState& state);
// Tasks: both wait on the blocking pool, never on the main thread.
CommandResult pick_install_dir(const shell::AppHandle& app, AppState& state);
CommandResult uninstall_game(AppState& state);
// At once; window failures are ignored.
CommandResult window_show(const shell::WindowHandle& window);
CommandResult window_minimize(const shell::WindowHandle& window);
CommandResult window_close(const shell::AppHandle& app);

// The platform's own full-path test: on this system a path that begins with "/" and holds
// no NUL.
bool is_full_path(std::string_view path);
// The first `count` Unicode scalar values of UTF-8 `text`.
std::string_view first_characters(std::string_view text, std::size_t count);
std::string non_empty_folder_message();
// The folder the picker starts in: `install_dir` or its nearest existing ancestor.
std::optional<std::filesystem::path> picker_start_folder(const std::filesystem::path& install_dir);

}  // namespace corvanite::launcher
