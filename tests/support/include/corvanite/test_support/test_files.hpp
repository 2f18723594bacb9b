#pragma once
// The file helpers of the tests that build folders of real files, and the bytes they fill them with.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "corvanite/bytes.hpp"

namespace corvanite::test_support {

// Reproducible incompressible bytes, as text (`std::string`) or as `Bytes`: the same seed gives
// the same bytes in both.
template <class Out = std::string>
Out random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Out out(n, 0);
    for (auto& c : out) c = static_cast<typename Out::value_type>(rng());
    return out;
}

// Writes `bytes` as the whole file, creating its parent folders; false when it could not.
inline bool write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

inline bool write_file(const std::filesystem::path& path, ByteView bytes) { return write_file(path, as_text(bytes)); }

// The whole file, or the empty text when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace corvanite::test_support
