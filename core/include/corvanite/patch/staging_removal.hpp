#pragma once
// The end of a staging folder. Once a run has put every file in place, its staging folder is of no
// use to any later run: it is marked finished before installed.json is replaced, and finished
// folders are removed at the end of every run and at every start, wherever an earlier run or a
// killed process left them. The staging folder of an interrupted run stays: the next run resumes
// from it.

#include <filesystem>
#include <vector>

#include "corvanite/runtime/runtime.hpp"

namespace corvanite {

// Marks the staging folder of `install_dir` finished by renaming it to a name of its own (see
// finished_staging_prefix), which no later run's mark can take while this one is still being
// removed. Where the rename fails the folder is removed in place instead.
void finish_staging(const std::filesystem::path& install_dir);

// The finished staging folders of `install_dir`, in no particular order.
std::vector<std::filesystem::path> finished_staging_dirs(const std::filesystem::path& install_dir);

// Removes every finished staging folder of `install_dir` as far as it can. Deleting a file whose data
// already reached the disk waits for the device to release its blocks, so each folder's files are
// deleted by several jobs of `runtime` at once, its folders after them. Safe beside a patch run, an
// uninstall or another such removal in the same install folder.
void remove_finished_staging(Runtime& runtime, const std::filesystem::path& install_dir);

}  // namespace corvanite
