/*
 * Walks the source folder recursively, making each regular file a SourceFile with its
 * '/'-separated relative path. It refuses special entries, non-UTF-8 names and paths the manifest
 * rule rejects, then sorts by path so the order does not follow the directory listing.
 */
#include "source_scan.hpp"

#include <algorithm>

#include "corvanite/patch/manifest_validation.hpp"
#include "corvanite/text/utf8.hpp"

namespace corvanite::publish {

namespace {

namespace fs = std::filesystem;

// Compares path components, so "a/b" is inside "a" but "ab" is not; weakly_canonical allows a
// build root that does not exist yet.
bool is_inside(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    fs::path a = fs::weakly_canonical(inner, ec), b = fs::weakly_canonical(outer, ec);
    auto [end, _] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
    return end == b.end();
}

Result<void> add_entry(const fs::path& source, const fs::directory_entry& entry, std::vector<SourceFile>& files) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a symlink is refused rather than followed.
    fs::file_status status = entry.symlink_status(ec);
    if (ec) return Error::io(ec).context("read " + entry.path().string());
    if (fs::is_directory(status)) return {};
    if (!fs::is_regular_file(status))
        return Error::message("only regular files and folders can be published: " + entry.path().string());
    std::string path = entry.path().lexically_relative(source).generic_string();
    if (!utf8::is_valid(path)) return Error::message("file name is not valid UTF-8: " + entry.path().string());
    CV_TRY(check_manifest_path(path));
    files.push_back(SourceFile{std::move(path), entry.path()});
    return {};
}

}  // namespace

Result<std::vector<SourceFile>> scan_source(const fs::path& source, const fs::path& build_root) {
    std::error_code ec;
    if (!fs::is_directory(source, ec)) return Error::message("not a folder: " + source.string());
    if (is_inside(build_root, source))
        return Error::message("the build root must not be inside the folder to publish: " + build_root.string());
    std::vector<SourceFile> files;
    fs::recursive_directory_iterator it(source, ec), end;
    for (; !ec && it != end; it.increment(ec)) CV_TRY(add_entry(source, *it, files));
    if (ec) return Error::io(ec).context("read " + source.string());
    // std::string's operator< compares bytes, giving the bytewise order.
    std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    return files;
}

}  // namespace corvanite::publish
