/*
 * Serves the page's local commands: saving settings, choosing, opening and removing the install
 * folder, and showing, minimizing or closing the window. Settings are read through
 * settings_snapshot. The in-memory settings are replaced only after the settings file is written,
 * so a failed write leaves them as they were. A new install folder and an uninstall are refused
 * while busy or game_running is set; the patch run and the game launch set those flags.
 */
#include "corvanite/launcher/commands/local_commands.hpp"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "corvanite/c_handle.hpp"
#include "corvanite/patch/install_state.hpp"
#include "corvanite/text/utf8.hpp"
#include "corvanite/text/white_space.hpp"
#include "full_path.hpp"

namespace corvanite::launcher {

namespace fs = std::filesystem;

namespace {

// The first `count` Unicode scalar values of UTF-8 `text`.
std::string_view first_characters(std::string_view text, std::size_t count) {
    // `seen` counts character starts; a UTF-8 continuation byte (10xxxxxx) is not one. For "héllo"
    // and a count of 2, the cut comes at the third start, byte 3, giving "hé", so a character is
    // never split. Shorter text is returned whole.
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool starts_character = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (starts_character && seen++ == count) return text.substr(0, i);
    }
    return text;
}

std::string non_empty_folder_message() {
    return "That folder already has files in it. Choose an empty folder: the launcher replaces what is inside "
           "its game folder.";
}

// Whether `folder` can be listed and holds an entry of any kind; an entry that cannot be
// read counts as one.
bool folder_has_entries(const fs::path& folder) {
    CHandle<DIR, ::closedir> dir(::opendir(folder.c_str()));
    // A folder that cannot be opened, such as one that does not exist yet, counts as empty, so a
    // new path passes.
    if (!dir) return false;
    for (;;) {
        // readdir returns null both at the end and on error; only errno tells them apart. An error
        // counts as an entry.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) return errno != 0;
        // "." and ".." are in every listing and are skipped.
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) return true;
    }
}

Settings cleaned_settings(const Settings& sent) {
    // Other fields are kept as sent. The display name is trimmed first, then cut to
    // display_name_max_characters.
    Settings settings = sent;
    settings.install_dir = std::string(trim_white_space(sent.install_dir));
    settings.display_name =
        std::string(first_characters(trim_white_space(sent.display_name), display_name_max_characters));
    return settings;
}

// The checks a new install folder must pass; an unchanged one skips them.
Result<void> check_new_install_dir(const AppState& state, const std::string& install_dir) {
    if (state.busy->load() || state.game_running->load())
        return Error::message("The install folder cannot change while the game is running or updating.");
    // A folder that already holds an install record is accepted despite its files; only a
    // non-empty folder without one is refused.
    if (folder_has_entries(install_dir) && !read_installed(install_dir))
        return Error::message(non_empty_folder_message());
    return {};
}

// The folder the picker starts in: `install_dir` or its nearest existing ancestor.
std::optional<fs::path> picker_start_folder(const fs::path& install_dir) {
    // Walks up the parents. For /home/u/Games/Corv where only /home/u exists, it tries each level
    // and returns /home/u. At "/" the parent is the path itself, so the loop breaks there instead
    // of repeating.
    for (fs::path folder = install_dir; !folder.empty(); folder = folder.parent_path()) {
        std::error_code ec;
        if (fs::is_directory(folder, ec)) return folder;
        if (folder == folder.parent_path()) break;
    }
    return std::nullopt;
}

}  // namespace

CommandResult save_settings(AppState& state, const Settings& sent) {
    Settings settings = cleaned_settings(sent);
    if (!is_full_path(settings.install_dir)) return Error::message("The install folder must be a full path.");
    // The trimmed value is compared, so an unchanged folder skips the checks. Other settings can
    // then be saved while the game runs.
    if (settings.install_dir != settings_snapshot(state).install_dir) {
        CV_TRY(check_new_install_dir(state, settings.install_dir));
    }
    CV_TRY(write_settings_file(state.settings_path, settings));
    // The reply is taken before `settings` is moved into the state.
    json::Value reply = settings_value(settings);
    replace_settings(state, std::move(settings));
    return reply;
}

CommandResult open_install_dir(const AppState& state) {
    const fs::path folder = settings_snapshot(state).install_dir;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return Error::message("The game is not installed yet.");
    CV_TRY(state.desktop->open_folder(folder));
    return json::Value(nullptr);
}

CommandResult pick_install_dir(const AppHandle& app, AppState& state) {
    const FolderPickRequest request{"Choose where to install the game",
                                    picker_start_folder(settings_snapshot(state).install_dir)};
    // An error from run_blocking is the command's error. A cancelled pick gives no folder and
    // answers null.
    CV_TRY_ASSIGN(std::optional<fs::path> chosen,
                  state.runtime->run_blocking([app, request] { return app.pick_folder(request); }));
    if (!chosen) return json::Value(nullptr);
    // The native path bytes go through decode_lossy, so a folder name that is not valid UTF-8
    // still gives a text reply.
    return json::Value(utf8::decode_lossy(as_bytes(chosen->native())));
}

CommandResult uninstall_game(AppState& state) {
    if (state.busy->load() || state.game_running->load()) return Error::message("The game is running or updating.");
    const fs::path folder = settings_snapshot(state).install_dir;
    CV_TRY(state.runtime->run_blocking([folder] { remove_installation(folder); }));
    return json::Value(nullptr);
}

CommandResult window_show(const WindowHandle& window) {
    window.show();
    window.focus();
    return json::Value(nullptr);
}

CommandResult window_minimize(const WindowHandle& window) {
    window.minimize();
    return json::Value(nullptr);
}

CommandResult window_close(const AppHandle& app) {
    // Close exits the whole application with code 0 rather than hiding the window.
    app.exit(0);
    return json::Value(nullptr);
}

}  // namespace corvanite::launcher
