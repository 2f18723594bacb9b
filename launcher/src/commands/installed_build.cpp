/*
 * Reduces the installed manifest to the version and build id the page shows; no manifest gives
 * none.
 */
#include "installed_build.hpp"

namespace corvanite::launcher {

std::optional<InstalledBuild> installed_build(const std::optional<Manifest>& installed) {
    if (!installed) return std::nullopt;
    return InstalledBuild{installed->version, installed->build_id};
}

}  // namespace corvanite::launcher
