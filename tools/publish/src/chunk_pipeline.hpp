#pragma once
// Splits files into chunks and stores them: reader threads stream each file once (hashing the
// whole file as they go), compression threads hash, compress and store each chunk.

#include <cstdint>
#include <vector>

#include "blob_store.hpp"
#include "corvanite/manifest.hpp"
#include "corvanite/result.hpp"
#include "source_scan.hpp"

namespace corvanite::publish {

// One FileEntry per source file, in the same order. A file whose size or modification time
// differs after reading, or that ends early or goes on past its size, fails the whole run.
Result<std::vector<FileEntry>> chunk_files(const std::vector<SourceFile>& files, std::uint32_t chunk_size,
                                           unsigned threads, BlobStore& store);

}  // namespace corvanite::publish
