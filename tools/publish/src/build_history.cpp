#include "build_history.hpp"

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>

#include "corvanite/backend/records.hpp"
#include "corvanite/json_record.hpp"
#include "corvanite/posix_file.hpp"
#include "file_writer.hpp"

namespace corvanite::publish {
namespace {

Result<std::string> read_whole(int fd) {
    std::string text;
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        CV_TRY_ASSIGN(const std::size_t got, posix_file::read_up_to(fd, std::span(buffer)));
        if (got == 0) return text;
        text.append(reinterpret_cast<const char*>(buffer), got);
    }
}

}  // namespace

Result<std::vector<ManifestSummary>> read_history(const std::filesystem::path& path) {
    const std::string read_failure = "could not read the build history " + path.string();
    auto opened = posix_file::open_for_reading(path);
    if (!opened) {
        if (opened.error().code() == std::errc::no_such_file_or_directory) return std::vector<ManifestSummary>{};
        return opened.error().context(read_failure);
    }
    auto text = read_whole(opened->get());
    if (!text) return text.error().context(read_failure);
    return json::from_text<std::vector<ManifestSummary>>(*text, "the build history " + path.string() + " is not valid");
}

Result<void> write_history(const std::filesystem::path& path, std::vector<ManifestSummary> history,
                           ManifestSummary newest) {
    history.insert(history.begin(), std::move(newest));
    return write_file_atomically(path, json::to_text(history));
}

}  // namespace corvanite::publish
