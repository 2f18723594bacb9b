/*
 * Checks a signed build manifest against a publisher key given as hex text. The key and the
 * signature are decoded and size-checked first, then the signature is verified over the manifest
 * text as received, and only after that is the text parsed and validated.
 */
#include "corvanite/patch/signature.hpp"

#include "corvanite/crypto/ed25519.hpp"
#include "corvanite/patch/manifest_validation.hpp"
#include "corvanite/text/hex.hpp"
#include "corvanite/text/white_space.hpp"
#include "crypto/ed25519_point.hpp"

namespace corvanite {

Result<Manifest> verify_signed_manifest(const SignedManifest& signed_manifest, std::string_view pubkey_text) {
    // Surrounding white space is trimmed first, so a key read from a file with a trailing newline
    // still decodes.
    Result<Bytes> key = decode_hex(trim_white_space(pubkey_text));
    if (!key) return key.error().context("manifest public key is not hex");
    if (key->size() != 32) return Error::message("manifest public key must be 32 bytes");
    const std::span<const std::uint8_t, 32> key_bytes(key->data(), 32);
    // A 32-byte key that is no point on the curve gets its own error here rather than a failed
    // verification below.
    if (!ed25519::is_curve_point(key_bytes))
        return Error::message("Cannot decompress Edwards point").context("bad manifest public key");

    Result<Bytes> signature = decode_hex(trim_white_space(signed_manifest.signature));
    if (!signature) return signature.error().context("manifest signature is not hex");
    if (signature->size() != 64) return Error::message("manifest signature must be 64 bytes");
    const std::span<const std::uint8_t, 64> signature_bytes(signature->data(), 64);
    // The signature covers the raw manifest bytes, so a single changed byte of the text fails
    // here.
    if (!ed25519::verify(key_bytes, signature_bytes, as_bytes(signed_manifest.manifest)))
        return Error::message("the build manifest is not signed by this launcher's publisher key");

    // Parsing runs only on text whose signature passed.
    Result<Manifest> manifest = parse_manifest(signed_manifest.manifest);
    if (!manifest) return manifest.error().context("manifest is not valid JSON");
    CV_TRY(validate_manifest(*manifest));
    return manifest;
}

}  // namespace corvanite
