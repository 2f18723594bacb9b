#include "corvanite/launcher/settings.hpp"

#include <system_error>

#include "corvanite/json_record.hpp"
#include "corvanite/json_writer.hpp"
#include "corvanite/posix_file.hpp"
#include "settings_file.hpp"

namespace corvanite::launcher {

inline auto json_record(json::Tag<Settings>) {
    using namespace corvanite::json;
    return record<Settings>("Settings",                                        //
                            optional("installDir", &Settings::install_dir),    //
                            optional("displayName", &Settings::display_name),  //
                            optional("extraArgs", &Settings::extra_args),      //
                            optional("minimizeOnLaunch", &Settings::minimize_on_launch),
                            optional("autoUpdate", &Settings::auto_update));
}

Result<Settings> read_settings(std::string_view text) { return json::from_text<Settings>(text); }

Result<Settings> settings_from_value(const json::Value& value) { return json::from_value<Settings>(value); }

void write_settings(std::string& out, const Settings& settings) { out += json::to_text(settings); }

json::Value settings_value(const Settings& settings) {
    return json::Object{{"installDir", settings.install_dir},
                        {"displayName", settings.display_name},
                        {"extraArgs", settings.extra_args},
                        {"minimizeOnLaunch", settings.minimize_on_launch},
                        {"autoUpdate", settings.auto_update}};
}

std::string settings_file_text(const Settings& settings) {
    auto string_line = [](std::string& out, std::string_view key, std::string_view value) {
        out += "  \"";
        out += key;
        out += "\": ";
        json::append_string(out, value);
        out += ",\n";
    };
    std::string out = "{\n";
    string_line(out, "installDir", settings.install_dir);
    string_line(out, "displayName", settings.display_name);
    string_line(out, "extraArgs", settings.extra_args);
    out += std::string("  \"minimizeOnLaunch\": ") + (settings.minimize_on_launch ? "true" : "false") + ",\n";
    out += std::string("  \"autoUpdate\": ") + (settings.auto_update ? "true" : "false") + "\n}";
    return out;
}

Result<void> write_settings_file(const std::filesystem::path& settings_path, const Settings& settings) {
    std::error_code ec;
    std::filesystem::create_directories(settings_path.parent_path(), ec);
    if (ec) return Error::io(ec);
    std::filesystem::path tmp = settings_path;
    tmp += ".tmp";
    return posix_file::replace_file(settings_path, tmp, as_bytes(settings_file_text(settings)),
                                    posix_file::Durability::contents);
}

}  // namespace corvanite::launcher
