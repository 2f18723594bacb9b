#pragma once
// Signed manifests, manifest validation and the manifest path rule.

#include <string>
#include <string_view>

#include "corvanite/json/record.hpp"
#include "corvanite/patch/manifest.hpp"
#include "corvanite/result.hpp"

namespace corvanite {

struct SignedManifest {
    std::string manifest;   // the manifest's JSON text, exactly as signed
    std::string signature;  // 128 hexadecimal digits of an Ed25519 signature
    bool operator==(const SignedManifest&) const = default;
};

inline auto json_record(json::Tag<SignedManifest>) {
    return json::record<SignedManifest>("SignedManifest", json::field("manifest", &SignedManifest::manifest),
                                        json::field("signature", &SignedManifest::signature));
}

// Checks the signature with the publisher key text, then reads and validates the manifest.
Result<Manifest> verify_signed_manifest(const SignedManifest& signed_manifest, std::string_view pubkey_text);
Result<void> validate_manifest(const Manifest& manifest);
// The one rule for a relative path taken from a manifest.
Result<void> check_manifest_path(std::string_view path);

}  // namespace corvanite
