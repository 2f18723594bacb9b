#pragma once
// The installed build as the page sees it, in the replies of bootstrap and refresh.

#include <optional>
#include <string>

#include "corvanite/json/record.hpp"
#include "corvanite/patch/manifest.hpp"

namespace corvanite::launcher {

struct InstalledBuild {
    std::string version;
    std::string build_id;
    bool operator==(const InstalledBuild&) const = default;
};

inline auto json_record(json::Tag<InstalledBuild>) {
    using namespace corvanite::json;
    return record<InstalledBuild>("InstalledBuild", field("version", &InstalledBuild::version),
                                  field("buildId", &InstalledBuild::build_id));
}

std::optional<InstalledBuild> installed_build(const std::optional<Manifest>& installed);

}  // namespace corvanite::launcher
