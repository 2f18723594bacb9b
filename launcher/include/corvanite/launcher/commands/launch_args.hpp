#pragma once
// The player's part of the game's command line: the extra arguments and the player's name.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanite::launcher {

// Splits at Unicode White_Space outside double quotes. A quote flips quoting, is dropped and
// makes an argument exist even when nothing else follows ("" gives an empty argument). There
// are no escapes: a backslash is an ordinary character.
std::vector<std::string> split_launch_args(std::string_view text);

// The signed-in name unchanged when one is cached, else the display name trimmed of White_Space.
std::string player_name(const std::optional<std::string>& username, std::string_view display_name);

}  // namespace corvanite::launcher
