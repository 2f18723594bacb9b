#pragma once
// Chunk codec, BLAKE3 hash texts and file hashing.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "corvanite/bytes.hpp"
#include "corvanite/patch/manifest.hpp"
#include "corvanite/result.hpp"

namespace corvanite {

inline constexpr std::uint32_t max_chunk_size = 4u * 1024u * 1024u;

// Incremental BLAKE3 over bytes; `finish` gives the 64-character lowercase hash text.
class Blake3Hasher {
public:
    Blake3Hasher();
    ~Blake3Hasher();
    Blake3Hasher(const Blake3Hasher&) = delete;
    Blake3Hasher& operator=(const Blake3Hasher&) = delete;
    void update(ByteView bytes);
    std::string finish() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string hash_text(ByteView bytes);

// Decompresses a chunk body into exactly `chunk.size` bytes and checks its hash.
Result<Bytes> verify_chunk(ByteView body, const ChunkRef& chunk);
// verify_chunk into a buffer of the caller's of `chunk.size` bytes (not looked at, nor written, when
// the size is above the format's limit).
Result<void> verify_chunk_into(ByteView body, const ChunkRef& chunk, std::span<std::uint8_t> out);
// Hash text of a whole file. Errors are the system's, as Error::io without context.
Result<std::string> hash_file(const std::filesystem::path& path);
// The read buffer of one hash_file call.
inline constexpr std::size_t hash_buffer_size = 1024 * 1024;
// hash_file reading through a buffer of the caller's of `hash_buffer_size` bytes, so that a caller
// hashing many files can reuse one instead of faulting in a fresh one for each file.
Result<std::string> hash_file_using(const std::filesystem::path& path, std::span<std::uint8_t> buffer);
// Exactly `length` bytes from `offset`. A file that ends first gives Error::io with
// std::errc::io_error and the text "failed to fill whole buffer"; other errors are the system's.
Result<Bytes> read_file_range(const std::filesystem::path& path, std::uint64_t offset, std::size_t length);
// read_file_range into a buffer of the caller's: exactly `out.size()` bytes.
Result<void> read_file_range_into(const std::filesystem::path& path, std::uint64_t offset, std::span<std::uint8_t> out);
// hash_file equals `expected` byte for byte; any error counts as a mismatch.
bool file_matches_hash(const std::filesystem::path& path, std::string_view expected);
// First 12 characters of a (validated) chunk hash.
std::string_view short_hash(std::string_view hash);

}  // namespace corvanite
