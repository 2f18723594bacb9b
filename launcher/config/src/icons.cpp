/*
 * Lists the bundle icons in their fixed order, relative to the configuration folder.
 */
#include "icons.hpp"

namespace corvanite::config {

std::vector<std::string> bundle_icons() {
    return {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
}

}  // namespace corvanite::config
