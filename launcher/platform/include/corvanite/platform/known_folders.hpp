#pragma once
// The per-user folders the launcher keeps its files in, by the XDG base-directory rules:
// roaming application data = $XDG_CONFIG_HOME or ~/.config,
// local application data   = $XDG_DATA_HOME or ~/.local/share.

#include <filesystem>
#include <optional>
#include <string_view>

#include "corvanite/result.hpp"

namespace corvanite::platform {

// The environment values the folders are named from; nullopt = unset.
struct FolderEnvironment {
    std::optional<std::string_view> home;
    std::optional<std::string_view> xdg_config_home;
    std::optional<std::string_view> xdg_data_home;

    static FolderEnvironment from_process();
};

// An XDG variable counts only when it holds an absolute path; otherwise the folder under
// $HOME is used. Without a usable $HOME the folder is unknown (an error).
Result<std::filesystem::path> roaming_data_folder(const FolderEnvironment& env);
Result<std::filesystem::path> local_data_folder(const FolderEnvironment& env);

// The application's own data folder: the roaming folder joined with its identifier.
Result<std::filesystem::path> app_data_folder(const FolderEnvironment& env, std::string_view identifier);

}  // namespace corvanite::platform
