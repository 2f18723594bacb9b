/*
 * The manifest goes through serialize_manifest, which can fail; the signed envelope is encoded by
 * the generic JSON record writer.
 */
#include "publish_json.hpp"

#include "corvanite/backend/records.hpp"
#include "corvanite/json/record.hpp"

namespace corvanite::publish {

Result<std::string> manifest_json(const Manifest& manifest) { return serialize_manifest(manifest); }

std::string signed_manifest_json(const SignedManifest& signed_manifest) { return json::to_text(signed_manifest); }

}  // namespace corvanite::publish
