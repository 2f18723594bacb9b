/*
 * Rejects manifests whose paths could leave the install folder or enter the launcher's state
 * folder, or whose file entries disagree with their chunks. check_manifest_path judges a path
 * segment by segment; validate_manifest applies it to the launch executable and, with the size and
 * hash checks, to every file entry, stopping at the first error.
 */
#include "corvanite/patch/manifest_validation.hpp"

#include <algorithm>
#include <string_view>

#include "corvanite/patch/install_state.hpp"
#include "corvanite/text/hex.hpp"
#include "corvanite/text/text_case.hpp"

namespace corvanite {
namespace {

Error unsafe_path(std::string_view path) { return Error::message("unsafe path in manifest: " + std::string(path)); }

// ASCII case is ignored, so any spelling of the state folder name in other letter cases is refused
// as well.
bool is_state_dir_name(std::string_view name) { return ascii_equal_no_case(name, state_dir_name); }

enum class Component { prefix, root, current, parent, name };

// The leading component of a path that begins with '/': a prefix where the Windows rules read
// one (a device //./name, a share //server/share), else the root.
Component leading_component(std::string_view path) {
    // Traced: "//./x" and "//srv/share/x" give a prefix, while "//srv", "///x" and "//srv/" give
    // the root, as does a single leading '/'.
    if (!path.starts_with("//")) return Component::root;
    const std::string_view rest = path.substr(2);
    if (rest.starts_with("./")) return Component::prefix;
    const std::size_t slash = rest.find('/');
    if (slash == 0 || slash == std::string_view::npos) return Component::root;
    const std::string_view after = rest.substr(slash + 1);
    const std::string_view share = after.substr(0, after.find('/'));
    return share.empty() ? Component::root : Component::prefix;
}

// Exactly 64 characters of lower-case hex; upper-case digits fail.
bool is_hash_text(std::string_view hash) { return hash.size() == 64 && is_lower_hex(hash); }

Result<void> check_entry(const FileEntry& entry) {
    CV_TRY(check_manifest_path(entry.path));
    std::uint64_t sum = 0;
    for (const ChunkRef& chunk : entry.chunks) sum += chunk.size;
    // Chunks of 4 and 6 bytes fit only an entry of size 10; an entry without chunks must have size
    // 0.
    if (sum != entry.size) return Error::message("manifest entry " + entry.path + " has inconsistent chunk sizes");
    for (const ChunkRef& chunk : entry.chunks) {
        if (!is_hash_text(chunk.hash))
            return Error::message("manifest entry " + entry.path + " has a malformed chunk hash");
    }
    return {};
}

}  // namespace

Result<void> check_manifest_path(std::string_view path) {
    if (path.empty() || path.find('\\') != std::string_view::npos || path.find(':') != std::string_view::npos)
        return unsafe_path(path);
    // The system would see only the text before a NUL: "..\0x" would name the parent folder.
    if (path.find('\0') != std::string_view::npos) return unsafe_path(path);
    // Whatever leads a path that begins with '/' (root or prefix) is no name.
    if (path.front() == '/' && leading_component(path) != Component::name) return unsafe_path(path);

    bool first = true;
    std::size_t start = 0;
    // Runs once past the last '/', so the final segment is seen too, even when it is empty after a
    // trailing '/'.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view segment = path.substr(start, end - start);
        const bool at_start = start == 0;
        start = end + 1;
        // A leading "." falls through and is refused below, so "./a" fails while "a/./b" and
        // "a//b" pass.
        if (segment.empty() || (segment == "." && !at_start)) continue;  // no component
        const Component kind = segment == "."    ? Component::current
                               : segment == ".." ? Component::parent
                                                 : Component::name;
        // Only the first name is compared: "S/x" is refused when S matches the state folder name,
        // "x/S" is not.
        if (first && kind == Component::name && is_state_dir_name(segment))
            return Error::message("manifest path uses the launcher state folder: " + std::string(path));
        if (kind != Component::name) return unsafe_path(path);
        first = false;
    }
    return {};
}

Result<void> validate_manifest(const Manifest& manifest) {
    CV_TRY(check_manifest_path(manifest.launch.exe));
    for (const FileEntry& entry : manifest.files) CV_TRY(check_entry(entry));
    return {};
}

}  // namespace corvanite
