#pragma once
// The configuration built into the program: the application's name, its backends and the
// publisher key of the build manifests.

#include <string>
#include <string_view>
#include <vector>

#include "corvanite/result.hpp"

namespace corvanite::launcher {

struct LauncherConfig {
    std::string app_name;                    // "appName"
    std::string backend_url;                 // "backendUrl"
    std::vector<std::string> fallback_urls;  // "fallbackUrls", absent = empty
    std::string manifest_pubkey;             // "manifestPubkey"
    bool operator==(const LauncherConfig&) const = default;
};

// The built-in document launcher.config.json, as compiled into the program.
std::string_view builtin_launcher_config();

// Reads a LauncherConfig from JSON by the record rules (object or positional form).
Result<LauncherConfig> read_launcher_config(std::string_view text);

// The JSON array of strings of fallbackUrls, by the same rules.
Result<std::vector<std::string>> read_url_list(std::string_view text);

// The reader's expectation text, "struct LauncherConfig".
std::string write_launcher_config_expecting();

// backendUrl first, then fallbackUrls in order: copies, nothing trimmed, duplicates kept.
std::vector<std::string> candidate_list(const LauncherConfig& config);

}  // namespace corvanite::launcher
