/*
 * Reads minisign public key and signature files and checks a message or an open file against them.
 * Parsing splits the text into an exact count of lines, checks each comment prefix and decodes
 * each Base64 line to a fixed size before slicing it into fields; parse errors are prefixed with
 * the name of the malformed file. Verification first compares key ids, then checks the Ed25519
 * signature over the message or its BLAKE2b-512 digest, then the global signature over that
 * signature and the trusted comment.
 */
#include "corvanite/self_update/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "corvanite/c_handle.hpp"
#include "corvanite/crypto/ed25519.hpp"
#include "corvanite/io/posix_file.hpp"
#include "corvanite/text/base64.hpp"
#include "corvanite/text/hex.hpp"

namespace corvanite::self_update {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Lines split at LF, a CR before it dropped; the empty remainder after a final LF is not a line.
// Empty lines after the content are allowed, nothing else is.
Result<std::vector<std::string_view>> content_lines(std::string_view text, std::size_t count) {
    // For "a\r\nb\n\n" and a count of 2 the loop yields "a", "b" and ""; the trailing empty line
    // is dropped, leaving exactly 2.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // Text after the last LF, with no LF of its own, still counts as a line.
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    }
    while (lines.size() > count && lines.back().empty()) lines.pop_back();
    if (lines.size() != count) {
        return Error::message("expected " + std::to_string(count) + " lines, found " + std::to_string(lines.size()));
    }
    return lines;
}

// take relies on this size check to copy within bounds: a public key line must decode to 42 bytes
// (2 algorithm, 8 key id, 32 key) and a signature line to 74 (2, 8, 64).
Result<Bytes> decode_exact(std::string_view line, std::size_t size, std::string_view what) {
    auto bytes = decode_base64(line);
    if (!bytes) return bytes.error().context(std::string(what) + " is not valid Base64");
    if (bytes->size() != size) {
        return Error::message(std::string(what) + " has " + std::to_string(bytes->size()) + " bytes instead of " +
                              std::to_string(size));
    }
    return bytes;
}

template <std::size_t N>
std::array<std::uint8_t, N> take(const Bytes& bytes, std::size_t offset) {
    std::array<std::uint8_t, N> out{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
    return out;
}

Result<void> expect_comment(std::string_view line, std::string_view prefix) {
    // Only the prefix is checked; the text after it is not looked at.
    if (!line.starts_with(prefix)) return Error::message("a line does not start with \"" + std::string(prefix) + "\"");
    return {};
}

Result<MinisignPublicKey> read_public_key(std::string_view file_text) {
    CV_TRY_ASSIGN(auto lines, content_lines(file_text, 2));
    CV_TRY(expect_comment(lines[0], untrusted_prefix));
    CV_TRY_ASSIGN(Bytes raw, decode_exact(lines[1], 42, "the key"));
    if (raw[0] != 'E' || raw[1] != 'd') return Error::message("the key is not an Ed25519 key");
    return MinisignPublicKey{take<8>(raw, 2), take<32>(raw, 10)};
}

Result<MinisignSignature> read_signature(std::string_view file_text) {
    CV_TRY_ASSIGN(auto lines, content_lines(file_text, 4));
    CV_TRY(expect_comment(lines[0], untrusted_prefix));
    CV_TRY_ASSIGN(Bytes raw, decode_exact(lines[1], 74, "the signature"));
    // Both spellings share one layout; they differ only in whether the message is hashed before
    // signing.
    const bool legacy = raw[0] == 'E' && raw[1] == 'd';
    const bool prehashed = raw[0] == 'E' && raw[1] == 'D';
    if (!legacy && !prehashed) return Error::message("the signature algorithm is not supported");
    CV_TRY(expect_comment(lines[2], trusted_prefix));
    CV_TRY_ASSIGN(Bytes global, decode_exact(lines[3], 64, "the global signature"));
    MinisignSignature s;
    s.prehashed = prehashed;
    s.key_id = take<8>(raw, 2);
    s.signature = take<64>(raw, 10);
    // The trusted comment is kept without its prefix, which is the text the global signature
    // covers.
    s.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    s.global_signature = take<64>(global, 0);
    return s;
}

// Whatever is wrong inside the file, the message names which file it was.
template <typename T>
Result<T> named_malformed(Result<T> parsed, std::string_view what) {
    if (!parsed) {
        return Error::message("the minisign " + std::string(what) + " is malformed: " + parsed.error().chain_text());
    }
    return parsed;
}

// BLAKE2b-512 over a message handed over piece by piece.
class Blake2b512 {
public:
    // A failed step sets ok_ to false for good: later updates are skipped and finish reports the
    // error, so callers check only once, at the end.
    Blake2b512()
        : md_(EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr)),
          ctx_(EVP_MD_CTX_new()),
          ok_(md_ && ctx_ && EVP_DigestInit_ex(ctx_.get(), md_.get(), nullptr) == 1) {}

    void update(ByteView piece) { ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), piece.data(), piece.size()) == 1; }

    Result<std::array<std::uint8_t, 64>> finish() {
        std::array<std::uint8_t, 64> digest{};
        unsigned int length = 0;
        if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length) != 1 || length != digest.size()) {
            return Error::message("BLAKE2b-512 is not available");
        }
        return digest;
    }

