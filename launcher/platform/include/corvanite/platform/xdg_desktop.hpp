#pragma once
// The launcher's desktop on a freedesktop.org session: children started with posix_spawn,
// folders opened with xdg-open, the per-user folders by the XDG base-directory rules.

#include "corvanite/launcher/desktop.hpp"
#include "corvanite/platform/known_folders.hpp"

namespace corvanite::platform {

class XdgDesktop final : public launcher::Desktop {
public:
    // The folders are named from `folders`, read once (by default from the process's environment).
    explicit XdgDesktop(FolderEnvironment folders = FolderEnvironment::from_process());

    Result<pid_t> start_child(const launcher::ChildStart& start) const override;
    void wait_for_child(pid_t pid) const override;
    Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args) const override;
    Result<void> open_folder(const std::filesystem::path& folder) const override;
    Result<std::filesystem::path> app_data_folder(std::string_view identifier) const override;
    Result<std::filesystem::path> local_data_folder() const override;

private:
    // Views: what they show must outlive the desktop (the process's environment does).
    FolderEnvironment folders_;
};

}  // namespace corvanite::platform
