#pragma once
// Unicode White_Space: the characters trimmed from key texts, tokens and settings.

#include <cstddef>
#include <string_view>

namespace corvanite {

// The byte length of the White_Space character that starts at byte `i` of `text`, or 0 when none does.
std::size_t white_space_length(std::string_view text, std::size_t i);
// `text` without White_Space characters at either end (a view into `text`).
std::string_view trim_white_space(std::string_view text);

}  // namespace corvanite
