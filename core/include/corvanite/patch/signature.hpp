#pragma once
// Signed manifests: the backend's reply and its check with the publisher key.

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

}  // namespace corvanite
