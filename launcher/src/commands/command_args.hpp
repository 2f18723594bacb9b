#pragma once
// Reading a page call's arguments: each key looked up in the arguments object and read as its
// JSON type, with the rejection texts the page shows.

#include <string>
#include <string_view>

#include "corvanite/json/value.hpp"
#include "corvanite/launcher/settings.hpp"
#include "corvanite/result.hpp"

namespace corvanite::launcher {

Result<bool> read_bool_arg(std::string_view command, const json::Value& args, std::string_view key);
Result<std::string> read_string_arg(std::string_view command, const json::Value& args, std::string_view key);
Result<Settings> read_settings_arg(std::string_view command, const json::Value& args, std::string_view key);

}  // namespace corvanite::launcher
