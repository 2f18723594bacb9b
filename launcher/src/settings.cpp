/*
 * Converts Settings to and from JSON: compact text and values for the page, and indented text for
 * settings.json. write_settings_file first creates the parent folder. It then has
 * posix_file::replace_file write a sibling ".tmp" file and put it in place of the target with
 * contents durability.
 */
#include "corvanite/launcher/settings.hpp"

#include <system_error>

#include "corvanite/io/posix_file.hpp"
#include "corvanite/json/record.hpp"
#include "corvanite/json/writer.hpp"
#include "settings_file.hpp"

namespace corvanite::launcher {

Result<Settings> read_settings(std::string_view text) { return json::from_text<Settings>(text); }

Result<Settings> settings_from_value(const json::Value& value) { return json::from_value<Settings>(value); }

void write_settings(std::string& out, const Settings& settings) { out += json::to_text(settings); }

json::Value settings_value(const Settings& settings) { return json::to_value(settings); }

std::string settings_file_text(const Settings& settings) { return json::to_text(settings, json::Layout::indented); }

Result<void> write_settings_file(const std::filesystem::path& settings_path, const Settings& settings) {
    std::error_code ec;
    std::filesystem::create_directories(settings_path.parent_path(), ec);
    // A failure to create the folder is returned before anything is written.
    if (ec) return Error::io(ec);
    std::filesystem::path tmp = settings_path;
    // The full file name plus ".tmp", for example settings.json.tmp, so the temporary file lies in
    // the target's own folder.
    tmp += ".tmp";
    return posix_file::replace_file(settings_path, tmp, as_bytes(settings_file_text(settings)),
                                    posix_file::Durability::contents);
}

}  // namespace corvanite::launcher
