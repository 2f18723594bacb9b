#pragma once
// The reply of refresh: what the home, news and updates pages draw, and the play button's action.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvanite/backend/records.hpp"
#include "corvanite/json/record.hpp"
#include "corvanite/json/value.hpp"
#include "corvanite/patch/manifest.hpp"
#include "installed_build.hpp"

namespace corvanite::launcher {

enum class RefreshAction { install, update, play, unavailable };
std::string_view action_name(RefreshAction action);
inline std::string_view json_enum_name(RefreshAction action) { return action_name(action); }

// No build: play what is installed, if anything. A build: install, play the same build_id
// (compared byte for byte) or update to another one.
RefreshAction choose_action(const std::optional<Manifest>& build, const std::optional<Manifest>& installed);

struct RefreshState {
    bool reachable = false;
    backend::Status status;  // all defaults when the request failed
    std::vector<backend::NewsItem> news;
    std::optional<ManifestSummary> build;
    std::vector<ManifestSummary> history;
    std::optional<InstalledBuild> installed;
    RefreshAction action = RefreshAction::unavailable;
    std::optional<std::uint64_t> download_bytes;
    std::optional<std::string> error;
    bool signed_out = false;
};

inline auto json_record(json::Tag<RefreshState>) {
    using namespace corvanite::json;
    return record<RefreshState>("RefreshState",                                         //
                                field("reachable", &RefreshState::reachable),           //
                                field("status", &RefreshState::status),                 //
                                field("news", &RefreshState::news),                     //
                                field("build", &RefreshState::build),                   //
                                field("history", &RefreshState::history),               //
                                field("installed", &RefreshState::installed),           //
                                field("action", &RefreshState::action),                 //
                                field("downloadBytes", &RefreshState::download_bytes),  //
                                field("error", &RefreshState::error),                   //
                                field("signedOut", &RefreshState::signed_out));
}

json::Value write_refresh_state(const RefreshState& state);

}  // namespace corvanite::launcher
