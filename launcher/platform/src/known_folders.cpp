/*
 * Names the user's configuration and data folders following the XDG base-directory rules. An XDG
 * variable is used only when it holds an absolute path. Otherwise the folder falls back to $HOME
 * plus the standard suffix, and an unset or relative $HOME gives an error that states which.
 */
#include "corvanite/platform/known_folders.hpp"

#include <cstdlib>
#include <string>

namespace corvanite::platform {
namespace {

std::optional<std::string_view> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string_view(v);
}

// An empty or relative value counts as unset. For example, XDG_CONFIG_HOME="cfg" with
// HOME="/home/u" gives "/home/u/.config".
bool is_absolute(std::optional<std::string_view> value) { return value && !value->empty() && value->front() == '/'; }

Result<std::filesystem::path> xdg_folder(std::optional<std::string_view> xdg_value,
                                         std::optional<std::string_view> home, std::string_view under_home,
                                         std::string_view what) {
    if (is_absolute(xdg_value)) return std::filesystem::path(*xdg_value);
    if (is_absolute(home)) return std::filesystem::path(*home) / under_home;
    // An empty $HOME counts as set but not absolute.
    const char* why = home ? "$HOME is not an absolute path" : "$HOME is not set";
    return Error::message("unknown path: the " + std::string(what) + " folder cannot be named (" + why + ")");
}

}  // namespace

FolderEnvironment FolderEnvironment::from_process() {
    return FolderEnvironment{env_value("HOME"), env_value("XDG_CONFIG_HOME"), env_value("XDG_DATA_HOME")};
}

Result<std::filesystem::path> roaming_data_folder(const FolderEnvironment& env) {
    return xdg_folder(env.xdg_config_home, env.home, ".config", "roaming application-data");
}

Result<std::filesystem::path> local_data_folder(const FolderEnvironment& env) {
    return xdg_folder(env.xdg_data_home, env.home, ".local/share", "local application-data");
}

// The application's folder lies under the roaming (configuration) folder, named by `identifier`.
Result<std::filesystem::path> app_data_folder(const FolderEnvironment& env, std::string_view identifier) {
    CV_TRY_ASSIGN(std::filesystem::path roaming, roaming_data_folder(env));
    return roaming / identifier;
}

}  // namespace corvanite::platform
