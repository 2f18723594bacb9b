#pragma once
// Removing a patch run's staging folder once the run has succeeded.

#include <filesystem>

#include "corvanite/runtime/runtime.hpp"

namespace corvanite {

// Removes `staging_dir` and everything in it, as far as it can; what cannot be removed stays.
// Deleting a file whose data already reached the disk waits for the device to release its blocks,
// so the files are deleted by several blocking jobs at once; the folders go after them.
void remove_staging(Runtime& runtime, const std::filesystem::path& staging_dir);

}  // namespace corvanite
