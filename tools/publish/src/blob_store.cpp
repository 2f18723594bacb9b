#include "blob_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_writer.hpp"

namespace corvanite::publish {

Compressor::Compressor() : ctx_(ZSTD_createCCtx()) {}

Result<ByteView> Compressor::compress(ByteView input) {
    if (!ctx_) return Error::message("out of memory for a zstd context");
    out_.resize(ZSTD_compressBound(input.size()));
    std::size_t n = ZSTD_compressCCtx(ctx_.get(), out_.data(), out_.size(), input.data(), input.size(), zstd_level);
    if (ZSTD_isError(n)) return Error::message(ZSTD_getErrorName(n)).context("compress a chunk");
    return ByteView(out_.data(), n);
}

std::optional<std::uint32_t> BlobStore::known_size(const std::string& hash) {
    {
        std::lock_guard lock(mutex_);
        auto it = known_.find(hash);
        if (it != known_.end()) return it->second;
    }
    struct stat st {};
    if (::stat((dir_ / hash).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto size = static_cast<std::uint32_t>(st.st_size);
    if (remember(hash, size)) ++reused_;
    return size;
}

bool BlobStore::remember(const std::string& hash, std::uint32_t size) {
    std::lock_guard lock(mutex_);
    return known_.emplace(hash, size).second;
}

Result<std::uint32_t> BlobStore::store(const std::string& hash, ByteView chunk, Compressor& compressor,
                                       unsigned writer) {
    if (auto size = known_size(hash)) return *size;
    CV_TRY_ASSIGN(ByteView blob, compressor.compress(chunk));
    auto temp = dir_ / ("." + hash + "." + std::to_string(writer) + ".tmp");
    CV_TRY(write_file_atomically(dir_ / hash, temp, as_text(blob)));
    // Two threads may write the same new chunk at once; it is counted once.
    if (remember(hash, static_cast<std::uint32_t>(blob.size()))) ++written_;
    return static_cast<std::uint32_t>(blob.size());
}

}  // namespace corvanite::publish
