#pragma once
// Minisign signatures: the public key file, the signature file and their check, with the
// program's one Ed25519 check and OpenSSL's BLAKE2b-512.
//
//   public key file:  "untrusted comment: …" LF  Base64("Ed" ‖ key id[8] ‖ key[32]) LF
//   signature file:   "untrusted comment: …" LF  Base64(alg[2] ‖ key id[8] ‖ sig[64]) LF
//                     "trusted comment: " text LF  Base64(global sig[64]) LF
//
// alg "Ed" signs the message itself, "ED" its BLAKE2b-512 digest; the global signature
// covers sig ‖ the trusted comment text, so the comment cannot be changed either.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvanite/bytes.hpp"
#include "corvanite/result.hpp"

namespace corvanite::self_update {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // alg "ED": the signature is over the BLAKE2b-512 of the message
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign prints it: the 8 bytes as a little-endian number, 16 hex digits.
std::string key_id_text(const KeyId& id);

// The text of a public key file.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);
// The text of a signature file.
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// Succeeds only when the key ids match and both signatures hold.
Result<void> verify_minisign(ByteView message, const MinisignSignature& signature, const MinisignPublicKey& key);
// The same check over the first `size` bytes of the open file `fd`, read back from it: a
// prehashed signature needs only a piece of the file at a time; a legacy one ("Ed") signs the
// message itself, which is then read whole.
Result<void> verify_minisign_file(int fd, std::uint64_t size, const MinisignSignature& signature,
                                  const MinisignPublicKey& key);

}  // namespace corvanite::self_update
