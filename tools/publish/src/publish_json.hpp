#pragma once
// The JSON documents of a build root.

#include <string>
#include <string_view>

#include "corvanite/manifest.hpp"
#include "corvanite/result.hpp"
#include "corvanite/signature.hpp"

namespace corvanite::publish {

// The manifest bytes that get signed.
Result<std::string> manifest_json(const Manifest& manifest);
// The backend's reply: {"manifest": <the text as a JSON string>, "signature": <hex>}.
std::string signed_manifest_json(const SignedManifest& signed_manifest);
std::string summary_json(const ManifestSummary& summary);
// A history list (a JSON array as this tool writes it) with `entry` put first.
Result<std::string> prepend_to_history(std::string_view history, std::string_view entry);

}  // namespace corvanite::publish
