/*
 * Implements the desktop operations for an XDG desktop by forwarding each one to the free function
 * of the same name in this namespace. The object's only state is the folder environment given at
 * construction, which it passes to the two folder lookups.
 */
#include "corvanite/platform/xdg_desktop.hpp"

#include "corvanite/platform/child_process.hpp"

namespace corvanite::platform {

XdgDesktop::XdgDesktop(FolderEnvironment folders) : folders_(folders) {}

Result<pid_t> XdgDesktop::start_child(const launcher::ChildStart& start) const { return platform::start_child(start); }

void XdgDesktop::wait_for_child(pid_t pid) const { platform::wait_for_child(pid); }

Result<void> XdgDesktop::spawn_detached(const std::string& program, const std::vector<std::string>& args) const {
    return platform::spawn_detached(program, args);
}

Result<void> XdgDesktop::open_folder(const std::filesystem::path& folder) const {
    return platform::open_folder(folder);
}

Result<std::filesystem::path> XdgDesktop::app_data_folder(std::string_view identifier) const {
    return platform::app_data_folder(folders_, identifier);
}

Result<std::filesystem::path> XdgDesktop::local_data_folder() const { return platform::local_data_folder(folders_); }

}  // namespace corvanite::platform
