#pragma once
// The configuration built into the program: the application's name, its backends and the
// publisher key of the build manifests.

#include <string>
#include <string_view>
#include <vector>

#include "corvanite/json/record.hpp"
#include "corvanite/result.hpp"

namespace corvanite::launcher {

struct LauncherConfig {
    std::string app_name;
    std::string backend_url;
    std::vector<std::string> fallback_urls;  // absent: empty
    std::string manifest_pubkey;
    bool operator==(const LauncherConfig&) const = default;
};

inline auto json_record(json::Tag<LauncherConfig>) {
    using namespace corvanite::json;
    return record<LauncherConfig>("LauncherConfig",                                   //
                                  field("appName", &LauncherConfig::app_name),        //
                                  field("backendUrl", &LauncherConfig::backend_url),  //
                                  optional("fallbackUrls", &LauncherConfig::fallback_urls),
                                  field("manifestPubkey", &LauncherConfig::manifest_pubkey));
}

// Reads a LauncherConfig from JSON by the record rules (object or positional form).
Result<LauncherConfig> read_launcher_config(std::string_view text);

// backendUrl first, then fallbackUrls in order: copies, nothing trimmed, duplicates kept.
std::vector<std::string> candidate_list(const LauncherConfig& config);

}  // namespace corvanite::launcher
