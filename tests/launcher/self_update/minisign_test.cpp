// The installer signature check against signatures that the real minisign program makes at
// run time: both signature forms, every kind of tampering, a foreign key, malformed files.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvanite/io/posix_file.hpp"
#include "corvanite/self_update/minisign.hpp"
#include "corvanite/text/base64.hpp"
#include "corvanite/fixture/fixture_backend.hpp"
#include "corvanite/fixture/minisign_tool.hpp"
#include "corvanite/test_support/temp_dir.hpp"
#include "corvanite/test_support/test_files.hpp"
#include "corvanite/fixture/test_keys.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvanite;
using namespace corvanite::self_update;
using test_support::read_file;

// Hands the bytes as text to the fixture's encoder, the counterpart of the library's decode_base64
// that with_line_bytes uses to read the line back.
std::string encode_base64(const Bytes& bytes) { return fixture::base64_encode(as_text(bytes)); }

// Splits on LF only, so any CR stays at a line's end. Whatever follows the last LF is dropped:
// "a\nb\n" gives {"a", "b"}, "a\nb" gives {"a"}, and empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
        lines.push_back(text.substr(start, lf - start));
    }
    return lines;
}

// Ends every line with LF, so join_lines(split_lines(t)) == t whenever t ends in LF, as the files
// minisign writes do.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Decodes line `line` of a file, changes its bytes and writes it back in Base64.
std::string with_line_bytes(const std::string& file, std::size_t line, const std::function<void(Bytes&)>& change) {
    // The index goes through at(), so a line past the end throws std::out_of_range instead of
    // reading out of bounds.
    auto lines = split_lines(file);
    auto bytes = decode_base64(lines.at(line));
    EXPECT_TRUE(bytes.ok());
    change(*bytes);
    // Re-encoding keeps the line valid Base64, so the parser reaches the changed bytes rather than
    // refusing the encoding.
    lines[line] = encode_base64(*bytes);
    return join_lines(lines);
}

// The suite shares one temporary directory. It holds the second key pair and the file that
// check_file writes.
class Minisign : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // dir() dereferences dir_, so it is usable only between SetUpTestSuite and
        // TearDownTestSuite.
        dir_ = std::make_unique<test_support::TempDir>("minisign-test");
        // A second key pair, made now: the installer signed with it must be refused.
        ASSERT_TRUE(fixture::minisign_generate(dir() / "other.pub", dir() / "other.key").ok());
    }
    // Releases the directory object after the last test of the suite.
    static void TearDownTestSuite() { dir_.reset(); }

    static fs::path dir() { return dir_->path(); }

    // The .minisig text that minisign makes for `message` with the secret key `key`.
    static std::string sign(const std::string& message, const fs::path& key, bool legacy) {
        // The trusted comment given here is the one AcceptsBothSignatureFormsOfThePublisherKey
        // reads back. legacy selects the older signature form.
        auto text = fixture::minisign_sign(message, {key, legacy, "corvanite 0.3.0 installer"});
        EXPECT_TRUE(text.ok()) << text.error().chain_text();
        // On failure the result is empty text, which parses as a malformed signature, so a tool
        // failure also shows up as a later refusal.
        return text ? *text : std::string();
    }

    static bool minisign_accepts(const std::string& message, const std::string& signature) {
        // The real program judges with the development public key file, independently of the
        // parser under test.
        return fixture::minisign_accepts(message, signature, fixture::dev_update_public_key());
    }

    static MinisignPublicKey dev_key() {
        // The key is parsed afresh from the key file on each call, so every check uses the same
        // publisher key.
        auto key = parse_minisign_public_key(read_file(fixture::dev_update_public_key()));
        EXPECT_TRUE(key.ok()) << key.error().chain_text();
        return *key;
    }

    // Empty when accepted, else the refusal's text. The check of the message in memory and the
    // one of a file holding it must agree.
    static std::string check(const std::string& message, const std::string& signature_file) {
        auto signature = parse_minisign_signature(signature_file);
        // A parse failure returns at once, so malformed files never reach the comparison with the
        // file check.
        if (!signature) return signature.error().text();
        auto verified = verify_minisign(as_bytes(message), *signature, dev_key());
        // Empty text stands for acceptance, which lets a single string comparison cover both
        // outcomes.
        const std::string refusal = verified ? "" : verified.error().text();
        // A disagreement between the in-memory check and the file check fails the test here, even
        // when the caller's own expectation passes.
        EXPECT_EQ(check_file(message, *signature), refusal);
        return refusal;
    }

    // The check of a file holding `message`, read back from its descriptor.
    static std::string check_file(const std::string& message, const MinisignSignature& signature) {
        // Every call overwrites the same file in the suite directory.
        const fs::path file = dir() / "installer";
        test_support::write_file(file, message);
        auto fd = posix_file::open_for_reading(file);
        EXPECT_TRUE(fd.ok());
        // The length is passed separately from the descriptor, and is always the size of the
        // message that was just written.
        auto verified = verify_minisign_file(fd->get(), message.size(), signature, dev_key());
        return verified ? "" : verified.error().text();
    }

    // Declared inline static, so the member needs no definition outside the class.
    static inline std::unique_ptr<test_support::TempDir> dir_;
};

