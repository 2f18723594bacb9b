# Ed25519 verification and big numbers (signed manifests).
find_package(OpenSSL REQUIRED)
target_link_libraries(corvanite_core PRIVATE OpenSSL::Crypto)
