#pragma once
// Whole-file writes that readers never see half done.

#include <filesystem>
#include <string_view>

#include "corvanite/result.hpp"

namespace corvanite::publish {

// Writes `bytes` to `temp`, then renames it over `path`.
Result<void> write_file_atomically(const std::filesystem::path& path, const std::filesystem::path& temp,
                                   std::string_view bytes);
// The same with `path` + ".tmp" as the temporary name.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace corvanite::publish
