# Ed25519 verification and big numbers (signed manifests, minisign signatures).
find_package(OpenSSL REQUIRED)
target_link_libraries(corvanite_core PRIVATE OpenSSL::Crypto)

# Chunk codec: zstd and BLAKE3.
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET GLOBAL libzstd)
include(Blake3)
target_link_libraries(corvanite_core PRIVATE corvanite_blake3 PkgConfig::ZSTD)

# Unicode lower case (text_case)
find_package(ICU REQUIRED COMPONENTS uc)
target_link_libraries(corvanite_core PRIVATE ICU::uc)

# The one HTTP client (backend module), also the self-update facility's; no public header names a
# libcurl type.
find_package(CURL REQUIRED)
target_link_libraries(corvanite_core PRIVATE CURL::libcurl)
