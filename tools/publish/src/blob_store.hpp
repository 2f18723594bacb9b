#pragma once
// The blobs/ folder of a build root: one zstd frame per distinct chunk, named by its hash text.

#include <zstd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "corvanite/bytes.hpp"
#include "corvanite/c_handle.hpp"
#include "corvanite/result.hpp"

namespace corvanite::publish {

inline constexpr int zstd_level = 3;

// One thread's zstd context and output buffer.
class Compressor {
public:
    Compressor();
    Result<ByteView> compress(ByteView input);

private:
    CHandle<ZSTD_CCtx, ZSTD_freeCCtx> ctx_;
    Bytes out_;
};

class BlobStore {
public:
    explicit BlobStore(std::filesystem::path blob_dir) : dir_(std::move(blob_dir)) {}

    // The stored size of the chunk's blob. A blob already in the folder (from this run or an
    // earlier version) is reused; a new one is compressed and written to a temporary name first,
    // so a blob file is always whole. `writer` makes the temporary name unique per thread.
    Result<std::uint32_t> store(const std::string& hash, ByteView chunk, Compressor& compressor, unsigned writer);

    std::uint64_t written() const { return written_; }
    std::uint64_t reused() const { return reused_; }

private:
    Result<std::uint32_t> store_first(const std::string& hash, ByteView chunk, Compressor& compressor, unsigned writer);

    std::filesystem::path dir_;
    std::mutex mutex_;
    // The first thread to meet a hash stores it; the others wait for its outcome.
    std::unordered_map<std::string, std::shared_future<Result<std::uint32_t>>> known_;
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> reused_{0};
};

}  // namespace corvanite::publish
