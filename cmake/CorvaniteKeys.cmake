# Public keys built into the launcher. The defaults are the development keys of tests/support/keys/,
# which sign test builds and test installers only; a release build sets its own.
file(STRINGS ${PROJECT_SOURCE_DIR}/tests/support/keys/manifest-dev.pub _corvanite_dev_manifest_pubkey LIMIT_COUNT 1)
set(CORVANITE_MANIFEST_PUBKEY "${_corvanite_dev_manifest_pubkey}" CACHE STRING
  "Ed25519 public key (64 hex digits) whose signature the launcher requires on build manifests")
# Base64 of the minisign public key file tests/support/keys/launcher-update-dev.pub.
set(CORVANITE_UPDATER_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjhERDVBQ0VGQkE2OTJFQQpSV1Rxa3FiN3pscmR1QzdJVHBFRUhNZ1llVHp0dmpLZmtEdCtYaHBiWDNBcldXTmpUd0g3bjhBKwo=" CACHE STRING
  "minisign public key (Base64 of the key file) that launcher installers must be signed with")
# The hosted backend, the launcher's fallback after the development one. The default lies
# under the reserved .invalid domain, so no build reaches a real host by accident.
set(CORVANITE_PRODUCTION_BACKEND "https://backend.corvanite.invalid" CACHE STRING
  "HTTPS base URL of the production backend (no path, no trailing /)")
