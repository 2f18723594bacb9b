/*
 * Parses the launcher config from JSON text and orders its backend candidates: backend_url first,
 * then each fallback URL in its configured order, with duplicates kept.
 */
#include "corvanite/launcher/launcher_config.hpp"

#include "corvanite/json/record.hpp"

namespace corvanite::launcher {

Result<LauncherConfig> read_launcher_config(std::string_view text) { return json::from_text<LauncherConfig>(text); }

std::vector<std::string> candidate_list(const LauncherConfig& config) {
    std::vector<std::string> candidates{config.backend_url};
    candidates.insert(candidates.end(), config.fallback_urls.begin(), config.fallback_urls.end());
    return candidates;
}

}  // namespace corvanite::launcher
