#include "corvanite/io/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "corvanite/c_handle.hpp"
#include "corvanite/io/posix_file.hpp"

namespace corvanite {

namespace {

using posix_file::UniqueFd;
using DirStream = CHandle<DIR, ::closedir>;

// A folder that still holds something after its entries were removed got new ones meanwhile (a
// write that was under way): its entries are removed again, this many times at most.
constexpr int folder_passes = 3;

void remove_at(int parent, const char* name, unsigned char type);

// Removes every entry of the open folder `dir`.
void remove_entries(int dir) {
    // The stream takes its descriptor over; `dir` stays open for the removals.
    UniqueFd listing(::dup(dir));
    if (listing.get() < 0) return;
    const DirStream stream(::fdopendir(listing.get()));
    if (!stream) return;
    (void)listing.release();
    while (const dirent* entry = ::readdir(stream.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") remove_at(dir, entry->d_name, entry->d_type);
    }
}

// Removes the entry `name` of the folder `parent` (AT_FDCWD for a path); `type` is what the
// listing said it is, DT_UNKNOWN when it did not say.
void remove_at(int parent, const char* name, unsigned char type) {
    if (type != DT_DIR) {
        if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return;
        if (errno != EISDIR && errno != EPERM) return;  // it stays
    }
    for (int pass = 0; pass < folder_passes; ++pass) {
        const UniqueFd folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.get() < 0) return;  // gone, or no folder to go into
        remove_entries(folder.get());
        if (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno != ENOTEMPTY) return;
    }
}

}  // namespace

void remove_tree(const std::filesystem::path& path) { remove_at(AT_FDCWD, path.c_str(), DT_UNKNOWN); }

}  // namespace corvanite
