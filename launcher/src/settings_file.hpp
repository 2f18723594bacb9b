#pragma once
// settings.json's exact text, as write_settings_file writes it.

#include <string>

#include "corvanite/launcher/settings.hpp"

namespace corvanite::launcher {

// Seven lines, two-space indent, no final line feed.
std::string settings_file_text(const Settings& settings);

}  // namespace corvanite::launcher
