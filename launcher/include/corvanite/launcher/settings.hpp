#pragma once
// The user's settings: their JSON forms, readers and the settings.json writer.

#include <filesystem>
#include <string>
#include <string_view>

#include "corvanite/json/record.hpp"
#include "corvanite/json/value.hpp"
#include "corvanite/result.hpp"

namespace corvanite::launcher {

struct Settings {
    std::string install_dir;
    std::string display_name;
    std::string extra_args;
    bool minimize_on_launch = true;
    bool auto_update = true;
    bool operator==(const Settings&) const = default;
};

inline auto json_record(json::Tag<Settings>) {
    using namespace corvanite::json;
    return record<Settings>("Settings",                                        //
                            optional("installDir", &Settings::install_dir),    //
                            optional("displayName", &Settings::display_name),  //
                            optional("extraArgs", &Settings::extra_args),      //
                            optional("minimizeOnLaunch", &Settings::minimize_on_launch),
                            optional("autoUpdate", &Settings::auto_update));
}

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
