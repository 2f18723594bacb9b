#pragma once
// The files of the folder to publish, as manifest paths in a stable order.

#include <filesystem>
#include <string>
#include <vector>

#include "corvanite/result.hpp"

namespace corvanite::publish {

struct SourceFile {
    std::string path;  // relative, '/'-separated, as the manifest writes it
    std::filesystem::path full_path;
};

// Every regular file below `source`, sorted by path (bytewise). Refuses what the launcher could
// not install: anything but regular files and folders, names that are not UTF-8, and paths the
// manifest path rule refuses. A build root inside the source folder is refused too.
Result<std::vector<SourceFile>> scan_source(const std::filesystem::path& source,
                                            const std::filesystem::path& build_root);

}  // namespace corvanite::publish