private:
    CHandle<EVP_MD, EVP_MD_free> md_;
    CHandle<EVP_MD_CTX, EVP_MD_CTX_free> ctx_;
    bool ok_;
};

Result<void> check_key_id(const MinisignSignature& signature, const MinisignPublicKey& key) {
    // Checked first, so that a file signed with another key is reported by its key ids rather than
    // as a failing signature.
    if (signature.key_id == key.key_id) return {};
    return Error::message("the installer is signed with another key (key id " + key_id_text(signature.key_id) +
                          ", expected " + key_id_text(key.key_id) + ")");
}

// Both signatures over what was signed: the message itself, or its digest.
Result<void> check_signatures(ByteView signed_bytes, const MinisignSignature& signature, const MinisignPublicKey& key) {
    if (!ed25519::verify(key.key, signature.signature, signed_bytes)) {
        return Error::message("the installer's signature does not match its content");
    }
    // The global message is the 64 signature bytes followed by the trusted comment text; when
    // prehashed, the bytes used are still those of the signature over the digest, not the digest
    // itself.
    Bytes global_message(signature.signature.begin(), signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!ed25519::verify(key.key, signature.global_signature, global_message)) {
        return Error::message("the signature's trusted comment does not verify");
    }
    return {};
}

// Pieces of a file read back for its digest: small, so that checking an installer costs no
// more memory than one of them.
constexpr std::size_t file_piece = 1 << 20;

}  // namespace

// The file holds the id least significant byte first; minisign shows it the other way round.
std::string key_id_text(const KeyId& id) {
    // Example: stored bytes 01 02 03 04 05 06 07 08 are shown as 0807060504030201.
    KeyId shown{};
    std::reverse_copy(id.begin(), id.end(), shown.begin());
    return encode_hex(shown, HexDigits::upper);
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
    return named_malformed(read_public_key(file_text), "public key");
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
    return named_malformed(read_signature(file_text), "signature");
}

Result<void> verify_minisign(ByteView message, const MinisignSignature& signature, const MinisignPublicKey& key) {
    CV_TRY(check_key_id(signature, key));
    // A legacy signature is checked over the message as given, a prehashed one over its 64-byte
    // digest.
    if (!signature.prehashed) return check_signatures(message, signature, key);
    Blake2b512 hasher;
    hasher.update(message);
    CV_TRY_ASSIGN(const auto digest, hasher.finish());
    return check_signatures(digest, signature, key);
}

Result<void> verify_minisign_file(int fd, std::uint64_t size, const MinisignSignature& signature,
                                  const MinisignPublicKey& key) {
    CV_TRY(check_key_id(signature, key));
    if (!signature.prehashed) {
        // The legacy case holds the whole file in memory, size bytes at once.
        Bytes message(static_cast<std::size_t>(size));
        CV_TRY(posix_file::read_range(fd, 0, message));
        return check_signatures(message, signature, key);
    }
    Blake2b512 hasher;
    // The buffer is no bigger than the file; for a zero-length file it is empty, the loop never
    // runs and the digest is that of no bytes.
    Bytes piece(static_cast<std::size_t>(std::min<std::uint64_t>(size, file_piece)));
    // Example: a 2.5 MiB file is read at offsets 0, 1 MiB and 2 MiB, the last part only 0.5 MiB
    // long, and each part is hashed before the next read reuses the buffer.
    for (std::uint64_t offset = 0; offset < size; offset += piece.size()) {
        const auto part =
            std::span(piece).first(static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, piece.size())));
        CV_TRY(posix_file::read_range(fd, offset, part));
        hasher.update(part);
    }
    CV_TRY_ASSIGN(const auto digest, hasher.finish());
    return check_signatures(digest, signature, key);
}

}  // namespace corvanite::self_update
