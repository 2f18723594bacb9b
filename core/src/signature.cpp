/*
 * Stub manifest checks: verification returns an error for every input, while validation and path
 * checks accept any input.
 */
#include "corvanite/signature.hpp"

namespace corvanite {

Result<Manifest> verify_signed_manifest(const SignedManifest&, std::string_view) {
    return Error::message("not implemented yet");
}

Result<void> validate_manifest(const Manifest&) { return {}; }

Result<void> check_manifest_path(std::string_view) { return {}; }

}  // namespace corvanite
