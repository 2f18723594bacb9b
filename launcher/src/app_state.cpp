/*
 * Locked accessors for the shared AppState. Settings and the cached username each have their own
 * mutex, and readers get a copy taken under the lock, so callers never hold a lock or a reference
 * into the state.
 */
#include "corvanite/launcher/app_state.hpp"

namespace corvanite::launcher {

Settings settings_snapshot(const AppState& state) {
    std::lock_guard lock(state.settings_mutex);
    return state.settings;
}

void replace_settings(AppState& state, Settings settings) {
    std::lock_guard lock(state.settings_mutex);
    state.settings = std::move(settings);
}

std::optional<std::string> cached_username(const AppState& state) {
    std::lock_guard lock(state.username_mutex);
    return state.username;
}

void set_cached_username(AppState& state, std::optional<std::string> username) {
    std::lock_guard lock(state.username_mutex);
    state.username = std::move(username);
}

}  // namespace corvanite::launcher
