#pragma once
// Reusable buffers for chunk data. A chunk buffer is taken from the pool and goes back to it when
// dropped, so a patch run touches the memory of its buffers once instead of allocating, zeroing and
// faulting in fresh pages for every chunk.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "corvanite/bytes.hpp"

namespace corvanite {

class ChunkBufferPool;

// Room for one chunk; its bytes are left as the last user wrote them.
class ChunkBuffer {
public:
    ChunkBuffer() = default;
    ChunkBuffer(ChunkBuffer&& other) noexcept = default;
    ChunkBuffer& operator=(ChunkBuffer&& other) noexcept;
    ChunkBuffer(const ChunkBuffer&) = delete;
    ChunkBuffer& operator=(const ChunkBuffer&) = delete;
    ~ChunkBuffer();

    // The first `size` bytes (at most the buffer's capacity) as the buffer's content.
    std::span<std::uint8_t> resize(std::size_t size);
    ByteView bytes() const { return ByteView(data_.get(), size_); }
    std::size_t size() const { return size_; }

private:
    friend class ChunkBufferPool;
    ChunkBuffer(std::shared_ptr<ChunkBufferPool> pool, std::unique_ptr<std::uint8_t[]> data, std::size_t capacity)
        : pool_(std::move(pool)), data_(std::move(data)), capacity_(capacity) {}
    void give_back();

    std::shared_ptr<ChunkBufferPool> pool_;
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

// Buffers of one capacity, shared between threads. The pool keeps what is given back; how many
// exist at once is bounded by its users.
class ChunkBufferPool : public std::enable_shared_from_this<ChunkBufferPool> {
public:
    static std::shared_ptr<ChunkBufferPool> create(std::size_t capacity);
    // A buffer of at least `size` bytes: a kept one, or for a size above the capacity one of its own
    // that is not kept.
    ChunkBuffer take(std::size_t size);
    std::size_t capacity() const { return capacity_; }

private:
    friend class ChunkBuffer;
    explicit ChunkBufferPool(std::size_t capacity) : capacity_(capacity) {}
    void keep(std::unique_ptr<std::uint8_t[]> data);

    const std::size_t capacity_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<std::uint8_t[]>> free_;
};

}  // namespace corvanite