// A shell script header followed by 100000 random bytes, so the message mixes text with arbitrary
// bytes. It is shared by every test in this file.
const std::string installer = "#!/bin/sh\necho installing \"$@\"\n" + test_support::random_bytes(100'000, 7);

TEST_F(Minisign, AcceptsBothSignatureFormsOfThePublisherKey) {
    // false gives the pre-hashed form and true the legacy form, as the check on prehashed below
    // confirms.
    for (const bool legacy : {false, true}) {
        const std::string signature = sign(installer, fixture::dev_update_secret_key(), legacy);
        const auto parsed = parse_minisign_signature(signature);
        ASSERT_TRUE(parsed.ok()) << parsed.error().text();
        // The parser must detect the form from the file itself: pre-hashed exactly when minisign
        // was not asked for the legacy form.
        EXPECT_EQ(parsed->prehashed, !legacy);
        EXPECT_EQ(parsed->trusted_comment, "corvanite 0.3.0 installer");
        EXPECT_EQ(check(installer, signature), "") << (legacy ? "legacy" : "pre-hashed");
        // The id minisign names in the key's comment is the one read from the key.
        EXPECT_NE(read_file(fixture::dev_update_public_key()).find(key_id_text(dev_key().key_id)), std::string::npos);
    }
}

// A file is read back in pieces of 1 MiB: lengths about a piece's, and a change in its last
// byte, are seen alike in both forms.
TEST_F(Minisign, ChecksAFileOfAnyLengthByItsBytes) {
    // 1 << 20 is 1048576. The sizes 1, 1048575, 1048576, 1048577 and 2621440 sit on either side of
    // a piece boundary and end in a partial third piece.
    constexpr std::size_t piece = 1 << 20;
    for (const std::size_t size : {std::size_t{1}, piece - 1, piece, piece + 1, 2 * piece + piece / 2}) {
        // The size doubles as the second argument, so each length gets content of its own.
        const std::string message = test_support::random_bytes(size, static_cast<unsigned>(size));
        for (const bool legacy : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (legacy ? " legacy" : " pre-hashed"));
            const auto signature = parse_minisign_signature(sign(message, fixture::dev_update_secret_key(), legacy));
            ASSERT_TRUE(signature.ok());
            EXPECT_EQ(check_file(message, *signature), "");
            std::string changed = message;
            // Flips the lowest bit of the final byte, which lies in the last and possibly partial
            // piece. For size 1 this is the only byte.
            changed.back() ^= 0x01;
            // The signature made for the unchanged message must now be refused as not matching the
            // content.
            EXPECT_EQ(check_file(changed, *signature), "the installer's signature does not match its content");
        }
    }
}

