#pragma once
// The bundle icons, fixed at build time.

#include <string>
#include <vector>

namespace corvanite::config {

// Relative to the configuration folder, in order.
std::vector<std::string> bundle_icons();

}  // namespace corvanite::config
