/*
 * Wraps an OpenSSL Ed25519 private key. load parses a PEM file through a memory BIO and keeps the
 * key only if its type is Ed25519, and generate asks OpenSSL for a new one. The key can then sign
 * messages, give its raw public key as hex, or be written back out as PEM. Each OpenSSL failure
 * becomes an Error through openssl_error.
 */
#include "ed25519_key.hpp"

#include "corvanite/text/hex.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <limits>
#include <string_view>

#include "corvanite/c_handle.hpp"
#include "corvanite/io/posix_file.hpp"

namespace corvanite::publish {

namespace {

// Reports only the first queued error code and clears the rest, so a later failure does not pick
// up this one's leftovers.
Error openssl_error(const std::string& what) {
    unsigned long code = ERR_get_error();
    char text[256] = "unknown OpenSSL error";
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return Error::message(text).context(what);
}

}  // namespace

Result<Ed25519Key> Ed25519Key::load(const std::filesystem::path& pem) {
    auto text = posix_file::read_file(pem);
    if (!text) return text.error().context("read key " + pem.string());
    // BIO_new_mem_buf takes an int length, so a file longer than INT_MAX bytes is refused before
    // the cast below could overflow.
    if (text->size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return Error::message("the file is too large").context("read key " + pem.string());
    CHandle<BIO, BIO_free> bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())));
    // If the BIO could not be allocated, parsing is skipped and the null-key error below is
    // returned.
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    // The private key's text is not left behind in freed memory.
    OPENSSL_cleanse(text->data(), text->size());
    if (key == nullptr) return openssl_error("read key " + pem.string());
    // The key is wrapped before the type check so the handle frees it on the non-Ed25519 return as
    // well.
    Ed25519Key loaded(key);
    if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519)
        return Error::message("key " + pem.string() + " is not an Ed25519 private key");
    return loaded;
}

Result<Ed25519Key> Ed25519Key::generate() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (key == nullptr) return openssl_error("generate an Ed25519 key");
    return Ed25519Key(key);
}

Result<std::string> Ed25519Key::sign_hex(std::string_view message) const {
    CHandle<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    // Ed25519 takes no separate digest, so the digest argument is null and the message is signed
    // in one EVP_DigestSign call; any length other than 64 bytes counts as failure.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1 ||
        length != sizeof signature)
        return openssl_error("sign the manifest");
    return encode_hex(ByteView(signature, length));
}

std::string Ed25519Key::public_hex() const {
    unsigned char raw[32];
    std::size_t length = sizeof raw;
    // An unreadable public key yields an empty string, not an error.
    if (EVP_PKEY_get_raw_public_key(key_.get(), raw, &length) != 1) return {};
    return encode_hex(ByteView(raw, length));
}

Result<void> Ed25519Key::write_private_pem(const std::filesystem::path& path) const {
    // Memory BIOs clear their buffer when freed.
    CHandle<BIO, BIO_free> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return openssl_error("write " + path.string());
    char* data = nullptr;
    // `data` points into the BIO's own buffer, which stays valid until `bio` is freed at scope
    // end, after the write.
    const long length = BIO_get_mem_data(bio.get(), &data);
    if (length < 0) return openssl_error("write " + path.string());
    auto written =
        posix_file::write_file(path, as_bytes(std::string_view(data, static_cast<std::size_t>(length))), 0600);
    if (!written) return written.error().context("write " + path.string());
    return {};
}

}  // namespace corvanite::publish