TEST_F(Minisign, RefusesTamperingAndForeignKeys) {
    // Each case pairs the expected refusal's leading text with a lambda. The lambda may change the
    // message and returns the signature file to check.
    struct Case {
        const char* name;
        bool legacy;
        std::function<std::string(std::string&)> tamper;  // may change the message; returns the signature file
        const char* refusal;
    };
    // Each call runs minisign again on the unchanged installer, so any change to the message
    // happens after signing.
    const auto signed_by_dev = [](bool legacy) { return sign(installer, fixture::dev_update_secret_key(), legacy); };
    const Case cases[] = {
        {"a flipped installer byte", false,
         [&](std::string& m) {
             // Changes the middle byte of the message after the signature was made over the
             // original.
             m[m.size() / 2] ^= 0x01;
             return signed_by_dev(false);
         },
         "the installer's signature does not match its content"},
        {"a flipped installer byte (legacy)", true,
         [&](std::string& m) {
             m[m.size() / 2] ^= 0x01;
             return signed_by_dev(true);
         },
         "the installer's signature does not match its content"},
        {"one more installer byte", false,
         [&](std::string& m) {
             // A longer message also has to fail, because the check covers the length that is
             // passed in as well as the bytes.
             m += '\n';
             return signed_by_dev(false);
         },
         "the installer's signature does not match its content"},
        {"a flipped signature byte", false,
         [&](std::string&) { return with_line_bytes(signed_by_dev(false), 1, [](Bytes& b) { b[10 + 20] ^= 0x80; }); },
         "the installer's signature does not match its content"},
        {"a changed trusted comment", false,
         [&](std::string&) {
             auto lines = split_lines(signed_by_dev(false));
             // Changes the last character of the trusted comment line. The content signature still
             // matches, so the refusal must come from the global signature.
             lines[2].back() = 'X';
             return join_lines(lines);
         },
         "the signature's trusted comment does not verify"},
        {"a flipped global signature byte", false,
         [&](std::string&) { return with_line_bytes(signed_by_dev(false), 3, [](Bytes& b) { b[5] ^= 0x01; }); },
         "the signature's trusted comment does not verify"},
        {"the form switched to pre-hashed", true,
         [&](std::string&) { return with_line_bytes(signed_by_dev(true), 1, [](Bytes& b) { b[1] = 'D'; }); },
         "the installer's signature does not match its content"},
        {"another key", false, [&](std::string&) { return sign(installer, dir() / "other.key", false); },
         "the installer is signed with another key"},
        {"another key under the publisher's key id", false,
         [&](std::string&) {
             // The publisher's key id is copied over bytes from offset 2 of the foreign signature,
             // so the id comparison passes and only the signature itself can reveal the other key.
             const MinisignPublicKey ours = dev_key();
             return with_line_bytes(sign(installer, dir() / "other.key", false), 1, [&](Bytes& b) {
                 std::copy(ours.key_id.begin(), ours.key_id.end(), b.begin() + 2);
             });
         },
         "the installer's signature does not match its content"},
    };
    // Each case starts from a fresh copy of the installer, so one case's change never carries into
    // the next.
    for (const Case& c : cases) {
        std::string message = installer;
        const std::string signature = c.tamper(message);
        const std::string refusal = check(message, signature);
        // Only the beginning is compared, since a refusal may carry further detail after its fixed
        // text.
        EXPECT_TRUE(refusal.starts_with(c.refusal)) << c.name << ": " << refusal;
        // The real program refuses the same files: the case is a real fault, not one of the reader.
        EXPECT_FALSE(minisign_accepts(message, signature)) << c.name;
    }
}

