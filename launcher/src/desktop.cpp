/*
 * Rejects a child-process start with EINVAL when its program, any argument or its working folder
 * contains a NUL byte, because that text would be cut short at the NUL when passed as a C string.
 */
#include "corvanite/launcher/desktop.hpp"

#include <algorithm>
#include <cerrno>

namespace corvanite::launcher {
namespace {

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

Result<void> check_child_start(const ChildStart& start) {
    const bool folder_holds_nul = start.working_folder && holds_nul(start.working_folder->native());
    if (holds_nul(start.program) || folder_holds_nul || std::any_of(start.args.begin(), start.args.end(), holds_nul))
        return Error::io_errno(EINVAL);
    return {};
}

}  // namespace corvanite::launcher
