/*
 * Names the refresh actions for the page and picks one from the published and installed builds.
 */
#include "refresh_state.hpp"

namespace corvanite::launcher {

std::string_view action_name(RefreshAction action) {
    switch (action) {
        case RefreshAction::install: return "install";
        case RefreshAction::update: return "update";
        case RefreshAction::play: return "play";
        case RefreshAction::unavailable: break;
    }
    // A value outside the enumerators also gives "unavailable".
    return "unavailable";
}

RefreshAction choose_action(const std::optional<Manifest>& build, const std::optional<Manifest>& installed) {
    // Without a published build, for example after a failed fetch, an installed game still gets
    // play.
    if (!build) return installed ? RefreshAction::play : RefreshAction::unavailable;
    if (!installed) return RefreshAction::install;
    // Only build ids are compared: a different id means update, even when the versions match.
    return installed->build_id == build->build_id ? RefreshAction::play : RefreshAction::update;
}

json::Value write_refresh_state(const RefreshState& state) { return json::to_value(state); }

}  // namespace corvanite::launcher