TEST_F(Minisign, RefusesMalformedKeyAndSignatureFiles) {
    // The malformed inputs below are cut from a real key and a real pre-hashed signature, so each
    // case differs from a valid file in one way only.
    const std::string key = read_file(fixture::dev_update_public_key());
    const std::string sig = sign(installer, fixture::dev_update_secret_key(), false);
    const auto lines = split_lines(sig);
    const auto key_lines = split_lines(key);
    const std::pair<const char*, std::string> bad_keys[] = {
        {"empty", ""},
        {"only the Base64 line", key_lines[1] + "\n"},
        {"no comment prefix", "comment: x\n" + key_lines[1] + "\n"},
        {"a key line cut short", key_lines[0] + "\n" + key_lines[1].substr(0, 52) + "\n"},
        {"a character outside Base64",
         key_lines[0] + "\n" + key_lines[1].substr(0, 10) + "*" + key_lines[1].substr(11) + "\n"},
        {"a NUL in the key line",
         key_lines[0] + "\n" + key_lines[1].substr(0, 10) + std::string(1, '\0') + key_lines[1].substr(11) + "\n"},
        {"another algorithm", with_line_bytes(key, 1, [](Bytes& b) { b[1] = 'X'; })},
        {"a third line", key + "more\n"},
    };
    // Every bad key must fail to parse, and the error must begin with the shared public key
    // prefix.
    for (const auto& [name, text] : bad_keys) {
        const auto parsed = parse_minisign_public_key(text);
        ASSERT_FALSE(parsed.ok()) << name;
        EXPECT_TRUE(parsed.error().text().starts_with("the minisign public key is malformed: "))
            << parsed.error().text();
    }
    const std::pair<const char*, std::string> bad_signatures[] = {
        {"empty", ""},
        {"three lines", lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n"},
        {"no trusted comment prefix", lines[0] + "\n" + lines[1] + "\ncomment: x\n" + lines[3] + "\n"},
        {"no untrusted comment prefix", "x\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n"},
        {"a signature line cut short",
         lines[0] + "\n" + lines[1].substr(0, 96) + "\n" + lines[2] + "\n" + lines[3] + "\n"},
        {"a global signature cut short",
         lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3].substr(0, 84) + "\n"},
        {"an unknown algorithm", with_line_bytes(sig, 1, [](Bytes& b) { b[0] = 'X'; })},
        {"a fifth line", sig + "extra\n"},
        {"the public key instead", key},
    };
    // Every bad signature must fail to parse, and the error must begin with the shared signature
    // prefix.
    for (const auto& [name, text] : bad_signatures) {
        const auto parsed = parse_minisign_signature(text);
        ASSERT_FALSE(parsed.ok()) << name;
        EXPECT_TRUE(parsed.error().text().starts_with("the minisign signature is malformed: "))
            << parsed.error().text();
    }
    // CR LF line ends and trailing empty lines are still the same file.
    std::string crlf;
    // Rebuilds the signature with CR LF ends and then adds one empty CR LF line. check must accept
    // it both in memory and from the file.
    for (const auto& l : lines) crlf += l + "\r\n";
    EXPECT_EQ(check(installer, crlf + "\r\n"), "");
}

TEST(Base64, StrictDecoding) {
    // Covers the empty input and each padding length: two, one or no "=" for 1, 2 and 3 bytes,
    // plus a second group.
    const std::pair<const char*, const char*> good[] = {
        {"", ""}, {"YQ==", "a"}, {"YWI=", "ab"}, {"YWJj", "abc"}, {"YWJjZA==", "abcd"}};
    for (const auto& [text, bytes] : good) {
        const auto decoded = decode_base64(text);
        ASSERT_TRUE(decoded.ok()) << text;
        EXPECT_EQ(std::string(as_text(*decoded)), bytes) << text;
    }
    // Refused inputs: missing or extra padding, padding alone, data after padding, spaces, the
    // URL-safe alphabet and an embedded newline.
    for (const char* text : {"Y", "YQ=", "YQ", "Y===", "====", "YQ==YQ==", "Y Q==", "YQ-_", "YW\nJj"}) {
        EXPECT_FALSE(decode_base64(text).ok()) << text;
    }
}

}  // namespace
