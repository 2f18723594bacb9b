#pragma once
// The user's settings: their JSON forms, readers and the settings.json writer.

#include <filesystem>
#include <string>
#include <string_view>

#include "corvanite/json_value.hpp"
#include "corvanite/result.hpp"

namespace corvanite::launcher {

struct Settings {
    std::string install_dir;         // "installDir"
    std::string display_name;        // "displayName"
    std::string extra_args;          // "extraArgs"
    bool minimize_on_launch = true;  // "minimizeOnLaunch"
    bool auto_update = true;         // "autoUpdate"
    bool operator==(const Settings&) const = default;
};

// settings.json's text: one object or array, nothing but JSON white space after it; any
// error rejects the whole document.
Result<Settings> read_settings(std::string_view text);

// The `settings` argument of save_settings, already parsed: an object by keys, an array of
// the values in field order; any other value expects "struct Settings".
Result<Settings> settings_from_value(const json::Value& value);

// The compact JSON object of replies, keys in field order.
void write_settings(std::string& out, const Settings& settings);
json::Value settings_value(const Settings& settings);

// Creates the parent folders, then replaces the file through a temporary file in the same
// folder (flushed, then renamed), so a failed save leaves the previous file whole.
Result<void> write_settings_file(const std::filesystem::path& settings_path, const Settings& settings);

}  // namespace corvanite::launcher
