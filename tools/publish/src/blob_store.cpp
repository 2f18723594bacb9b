/*
 * Compresses chunks with zstd and keeps each distinct hash once as a file in the blob folder.
 * store holds the lock only to claim a hash. The first caller for a hash runs store_first outside
 * the lock and publishes its outcome through a shared future, and later callers for that hash wait
 * for the same size or error. store_first reports the size of a file already on disk, or else
 * compresses the chunk and writes it through a temporary name.
 */
#include "blob_store.hpp"

#include <unistd.h>

#include "corvanite/io/posix_file.hpp"
#include "file_writer.hpp"

namespace corvanite::publish {

Compressor::Compressor() : ctx_(ZSTD_createCCtx()) {}

Result<ByteView> Compressor::compress(ByteView input) {
    // The context is null if ZSTD_createCCtx failed in the constructor.
    if (!ctx_) return Error::message("out of memory for a zstd context");
    // The bound is large enough for a single call. out_ is reused, so the returned view is only
    // valid until the next compress.
    out_.resize(ZSTD_compressBound(input.size()));
    std::size_t n = ZSTD_compressCCtx(ctx_.get(), out_.data(), out_.size(), input.data(), input.size(), zstd_level);
    if (ZSTD_isError(n)) return Error::message(ZSTD_getErrorName(n)).context("compress a chunk");
    return ByteView(out_.data(), n);
}

Result<std::uint32_t> BlobStore::store(const std::string& hash, ByteView chunk, Compressor& compressor,
                                       unsigned writer) {
    std::promise<Result<std::uint32_t>> outcome;
    std::shared_future<Result<std::uint32_t>> earlier;
    {
        std::lock_guard lock(mutex_);
        auto [it, first] = known_.try_emplace(hash);
        if (first)
            it->second = outcome.get_future().share();
        else
            earlier = it->second;
    }
    if (earlier.valid()) return earlier.get();
    auto size = store_first(hash, chunk, compressor, writer);
    // The value is set even when the outcome is an error; otherwise threads waiting on this hash
    // would block forever.
    outcome.set_value(size);
    return size;
}

Result<std::uint32_t> BlobStore::store_first(const std::string& hash, ByteView chunk, Compressor& compressor,
                                             unsigned writer) {
    // An existing file counts as reused, and its size on disk is the compressed size.
    if (const auto stored = posix_file::regular_file_size(dir_ / hash)) {
        ++reused_;
        return static_cast<std::uint32_t>(*stored);
    }
    CV_TRY_ASSIGN(ByteView blob, compressor.compress(chunk));
    // Unique per process and thread, so concurrent publishers into one root never share one.
    auto temp = dir_ / ("." + hash + "." + std::to_string(::getpid()) + "." + std::to_string(writer) + ".tmp");
    CV_TRY(write_file_atomically(dir_ / hash, temp, as_text(blob)));
    ++written_;
    return static_cast<std::uint32_t>(blob.size());
}

}  // namespace corvanite::publish
