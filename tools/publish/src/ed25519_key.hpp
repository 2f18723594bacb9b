#pragma once
// An Ed25519 private key loaded from PEM, signing manifest bytes.

#include <openssl/evp.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "corvanite/c_handle.hpp"
#include "corvanite/result.hpp"

namespace corvanite::publish {

class Ed25519Key {
public:
    static Result<Ed25519Key> load(const std::filesystem::path& pem);
    static Result<Ed25519Key> generate();

    // 128 lowercase hex digits of the signature over `message`.
    Result<std::string> sign_hex(std::string_view message) const;
    std::string public_hex() const;
    Result<void> write_private_pem(const std::filesystem::path& path) const;

private:
    explicit Ed25519Key(EVP_PKEY* key) : key_(key) {}
    CHandle<EVP_PKEY, EVP_PKEY_free> key_;
};

}  // namespace corvanite::publish
