#pragma once
// The JSON documents of a build root.

#include <string>

#include "corvanite/patch/manifest.hpp"
#include "corvanite/patch/signature.hpp"
#include "corvanite/result.hpp"

namespace corvanite::publish {

// The manifest bytes that get signed.
Result<std::string> manifest_json(const Manifest& manifest);
// The backend's reply: {"manifest": <the text as a JSON string>, "signature": <hex>}.
std::string signed_manifest_json(const SignedManifest& signed_manifest);

}  // namespace corvanite::publish
