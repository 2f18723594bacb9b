/*
 * Maps a whole file read-only and returns it as a shared const MappedFile, whose destructor unmaps
 * it when the last holder lets go. On any failure the descriptor is closed and errno becomes the
 * error; an empty file gets a null pointer and no mapping.
 */
#include "mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvanite::fixture {

Result<std::shared_ptr<const MappedFile>> MappedFile::open(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error::io_errno(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return Error::io_errno(err);
    }
    auto size = static_cast<std::size_t>(st.st_size);
    const char* data = nullptr;
    // mmap rejects a zero length, so an empty file stays unmapped.
    if (size > 0) {
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) {
            int err = errno;
            ::close(fd);
            return Error::io_errno(err);
        }
        data = static_cast<const char*>(map);
    }
    ::close(fd);  // the mapping keeps the file's pages
    return std::shared_ptr<const MappedFile>(new MappedFile(data, size));
}

MappedFile::~MappedFile() {
    if (size_ > 0) ::munmap(const_cast<char*>(data_), size_);
}

}  // namespace corvanite::fixture
