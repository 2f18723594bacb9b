/*
 * Tests the chunk layer. BLAKE3 hashing is checked against fixed vectors and the external b3sum
 * tool, in one call, in uneven pieces and from a file. verify_chunk's size limit, zstd decoding
 * and hash check are checked with exact error texts and causes. hash_file and read_file_range must
 * pass system errors through as they are, and file_matches_hash and short_hash work on the text
 * exactly. Helpers build patterned bytes, compress with zstd and run b3sum through popen, so those
 * tests need b3sum on the PATH.
 */
#include <gtest/gtest.h>
#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "corvanite/patch/chunk.hpp"
#include "corvanite/test_support/temp_dir.hpp"
#include "corvanite/test_support/test_files.hpp"

namespace fs = std::filesystem;
using namespace corvanite;

namespace {

using test_support::write_file;

// The byte pattern of the official BLAKE3 test vectors: byte i is i % 251.
Bytes pattern(std::size_t length, std::size_t start = 0) {
    // With start 7, index 250 gives (7 + 250) % 251 = 6, so a shifted pattern has the same length
    // but different bytes.
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>((start + i) % 251);
    return bytes;
}

// The output buffer is sized by ZSTD_compressBound, so one ZSTD_compress call has room for any
// input. Level 3 is used unless a case asks otherwise.
Bytes compress(ByteView data, int level = 3) {
    Bytes out(ZSTD_compressBound(data.size()));
    const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
    EXPECT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
    out.resize(n);
    return out;
}

// Copies a string's bytes into owned Bytes, used for bodies that must not be valid zstd.
Bytes text_bytes(std::string_view text) {
    const ByteView view = as_bytes(text);
    return Bytes(view.begin(), view.end());
}

// a is taken by value so it can be appended to and returned without touching the caller's copy.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each char is cast to unsigned char first because std::toupper is undefined for negative values
// other than EOF.
std::string uppercase(std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
}

// What the b3sum program says about a file: the independent reference for our build.
std::string b3sum(const fs::path& path) {
    // --no-names makes b3sum print only the hex hash. The path is wrapped in single quotes for the
    // shell.
    const std::string command = "b3sum --no-names '" + path.string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    // On failure it returns marker text that can never equal a 64-character hash, so the
    // comparison fails and shows the marker.
    if (pipe == nullptr) return "popen failed";
    char line[128] = {};
    // A single fgets into 128 bytes holds the 64 hex digits and the newline. Success needs both a
    // line read and exit status 0 from pclose.
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    const int status = ::pclose(pipe);
    if (!got || status != 0) return "b3sum failed";
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

// For each length, four routes must give the table's hash: b3sum on the written file, hash_text, a
// hasher fed in pieces and hash_file.
TEST(Blake3, OfficialVectorsAgreeWithB3sumInOnePieceInPartsAndFromFile) {
    struct Case {
        std::size_t length;
        const char* hash;
    };
    // Lengths up to 102400 are official test vectors; the larger ones were produced by b3sum and
    // are checked against it again below.
    const Case cases[] = {
        {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
        {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
        {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
        {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
        {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
        {2049, "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b6879522563030"},
        {8193, "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b"},
        {16384, "f875d6646de28985646f34ee13be9a576fd515f76b5b0a26bb324735041ddde4"},
        {31744, "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47"},
        {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
        {1048576, "74cb441fd087764ca9c3694da742ebe30cbeb3060a17009ca81825c7a8d10343"},
        {5242880, "54c35c1e2f19bca26898eb1d23bbee04deff9b67f1f0544a3e38423961eb6bd5"},
        {5243904, "e92b354121e46138cf67af11882956ad654257eb1bcf275874291fb51a40fac3"},
    };
    test_support::TempDir dir("chunk_test");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const Bytes input = pattern(c.length);
        const fs::path file = dir.path() / ("input" + std::to_string(c.length));
        write_file(file, input);

        EXPECT_EQ(b3sum(file), c.hash);
        EXPECT_EQ(hash_text(input), c.hash);

        // Uneven pieces cross chunk (1024) and buffer boundaries at odd places.
        Blake3Hasher hasher;
        const std::size_t cuts[] = {1, 63, 1000, 70000, 1048576};
        std::size_t at = 0;
        for (std::size_t cut : cuts) {
            // The cuts are clamped to what is left. For length 1023 that gives 1, 63, 959, 0 and
            // 0, so short inputs get empty updates too.
            const std::size_t n = std::min(cut, input.size() - at);
            hasher.update(ByteView(input).subspan(at, n));
            at += n;
        }
        // Whatever remains after the cuts goes in one final update, which may be empty.
        hasher.update(ByteView(input).subspan(at));
        EXPECT_EQ(hasher.finish(), c.hash);

        const Result<std::string> from_file = hash_file(file);
        ASSERT_TRUE(from_file.ok()) << from_file.error().chain_text();
        EXPECT_EQ(*from_file, c.hash);
    }
}

// finish may be called more than once: each call returns the hash of everything added so far.
TEST(Blake3, FinishDoesNotEndTheHasher) {
    Blake3Hasher hasher;
    hasher.update(as_bytes("ab"));
    EXPECT_EQ(hasher.finish(), hash_text(as_bytes("ab")));
    hasher.update(as_bytes("c"));
    EXPECT_EQ(hasher.finish(), hash_text(as_bytes("abc")));
}

// The third ChunkRef field does not have to match the body length, as the "csize unlike the body"
// case shows.
TEST(VerifyChunk, EdgeCases) {
    const Bytes data = pattern(100000);
    const Bytes other = pattern(100000, 7);
    const Bytes head = pattern(60000);
    const Bytes tail = pattern(40000, 60000);
    // Exactly max_chunk_size bytes: the largest size verify_chunk still accepts.
    const Bytes limit = pattern(max_chunk_size);
    const std::string data_hash = hash_text(data);
    const auto body = compress(data);
    const std::string upper = uppercase(data_hash);

    struct Case {
        const char* name;
        Bytes body;
        ChunkRef chunk;
        const Bytes* expect_bytes;  // success when set
        const char* error;          // the message after "chunk {hash} "
        const char* cause;          // the cause's text, or null for none
    };
    // The size limit is checked before any decoding. A decoded length different from the declared
    // size fails in one of two ways. Too many bytes is a zstd error, while too few only fails
    // verification. The hash comparison is case sensitive, and two concatenated frames decode as
    // one body.
    const Case cases[] = {
        {"size exactly at the limit", compress(limit), {hash_text(limit), max_chunk_size, 0}, &limit, "", nullptr},
        // A body that is not zstd at all still gets the size message: nothing was decoded.
        {"size one above the limit",
         text_bytes("not zstd"),
         {hash_text(limit), max_chunk_size + 1, 8},
         nullptr,
         "is larger than the format allows",
         nullptr},
        {"largest 32-bit size",
         body,
         {data_hash, 0xffffffffu, 1},
         nullptr,
         "is larger than the format allows",
         nullptr},
        {"body is not zstd",
         text_bytes("this is not a zstd frame at all, just text"),
         {data_hash, 100000, 42},
         nullptr,
         "is not valid zstd",
         "Unknown frame descriptor"},
        {"truncated body",
         Bytes(body.begin(), body.begin() + static_cast<long>(body.size() / 2)),
         {data_hash, 100000, 0},
         nullptr,
         "is not valid zstd",
         "Src size is incorrect"},
        {"decodes to more than size",
         body,
         {hash_text(head), 99999, 0},
         nullptr,
         "is not valid zstd",
         "Destination buffer is too small"},
        {"decodes to fewer than size", body, {data_hash, 100001, 0}, nullptr, "failed verification", nullptr},
        {"right length, wrong bytes", compress(other), {data_hash, 100000, 0}, nullptr, "failed verification", nullptr},
        {"expected hash in uppercase", body, {upper, 100000, 0}, nullptr, "failed verification", nullptr},
        {"two concatenated frames", concat(compress(head), compress(tail)), {data_hash, 100000, 0}, &data, "", nullptr},
        {"csize unlike the body", body, {data_hash, 100000, 1}, &data, "", nullptr},
        {"empty chunk", compress({}), {hash_text({}), 0, 9}, nullptr, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<Bytes> got = verify_chunk(c.body, c.chunk);
        // An empty error text marks a case that must succeed. The result's length must then equal
        // the declared size and, where expect_bytes is set, match those bytes.
        if (*c.error == '\0') {
            ASSERT_TRUE(got.ok()) << got.error().chain_text();
            EXPECT_EQ(got->size(), c.chunk.size);
            if (c.expect_bytes != nullptr) {
                EXPECT_TRUE(*got == *c.expect_bytes);
            }
            continue;
        }
        ASSERT_FALSE(got.ok());
        // Failures read "chunk <hash> <message>". Only zstd failures carry a cause, which is
        // zstd's own error name.
        EXPECT_EQ(got.error().text(), "chunk " + c.chunk.hash + " " + c.error);
        const auto cause = got.error().cause();
        if (c.cause == nullptr) {
            EXPECT_FALSE(cause.has_value()) << cause->text();
        } else {
            ASSERT_TRUE(cause.has_value());
            EXPECT_EQ(cause->text(), c.cause);
        }
    }
}

// An empty file hashes like empty input and agrees with b3sum. A missing path and a folder fail
// with the bare system error.
TEST(HashFile, EmptyMissingAndFolder) {
    test_support::TempDir dir("chunk_test");
    const fs::path empty = dir.path() / "empty";
    write_file(empty, ByteView{});
    const Result<std::string> got = hash_file(empty);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, hash_text({}));
    EXPECT_EQ(*got, b3sum(empty));

    struct Case {
        const char* name;
        fs::path path;
        int errnum;
    };
    const Case cases[] = {
        {"missing", dir.path() / "missing", ENOENT},
        {"folder", dir.path(), EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<std::string> failed = hash_file(c.path);
        ASSERT_FALSE(failed.ok());
        // The operating system's error as it is: no context above it.
        EXPECT_EQ(failed.error().kind(), ErrorKind::io);
        EXPECT_EQ(failed.error().code(), std::error_code(c.errnum, std::system_category()));
        EXPECT_EQ(failed.error().text(), std::error_code(c.errnum, std::system_category()).message());
        EXPECT_FALSE(failed.error().cause().has_value());
        // file_matches_hash reports false for a path that cannot be read.
        EXPECT_FALSE(file_matches_hash(c.path, hash_text({})));
    }
}

// The file's hash is compared as text exactly. Uppercase, a trailing newline and the hash of one
// byte less all fail.
TEST(FileMatchesHash, ComparesTheTextExactly) {
    test_support::TempDir dir("chunk_test");
    const fs::path file = dir.path() / "file";
    const Bytes data = pattern(4096);
    write_file(file, data);
    const std::string hash = hash_text(data);
    const std::string upper = uppercase(hash);

    EXPECT_TRUE(file_matches_hash(file, hash));
    EXPECT_FALSE(file_matches_hash(file, upper));
    EXPECT_FALSE(file_matches_hash(file, hash + "\n"));
    EXPECT_FALSE(file_matches_hash(file, hash_text(pattern(4095))));
}

// read_file_range must return exactly length bytes. A read that runs out of file fails with
// "failed to fill whole buffer". Length 0 succeeds even past the end, and an offset of the largest
// 64-bit value fails with the system's EINVAL.
TEST(ReadFileRange, Cases) {
    test_support::TempDir dir("chunk_test");
    const fs::path file = dir.path() / "file";
    const Bytes data = pattern(1000);
    write_file(file, data);

    struct Case {
        const char* name;
        std::uint64_t offset;
        std::size_t length;
        bool ok;
        int errnum;  // for failures other than the end of the file
    };
    const Case cases[] = {
        {"whole file", 0, 1000, true, 0},
        {"middle", 10, 300, true, 0},
        {"up to the end", 900, 100, true, 0},
        {"length 0 inside", 5, 0, true, 0},
        {"length 0 beyond the end", 5000, 0, true, 0},
        {"reaches one past the end", 900, 101, false, 0},
        {"starts at the end", 1000, 1, false, 0},
        {"starts beyond the end", 1u << 20, 10, false, 0},
        {"offset beyond what the system can seek", ~std::uint64_t{0}, 10, false, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<Bytes> got = read_file_range(file, c.offset, c.length);
        if (c.ok) {
            ASSERT_TRUE(got.ok()) << got.error().chain_text();
            // The offset is clamped to the file size so the "length 0 beyond the end" case
            // compares against an empty range. Offset 5000 becomes 1000, giving [1000, 1000).
            const auto first = data.begin() + static_cast<long>(std::min<std::uint64_t>(c.offset, data.size()));
            EXPECT_TRUE(*got == Bytes(first, first + static_cast<long>(c.length)));
            continue;
        }
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().kind(), ErrorKind::io);
        if (c.errnum == 0) {
            EXPECT_EQ(got.error().text(), "failed to fill whole buffer");
        } else {
            EXPECT_EQ(got.error().code(), std::error_code(c.errnum, std::system_category()));
        }
    }

    // Even a zero-length read of a missing file fails with ENOENT, so the open is not skipped when
    // nothing needs reading.
    const Result<Bytes> missing = read_file_range(dir.path() / "missing", 0, 0);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), std::error_code(ENOENT, std::system_category()));
}

// short_hash keeps the first 12 characters of the hash text.
TEST(ShortHash, FirstTwelveCharacters) {
    const std::string hash = hash_text(as_bytes("x"));
    EXPECT_EQ(short_hash(hash), hash.substr(0, 12));
    EXPECT_EQ(short_hash(hash).size(), 12u);
}
