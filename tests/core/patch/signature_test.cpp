/*
 * Tests the signed-manifest path. verify_signed_manifest checks the hex public key, then the hex
 * signature, then the Ed25519 signature over the exact manifest bytes, and only after that parses
 * and validates the JSON; each step fails with its own error chain. A Publisher built from a fixed
 * seed signs the test texts with OpenSSL, so every accepted case is produced inside the test, and
 * chain_of turns a result into one string for comparison. Further tests cover reading
 * SignedManifest from JSON, the order and rules of validate_manifest, and check_manifest_path's
 * per-component rules.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cctype>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "corvanite/json/record.hpp"
#include "corvanite/patch/manifest_validation.hpp"
#include "corvanite/patch/signature.hpp"
#include "corvanite/text/hex.hpp"

namespace corvanite {
namespace {

// Takes two hex digits per output byte, and std::stoi with base 16 accepts either case, so "af82"
// becomes the two bytes 0xaf and 0x82. An empty input gives an empty string, which the first
// vector uses as its message.
std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// A publisher key pair from a 32-byte seed (given in hex), signing with OpenSSL.
class Publisher {
public:
    // OpenSSL takes the 32 decoded seed bytes as the raw Ed25519 private key and derives the
    // public key from them.
    explicit Publisher(std::string_view seed_hex) {
        const std::string seed = from_hex(seed_hex);
        key_.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(seed.data()), seed.size()));
    }
    std::string public_key() const {
        unsigned char pub[32];
        std::size_t len = sizeof pub;
        // For an Ed25519 key this writes 32 bytes and sets len to the count written.
        EVP_PKEY_get_raw_public_key(key_.get(), pub, &len);
        return encode_hex(ByteView(pub, len));
    }
    // Ed25519 signs the whole message in a single EVP_DigestSign call, so the init passes no
    // digest. The 64-byte signature is returned as hex.
    std::string sign(std::string_view message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        unsigned char sig[64];
        std::size_t len = sizeof sig;
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
        EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
        return encode_hex(ByteView(sig, len));
    }
    SignedManifest signed_text(std::string text) const {
        // The signature must be taken before text is moved into the result, or it would be
        // computed over a moved-from string.
        std::string signature = sign(text);
        return {std::move(text), std::move(signature)};
    }

private:
    // The deleter frees the OpenSSL key when the Publisher is destroyed.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
};

// All tests share this key pair. Its public key equals the first vector's key, which the vector
// test checks at its end.
const Publisher publisher("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
// Sixty-four lowercase hex digits, the form validate_manifest accepts for a chunk hash.
const std::string hash_a(64, 'a');

// The file's size of 3 equals the sum of its single chunk's sizes, so this text passes validation
// once the signature checks.
const std::string manifest_text =
    R"({"app":"game","platform":"windows","version":"1.0","build_id":"b1","created":7,)"
    R"("launch":{"exe":"Game.exe"},"files":[{"path":"Game.exe","size":3,"hash":"h","chunks":[{"hash":")" +
    hash_a + R"(","size":3,"csize":2}]}]})";

// The identity point: order 1; with R the identity too and S = 0, [S]B - [k]A = R for every message.
const std::string identity_key = "01" + std::string(62, '0');
// The signature is R followed by S: R is the same identity encoding as the key and S is all zeros,
// 64 bytes or 128 hex digits in total.
const std::string identity_signature = "01" + std::string(126, '0');

// Folds success and failure into one string, so a test can compare either outcome with EXPECT_EQ.
std::string chain_of(const Result<Manifest>& r) { return r ? std::string("(verified)") : r.error().chain_text(); }

struct Rfc8032Vector {
    std::string public_key;
    std::string message_hex;
    std::string signature;
};

// RFC 8032 section 7.1, tests 1, 2, 3 and SHA(abc). None of the messages is a manifest, so a
// verified signature shows as the JSON error of the step after it.
TEST(SignedManifest, Rfc8032VectorsVerify) {
    const std::vector<Rfc8032Vector> vectors = {
        {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bb"
         "e24655141438e7a100b"},
        {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302"
         "aeeb00d291612bb0c00"},
        {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed"
         "28dc027beceea1ec40a"},
        {"ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce"
         "80e2a9ac94fa54ca49f",
         "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac"
         "17ad9bef1177331a704"},
    };
    for (const Rfc8032Vector& v : vectors) {
        const std::string message = from_hex(v.message_hex);
        const Result<Manifest> r = verify_signed_manifest({message, v.signature}, v.public_key);
        // The signature must verify, so the first failure comes from the JSON step: none of these
        // messages is a manifest.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "manifest is not valid JSON") << v.message_hex;

        // One flipped bit in the message, in R or in S breaks it.
        std::string tampered = message.empty() ? std::string("x") : message;
        tampered[0] = static_cast<char>(tampered[0] ^ 1);
        EXPECT_EQ(chain_of(verify_signed_manifest({tampered, v.signature}, v.public_key)),
                  "the build manifest is not signed by this launcher's publisher key");
        // Offset 0 is the first hex digit of R and offset 64 the first digit of S. A '0' becomes
        // '1' and any other digit becomes '0', so the encoded value always changes.
        for (std::size_t at : {std::size_t{0}, std::size_t{64}}) {
            std::string sig = v.signature;
            sig[at] = sig[at] == '0' ? '1' : '0';
            EXPECT_EQ(chain_of(verify_signed_manifest({message, sig}, v.public_key)),
                      "the build manifest is not signed by this launcher's publisher key");
        }
    }
    // Ties the OpenSSL signer to the verifier: this seed must give the same public key as the
    // first vector.
    EXPECT_EQ(publisher.public_key(), vectors[0].public_key);
}

TEST(SignedManifest, VerifiedManifestIsReadAndValidated) {
    // A freshly signed copy of manifest_text must pass every step and yield the parsed fields.
    Result<Manifest> r = verify_signed_manifest(publisher.signed_text(manifest_text), publisher.public_key());
    ASSERT_TRUE(r) << r.error().chain_text();
    EXPECT_EQ(r->build_id, "b1");
    EXPECT_EQ(r->files.at(0).chunks.at(0).csize, 2u);
}

// S + L reaches the same point, but only S below the group order L is accepted.
TEST(SignedManifest, NonCanonicalScalarIsRefused) {
    const SignedManifest good = publisher.signed_text(manifest_text);
    // Works on the 64 raw signature bytes, with S in bytes 32 to 63.
    std::string sig = from_hex(good.signature);
    // The group order as 32 little-endian bytes, added to S byte by byte with a carry.
    const std::string order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        // Each byte sum is at most 0xff + 0xff + 1 = 511, so the carry is 0 or 1.
        const unsigned sum = static_cast<unsigned char>(sig[32 + i]) + static_cast<unsigned char>(order[i]) + carry;
        sig[32 + i] = static_cast<char>(sum & 0xff);
        carry = sum >> 8;
    }
    // A zero final carry means S + L still fits in 32 bytes. The signature keeps its 64-byte
    // length, so the only check it can fail is the range of S.
    ASSERT_EQ(carry, 0u);
    const std::string sig_hex = encode_hex(as_bytes(sig));
    EXPECT_EQ(chain_of(verify_signed_manifest({manifest_text, sig_hex}, publisher.public_key())),
              "the build manifest is not signed by this launcher's publisher key");
}

// The plain check: small-order keys and R values are not refused.
TEST(SignedManifest, SmallOrderKeyAndRAreAccepted) {
    const std::vector<std::string> identity_encodings = {
        identity_key,
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p + 1, not reduced
        "0100000000000000000000000000000000000000000000000000000000000080",  // sign bit set on x = 0
    };
    for (const std::string& key : identity_encodings) {
        // With an identity key, R the identity and S zero, the equation holds for any message, so
        // the manifest is parsed and validated and the call succeeds.
        Result<Manifest> r = verify_signed_manifest({manifest_text, identity_signature}, key);
        EXPECT_TRUE(r) << key << ": " << chain_of(r);
    }
    // Other points of small order pass the curve test and then fail only the signature.
    for (const std::string& key : {std::string(64, '0'),  // y = 0, order 4
                                   std::string("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")}) {
        // These keys decode as curve points, but the publisher's real signature does not match
        // them, so the failure comes from the signature step.
        EXPECT_EQ(chain_of(verify_signed_manifest(publisher.signed_text(manifest_text), key)),
                  "the build manifest is not signed by this launcher's publisher key");
    }
}

TEST(SignedManifest, KeyAndSignatureTextsAreTrimmedAndCaseFree) {
    const SignedManifest good = publisher.signed_text(manifest_text);
    std::string upper = publisher.public_key();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Leading and trailing ASCII whitespace, CR LF, uppercase hex and the non-ASCII bytes around
    // the key all have to be stripped or accepted for the key to verify.
    for (const std::string& key : {"  " + publisher.public_key() + "\n", upper, "\t" + publisher.public_key() + "\r\n",
                                   "\xC2\xA0\xE3\x80\x80" + publisher.public_key() + "\xE2\x80\xA8\xC2\x85"}) {
        EXPECT_EQ(chain_of(verify_signed_manifest(good, key)), "(verified)") << key;
    }
    SignedManifest padded = good;
    // The signature text is trimmed the same way, including non-ASCII bytes at its end.
    padded.signature = " \n" + good.signature + "\xE2\x80\x83 ";
    EXPECT_EQ(chain_of(verify_signed_manifest(padded, publisher.public_key())), "(verified)");
}

TEST(SignedManifest, StepsFailInOrderWithTheirCauses) {
    const std::string key = publisher.public_key();
    const SignedManifest good = publisher.signed_text(manifest_text);
    auto with_signature = [&](std::string signature) { return SignedManifest{manifest_text, std::move(signature)}; };
    // The cases fix the order of the steps. Key hex comes first, then key length, then key
    // decoding, and all three run before the signature is looked at: signature "x" with a bad key
    // reports the key error. Signature hex and length come next, then the signature check, then
    // JSON parsing, then validation. Positions in hex errors are byte offsets into the trimmed
    // text.
    const std::vector<std::tuple<SignedManifest, std::string, std::string>> cases = {
        {good, key.substr(0, 63), "manifest public key is not hex: Odd number of digits"},
        {good, "zz" + key.substr(2), "manifest public key is not hex: Invalid character 'z' at position 0"},
        {good, key.substr(0, 61) + "g" + key.substr(62),
         "manifest public key is not hex: Invalid character 'g' at position 61"},
        {good, key.substr(0, 62) + "\xC3\xA9",
         "manifest public key is not hex: Invalid character '\xC3\x83' at position 62"},
        {good, key.substr(0, 62) + "\n0", "manifest public key is not hex: Invalid character '\\n' at position 62"},
        {good, key.substr(0, 62), "manifest public key must be 32 bytes"},
        {good, "", "manifest public key must be 32 bytes"},
        {good, "02" + std::string(62, '0'), "bad manifest public key: Cannot decompress Edwards point"},
        {good, "07" + std::string(62, '0'), "bad manifest public key: Cannot decompress Edwards point"},
        {with_signature("x"), "02" + std::string(62, '0'), "bad manifest public key: Cannot decompress Edwards point"},
        {with_signature("x"), key.substr(1), "manifest public key is not hex: Odd number of digits"},
        {with_signature(good.signature.substr(0, 127)), key, "manifest signature is not hex: Odd number of digits"},
        {with_signature(good.signature.substr(0, 126) + "q1"), key,
         "manifest signature is not hex: Invalid character 'q' at position 126"},
        {with_signature(good.signature.substr(0, 126)), key, "manifest signature must be 64 bytes"},
        {with_signature(good.signature + "00"), key, "manifest signature must be 64 bytes"},
        {SignedManifest{manifest_text + " ", good.signature}, key,
         "the build manifest is not signed by this launcher's publisher key"},
        {SignedManifest{"{not json", publisher.sign("{not json")}, key,
         "manifest is not valid JSON: key must be a string at line 1 column 2"},
        {publisher.signed_text("{}"), key, "manifest is not valid JSON: missing field `app` at line 1 column 2"},
        {publisher.signed_text(
             R"({"app":"a","platform":"p","version":"1","build_id":"b","created":0,"launch":{"exe":"../x"},"files":[]})"),
         key, "unsafe path in manifest: ../x"},
    };
    // key_text is streamed on failure so that the failing case can be identified.
    for (const auto& [signed_manifest, key_text, message] : cases)
        EXPECT_EQ(chain_of(verify_signed_manifest(signed_manifest, key_text)), message) << key_text;

    // A tampered text fails the signature before anything reads it, JSON or not.
    SignedManifest tampered = good;
    // "1.0" first appears as the version value, so only that field changes, and the signature no
    // longer matches.
    tampered.manifest.replace(tampered.manifest.find("1.0"), 3, "1.1");
    EXPECT_EQ(chain_of(verify_signed_manifest(tampered, key)),
              "the build manifest is not signed by this launcher's publisher key");
    // A text that is not JSON still fails at the signature step, which shows that parsing runs
    // only after verification.
    tampered.manifest = "{not json";
    EXPECT_EQ(chain_of(verify_signed_manifest(tampered, key)),
              "the build manifest is not signed by this launcher's publisher key");
}

// Equal manifests in other text forms carry other signatures: only the signed bytes verify.
TEST(SignedManifest, OnlyTheSignedBytesVerify) {
    const std::string reordered =
        R"({"files":[],"launch":{"exe":"Game.exe"},"created":7,"build_id":"b1","version":"1.0","platform":"windows","app":"game"})";
    const std::string spaced =
        R"({ "app": "game", "platform": "windows", "version": "1.0", "build_id": "b1", "created": 7, "launch": {"exe": "Game.exe"}, "files": [] })";
    // Both texts parse to equal Manifest values, yet they are different bytes.
    ASSERT_EQ(*parse_manifest(reordered), *parse_manifest(spaced));
    const SignedManifest signed_reordered = publisher.signed_text(reordered);
    EXPECT_TRUE(verify_signed_manifest(signed_reordered, publisher.public_key()));
    // A signature carries over only to the exact bytes it was made for: the spaced text fails even
    // though it holds the same manifest.
    EXPECT_EQ(chain_of(verify_signed_manifest({spaced, signed_reordered.signature}, publisher.public_key())),
              "the build manifest is not signed by this launcher's publisher key");
}

TEST(SignedManifest, ReadsFromJsonLikeEveryRecord) {
    // A SignedManifest reads from an object with named fields, where extra fields are ignored, or
    // from a two-element array in manifest, signature order. Error columns point just past the
    // token where reading stopped.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"signature":"s","manifest":"m","other":[1]})", "(read)"},
        {R"(["m","s"])", "(read)"},
        {R"({"signature":"s"})", "missing field `manifest` at line 1 column 17"},
        {R"({})", "missing field `manifest` at line 1 column 2"},
        {R"({"manifest":"m"})", "missing field `signature` at line 1 column 16"},
        {R"(["m"])", "invalid length 1, expected struct SignedManifest with 2 elements at line 1 column 5"},
        {R"(["m","s","x"])", "trailing characters at line 1 column 10"},
        {"null", "invalid type: null, expected struct SignedManifest at line 1 column 4"},
        {R"({"manifest":null,"signature":"s"})", "invalid type: null, expected a string at line 1 column 16"},
    };
    for (const auto& [text, message] : cases) {
        Result<SignedManifest> r = json::from_text<SignedManifest>(text);
        EXPECT_EQ(r ? std::string("(read)") : r.error().text(), message) << text;
    }
    EXPECT_EQ(*json::from_text<SignedManifest>(R"({"manifest":"{\"a\":\"\\u00e9\"}\n","signature":"ab"})"),
              (SignedManifest{"{\"a\":\"\\u00e9\"}\n", "ab"}));
}

TEST(ManifestValidation, EntriesInOrderAndTheirRules) {
    // Only launch.exe and files are set, and the other fields keep their defaults, since
    // validate_manifest does not read them here.
    auto manifest_with = [](std::vector<FileEntry> files, std::string exe = "Game.exe") {
        Manifest m;
        m.launch.exe = std::move(exe);
        m.files = std::move(files);
        return m;
    };
    // Chunk sizes 10 and 20 add up to 30. An entry of size 30 with these chunks passes, and size
    // 31 fails.
    const ChunkRef c10{hash_a, 10, 1};
    const ChunkRef c20{std::string(64, '0'), 20, 1};
    auto chunk_with_hash = [](std::string hash) { return ChunkRef{std::move(hash), 5, 1}; };
    // An entry with no chunks must have size 0. A chunk hash must be exactly 64 lowercase hex
    // digits. In "both", the size error is reported before the bad hash. The launch exe path is
    // checked before any entry: with exe "/abs.exe" the exe error wins over the bad entry. Entries
    // are then checked one at a time in order, and the first entry that fails decides the error.
    const std::vector<std::pair<Manifest, std::string>> cases = {
        {manifest_with({{"empty", 0, "x", {}}}), ""},
        {manifest_with({{"a", 30, "x", {c10, c20}}}), ""},
        {manifest_with({}), ""},
        {manifest_with({{"five", 5, "x", {}}}), "manifest entry five has inconsistent chunk sizes"},
        {manifest_with({{"sum", 31, "x", {c10, c20}}}), "manifest entry sum has inconsistent chunk sizes"},
        {manifest_with({{"up", 5, "x", {chunk_with_hash(std::string(63, 'a') + "A")}}}),
         "manifest entry up has a malformed chunk hash"},
        {manifest_with({{"short", 5, "x", {chunk_with_hash(std::string(63, 'a'))}}}),
         "manifest entry short has a malformed chunk hash"},
        {manifest_with({{"long", 5, "x", {chunk_with_hash(std::string(65, 'a'))}}}),
         "manifest entry long has a malformed chunk hash"},
        {manifest_with({{"g", 5, "x", {chunk_with_hash(std::string(63, 'a') + "g")}}}),
         "manifest entry g has a malformed chunk hash"},
        {manifest_with({{"both", 6, "x", {chunk_with_hash("A")}}}), "manifest entry both has inconsistent chunk sizes"},
        {manifest_with({{"ok", 0, "x", {}}, {"../out", 0, "x", {}}}), "unsafe path in manifest: ../out"},
        {manifest_with({{"first", 1, "x", {}}, {"../out", 0, "x", {}}}),
         "manifest entry first has inconsistent chunk sizes"},
        {manifest_with({{"../out", 1, "x", {}}}, "/abs.exe"), "unsafe path in manifest: /abs.exe"},
        {manifest_with({}, ""), "unsafe path in manifest: "},
        {manifest_with({{std::string("a\0b", 3), 0, "x", {}}}), "unsafe path in manifest: " + std::string("a\0b", 3)},
    };
    for (const auto& [manifest, message] : cases) {
        Result<void> r = validate_manifest(manifest);
        EXPECT_EQ(r ? std::string() : r.error().chain_text(), message);
    }
}

TEST(ManifestPath, ComponentRules) {
    // A first component equal to .corvanite in any case gets its own message. It is checked before
    // "..", but after NUL bytes and a leading "." component.
    const std::string state = "manifest path uses the launcher state folder: ";
    const std::string unsafe = "unsafe path in manifest: ";
    // Rejected paths are: empty, any backslash or colon, a leading slash, a first component of
    // ".", a ".." anywhere, and any NUL byte. Accepted are "." after the first component, empty
    // components, a trailing slash, nested .corvanite folders, trailing dots or spaces, and
    // non-ASCII names.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", unsafe},
        {"a\\b", unsafe + "a\\b"},
        {"C:/game.exe", unsafe + "C:/game.exe"},
        {"C:game.exe", unsafe + "C:game.exe"},
        {"file:stream", unsafe + "file:stream"},
        {"/game.exe", unsafe + "/game.exe"},
        {"/", unsafe + "/"},
        {"//server/share/x", unsafe + "//server/share/x"},
        {"//server", unsafe + "//server"},
        {"//./name", unsafe + "//./name"},
        {"./x", unsafe + "./x"},
        {".", unsafe + "."},
        {"..", unsafe + ".."},
        {"x/../y", unsafe + "x/../y"},
        {"x/..", unsafe + "x/.."},
        {"./.corvanite/x", unsafe + "./.corvanite/x"},
        {".CORVANITE/x", state + ".CORVANITE/x"},
        {".corvanite", state + ".corvanite"},
        {".CorVanite/", state + ".CorVanite/"},
        {".corvanite/../x", state + ".corvanite/../x"},
        {"x/./y", ""},
        {"x//y", ""},
        {"x/", ""},
        {"x/.", ""},
        {"x/.corvanite/y", ""},
        {".corvanitex", ""},
        {"..x/y.", ""},
        {"dir with spaces/CON/file. ", ""},
        {"donn\xC3\xA9"
         "es/\xE6\x97\xA5.bin",
         ""},
        {std::string("a\0b", 3), unsafe + std::string("a\0b", 3)},
        {std::string("..\0x", 4), unsafe + std::string("..\0x", 4)},
        {std::string("x/\0", 3), unsafe + std::string("x/\0", 3)},
        {std::string(".corvanite\0/x", 13), unsafe + std::string(".corvanite\0/x", 13)},
    };
    for (const auto& [path, message] : cases) {
        Result<void> r = check_manifest_path(path);
        EXPECT_EQ(r ? std::string() : r.error().chain_text(), message) << path;
    }
}

}  // namespace
}  // namespace corvanite
