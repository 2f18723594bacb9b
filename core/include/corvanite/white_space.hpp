#pragma once
// Unicode White_Space: the characters trimmed from key texts, tokens and settings.

#include <cstdint>
#include <string_view>

namespace corvanite {

bool is_white_space(std::uint32_t code_point);
// `text` without White_Space characters at either end (a view into `text`).
std::string_view trim_white_space(std::string_view text);

}  // namespace corvanite
