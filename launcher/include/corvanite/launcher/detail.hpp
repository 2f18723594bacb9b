#pragma once
// Pieces of the settings and launcher configuration readers and writers that their tests
// check on their own; other modules use settings.hpp and launcher_config.hpp.

#include <string>
#include <string_view>
#include <vector>

#include "corvanite/json_value.hpp"
#include "corvanite/launcher/settings.hpp"
#include "corvanite/result.hpp"

namespace corvanite::launcher {

Result<Settings> settings_from_map(const json::Object& object);
Result<Settings> settings_from_seq(const json::Array& array);
std::string write_settings_expecting();
// settings.json's exact text: seven lines, two-space indent, no final line feed.
std::string settings_file_text(const Settings& settings);

// The JSON array of strings of fallbackUrls, by the launcher configuration's rules.
Result<std::vector<std::string>> read_url_list(std::string_view text);
// The reader's expectation text, "struct LauncherConfig".
std::string write_launcher_config_expecting();

}  // namespace corvanite::launcher
