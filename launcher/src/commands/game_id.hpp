#pragma once

#include <string_view>

namespace corvanite::launcher {

// The game's segment of /api/v1/game/{id}/: the backend knows the one game by this name.
inline constexpr std::string_view game_id = "windows";

}  // namespace corvanite::launcher
