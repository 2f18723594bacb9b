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

std::optional<std::uint32_t> BlobStore::known_or_claim(const std::string& hash) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (auto it = known_.find(hash); it != known_.end()) return it->second;
        if (claimed_.insert(hash).second) return std::nullopt;
        settled_.wait(lock);
    }
}

void BlobStore::settle(const std::string& hash, std::optional<std::uint32_t> size) {
    {
        std::lock_guard lock(mutex_);
        claimed_.erase(hash);
        if (size) known_.emplace(hash, *size);
    }
    settled_.notify_all();
}

Result<std::uint32_t> BlobStore::store(const std::string& hash, ByteView chunk, Compressor& compressor,
                                       unsigned writer) {
    if (auto size = known_or_claim(hash)) return *size;
    // Only the claiming thread looks at the folder and writes, so each blob counts once.
    auto stored = store_claimed(hash, chunk, compressor, writer);
    settle(hash, stored ? std::optional<std::uint32_t>(*stored) : std::nullopt);
    return stored;
}

Result<std::uint32_t> BlobStore::store_claimed(const std::string& hash, ByteView chunk, Compressor& compressor,
                                               unsigned writer) {
    struct stat st {};
    if (::stat((dir_ / hash).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        ++reused_;
        return static_cast<std::uint32_t>(st.st_size);
    }
    CV_TRY_ASSIGN(ByteView blob, compressor.compress(chunk));
    auto temp = dir_ / ("." + hash + "." + std::to_string(writer) + ".tmp");
    CV_TRY(write_file_atomically(dir_ / hash, temp, as_text(blob)));
    ++written_;
    return static_cast<std::uint32_t>(blob.size());
}

}  // namespace corvanite::publish
