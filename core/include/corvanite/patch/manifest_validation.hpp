#pragma once
// Manifest validation and the manifest path rule.

#include <string_view>

#include "corvanite/patch/manifest.hpp"
#include "corvanite/result.hpp"

namespace corvanite {

Result<void> validate_manifest(const Manifest& manifest);
// The one rule for a relative path taken from a manifest.
Result<void> check_manifest_path(std::string_view path);

}  // namespace corvanite
