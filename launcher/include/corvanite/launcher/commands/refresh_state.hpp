#pragma once
// The reply of refresh: what the home, news and updates pages draw, and the play button's action.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvanite/backend/records.hpp"
#include "corvanite/json_value.hpp"
#include "corvanite/manifest.hpp"

namespace corvanite::launcher {

enum class RefreshAction { install, update, play, unavailable };
std::string_view action_name(RefreshAction action);

// No build: play what is installed, if anything. A build: install, play the same build_id
// (compared byte for byte) or update to another one.
RefreshAction choose_action(const std::optional<Manifest>& build, const std::optional<Manifest>& installed);

struct RefreshState {
    bool reachable = false;
    backend::Status status;  // all defaults when the request failed
    std::vector<backend::NewsItem> news;
    std::optional<ManifestSummary> build;
    std::vector<ManifestSummary> history;
    std::optional<Manifest> installed;  // written as {version, buildId}
    RefreshAction action = RefreshAction::unavailable;
    std::optional<std::uint64_t> download_bytes;
    std::optional<std::string> error;
    bool signed_out = false;
};

// Every key, in the reply's order.
json::Value write_refresh_state(const RefreshState& state);

}  // namespace corvanite::launcher
