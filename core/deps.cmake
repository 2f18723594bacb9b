# Ed25519 verification and big numbers (signed manifests).
find_package(OpenSSL REQUIRED)
target_link_libraries(corvanite_core PRIVATE OpenSSL::Crypto)

# HTTP client of the backend module.
find_package(CURL REQUIRED)
target_link_libraries(corvanite_core PUBLIC CURL::libcurl)
