#pragma once
// A whole file mapped read-only, so blob bodies go from the page cache to the socket without
// being read into a buffer first.

#include <cstddef>
#include <filesystem>
#include <memory>

#include "corvanite/result.hpp"

namespace corvanite::fixture {

class MappedFile {
public:
    static Result<std::shared_ptr<const MappedFile>> open(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    MappedFile(const char* data, std::size_t size) : data_(data), size_(size) {}
    const char* data_;
    std::size_t size_;
};

}  // namespace corvanite::fixture
