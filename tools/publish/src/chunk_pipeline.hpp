#pragma once
// Splits files into chunks and stores them: readers stream each file once (hashing the whole file
// as they go), compression workers hash, compress and store each chunk; both run on the run time.

#include <cstdint>
#include <vector>

#include "blob_store.hpp"
#include "corvanite/patch/manifest.hpp"
#include "corvanite/result.hpp"
#include "corvanite/runtime/runtime.hpp"
#include "source_scan.hpp"

namespace corvanite::publish {

// One FileEntry per source file, in the same order. A file whose size or modification time
// differs after reading, or that ends early or goes on past its size, fails the whole run.
// `threads` compression workers; a fixed number of chunk buffers bounds the memory in flight.
Result<std::vector<FileEntry>> chunk_files(Runtime& runtime, const std::vector<SourceFile>& files,
                                           std::uint32_t chunk_size, unsigned threads, BlobStore& store);

}  // namespace corvanite::publish
