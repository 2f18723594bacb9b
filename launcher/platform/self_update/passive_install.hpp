#pragma once
// Hands over to a verified installer: a new private folder, the installer written into it and
// made executable, then started detached with "--passive" (it asks the user nothing).

#include <filesystem>
#include <string>

#include "corvanite/bytes.hpp"
#include "corvanite/result.hpp"

namespace corvanite::self_update {

// Makes the folder under `parent` (mode 0700, a name of its own), writes `installer` there as
// `file_name` (mode 0700) and starts it. Returns the installer's path. On failure the folder
// is removed again.
Result<std::filesystem::path> start_passive_installer(ByteView installer, const std::string& file_name,
                                                      const std::filesystem::path& parent);

}  // namespace corvanite::self_update
