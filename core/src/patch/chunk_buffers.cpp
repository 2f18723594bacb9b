/*
 * Pool-backed chunk buffers: take hands out a kept block, or a new one of the pool's capacity.
 * Each buffer holds a shared pointer to its pool. Its destructor or move assignment returns the
 * block through keep, under the pool's mutex.
 */
#include "chunk_buffers.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

namespace corvanite {

ChunkBuffer& ChunkBuffer::operator=(ChunkBuffer&& other) noexcept {
    if (this != &other) {
        // Returns the block this buffer held before taking over the other's, so that block is not
        // lost.
        give_back();
        pool_ = std::move(other.pool_);
        data_ = std::move(other.data_);
        capacity_ = std::exchange(other.capacity_, 0);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

ChunkBuffer::~ChunkBuffer() { give_back(); }

std::span<std::uint8_t> ChunkBuffer::resize(std::size_t size) {
    assert(size <= capacity_);
    // The min keeps the span inside the block when asserts are compiled out.
    size_ = std::min(size, capacity_);
    return std::span<std::uint8_t>(data_.get(), size_);
}

void ChunkBuffer::give_back() {
    if (pool_ && data_) pool_->keep(std::move(data_));
    pool_.reset();
}

std::shared_ptr<ChunkBufferPool> ChunkBufferPool::create(std::size_t capacity) {
    return std::shared_ptr<ChunkBufferPool>(new ChunkBufferPool(capacity));
}

ChunkBuffer ChunkBufferPool::take(std::size_t size) {
    // With no pool, give_back lets this oversized block be freed instead of kept.
    if (size > capacity_) return ChunkBuffer(nullptr, std::make_unique_for_overwrite<std::uint8_t[]>(size), size);
    std::unique_ptr<std::uint8_t[]> data;
    {
        std::lock_guard lock(mutex_);
        if (!free_.empty()) {
            data = std::move(free_.back());
            free_.pop_back();
        }
    }
    // Not zeroed: every user fills what it reads.
    if (!data) data = std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(capacity_, 1));
    return ChunkBuffer(shared_from_this(), std::move(data), capacity_);
}

void ChunkBufferPool::keep(std::unique_ptr<std::uint8_t[]> data) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(data));
}

}  // namespace corvanite
