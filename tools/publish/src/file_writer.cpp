/*
 * Writes whole files by filling a temporary file and having posix_file::replace_file put it in
 * place of the target; Durability::none asks for no flush to disk.
 */
#include "file_writer.hpp"

#include "corvanite/io/posix_file.hpp"

namespace corvanite::publish {

Result<void> write_file_atomically(const std::filesystem::path& path, const std::filesystem::path& temp,
                                   std::string_view bytes) {
    auto opened = posix_file::open_for_writing(temp);
    if (!opened) return std::move(opened).error().context("write " + temp.string());
    auto replaced =
        posix_file::replace_file(std::move(opened).value(), path, temp, as_bytes(bytes), posix_file::Durability::none);
    if (!replaced) return std::move(replaced).error().context("write " + path.string());
    return {};
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    auto temp = path;
    // The temporary name sits in the target's own folder.
    temp += ".tmp";
    return write_file_atomically(path, temp, bytes);
}

}  // namespace corvanite::publish
