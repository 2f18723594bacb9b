#include "corvanite/patch/chunk.hpp"

#include <blake3.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <memory>

#include "corvanite/c_handle.hpp"
#include "corvanite/io/posix_file.hpp"
#include "corvanite/text/hex.hpp"

namespace corvanite {

using posix_file::open_for_reading;
using posix_file::UniqueFd;

namespace {

Error chunk_error(const ChunkRef& chunk, std::string_view what) {
    return Error::message("chunk " + chunk.hash + " " + std::string(what));
}

Error not_valid_zstd(const ChunkRef& chunk, const char* cause) {
    return Error::message(cause).context("chunk " + chunk.hash + " is not valid zstd");
}

using DecompressionContext = CHandle<ZSTD_DCtx, ZSTD_freeDCtx>;

}  // namespace

struct Blake3Hasher::State {
    blake3_hasher hasher;
};

Blake3Hasher::Blake3Hasher() : state_(std::make_unique<State>()) { blake3_hasher_init(&state_->hasher); }

Blake3Hasher::~Blake3Hasher() = default;

void Blake3Hasher::update(ByteView bytes) { blake3_hasher_update(&state_->hasher, bytes.data(), bytes.size()); }

std::string Blake3Hasher::finish() const {
    std::uint8_t digest[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&state_->hasher, digest, BLAKE3_OUT_LEN);
    return encode_hex(ByteView(digest, BLAKE3_OUT_LEN));
}

std::string hash_text(ByteView bytes) {
    Blake3Hasher hasher;
    hasher.update(bytes);
    return hasher.finish();
}

Result<Bytes> verify_chunk(ByteView body, const ChunkRef& chunk) {
    // Checked first so that no body can make us allocate or decode more than the format allows.
    if (chunk.size > max_chunk_size) return chunk_error(chunk, "is larger than the format allows");
    Bytes out(chunk.size);
    CV_TRY(verify_chunk_into(body, chunk, out));
    return out;
}

Result<void> verify_chunk_into(ByteView body, const ChunkRef& chunk, std::span<std::uint8_t> out) {
    if (chunk.size > max_chunk_size) return chunk_error(chunk, "is larger than the format allows");

    DecompressionContext ctx(ZSTD_createDCtx());
    if (!ctx) return not_valid_zstd(chunk, ZSTD_getErrorString(ZSTD_error_memory_allocation));
    // One call decodes every frame of the body; output beyond `size` is a decoding error.
    const std::size_t got = ZSTD_decompressDCtx(ctx.get(), out.data(), chunk.size, body.data(), body.size());
    if (ZSTD_isError(got)) return not_valid_zstd(chunk, ZSTD_getErrorName(got));
    if (got != chunk.size || hash_text(out.first(got)) != chunk.hash) return chunk_error(chunk, "failed verification");
    return {};
}

Result<std::string> hash_file(const std::filesystem::path& path) {
    // One buffer per call bounds the memory of hashing any file. Left uninitialised and taken from the
    // ordinary heap: a page-aligned block would come from fresh pages on every call, and those page
    // faults cost more than hashing a small file.
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(hash_buffer_size);
    return hash_file_using(path, std::span<std::uint8_t>(buffer.get(), hash_buffer_size));
}

Result<std::string> hash_file_using(const std::filesystem::path& path, std::span<std::uint8_t> buffer) {
    CV_TRY_ASSIGN(UniqueFd fd, open_for_reading(path));
    // Only a hint; hashing is correct without it.
    (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Blake3Hasher hasher;
    for (;;) {
        CV_TRY_ASSIGN(const std::size_t got, posix_file::read_up_to(fd.get(), buffer));
        hasher.update(ByteView(buffer.data(), got));
        if (got == 0 || got < buffer.size()) break;  // the end of the file
    }
    return hasher.finish();
}

Result<Bytes> read_file_range(const std::filesystem::path& path, std::uint64_t offset, std::size_t length) {
    Bytes out(length);
    CV_TRY(read_file_range_into(path, offset, out));
    return out;
}

Result<void> read_file_range_into(const std::filesystem::path& path, std::uint64_t offset,
                                  std::span<std::uint8_t> out) {
    CV_TRY_ASSIGN(UniqueFd fd, open_for_reading(path));
    return posix_file::read_range(fd.get(), offset, out);
}

bool file_matches_hash(const std::filesystem::path& path, std::string_view expected) {
    const Result<std::string> actual = hash_file(path);
    return actual.ok() && *actual == expected;
}

std::string_view short_hash(std::string_view hash) { return hash.substr(0, 12); }

}  // namespace corvanite
