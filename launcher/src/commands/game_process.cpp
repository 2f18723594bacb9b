#include "corvanite/launcher/commands/game_process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

extern char** environ;

namespace corvanite::launcher {

namespace {

// A C object set up in place by `Init` (0 on success) and released by `Destroy`, such as
// posix_spawn's file actions and attributes.
template <typename T, auto Init, auto Destroy>
class InitializedObject {
public:
    InitializedObject() { ok_ = Init(&object_) == 0; }
    ~InitializedObject() {
        if (ok_) Destroy(&object_);
    }
    InitializedObject(const InitializedObject&) = delete;
    InitializedObject& operator=(const InitializedObject&) = delete;
    bool ok() const { return ok_; }
    T* get() { return &object_; }

private:
    T object_{};
    bool ok_ = false;
};

using SpawnActions =
    InitializedObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;
using SpawnAttributes = InitializedObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// The child starts in the install folder and keeps only the standard handles: the launcher's
// sockets and files are none of the game's business.
int prepare_actions(SpawnActions& actions, const std::filesystem::path& working_folder) {
    if (!actions.ok()) return ENOMEM;
    if (int rc = posix_spawn_file_actions_addchdir_np(actions.get(), working_folder.c_str()); rc != 0) return rc;
    return posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
}

// A signal the launcher ignores or blocks (SIGPIPE, say) would otherwise stay so in the game.
int prepare_attributes(SpawnAttributes& attributes) {
    if (!attributes.ok()) return ENOMEM;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (int rc = posix_spawnattr_setsigmask(attributes.get(), &none); rc != 0) return rc;
    if (int rc = posix_spawnattr_setsigdefault(attributes.get(), &all); rc != 0) return rc;
    return posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// The system ends every argument at its first NUL: such a command line cannot reach the game
// as built, so it is not started with a shortened one.
bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

void grant_execute_permission(const std::filesystem::path& program) {
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    mode_t mode = info.st_mode & 07777;
    if (mode & S_IRUSR) mode |= S_IXUSR;
    if (mode & S_IRGRP) mode |= S_IXGRP;
    if (mode & S_IROTH) mode |= S_IXOTH;
    if (mode != (info.st_mode & 07777)) (void)::chmod(program.c_str(), mode);
}

Result<GameProcess> start_game_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                       const std::filesystem::path& working_folder) {
    const std::string program_text = program.string();
    if (holds_nul(program_text) || std::any_of(args.begin(), args.end(), holds_nul)) return Error::io_errno(EINVAL);
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program_text.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    SpawnActions actions;
    SpawnAttributes attributes;
    if (int rc = prepare_actions(actions, working_folder); rc != 0) return Error::io_errno(rc);
    if (int rc = prepare_attributes(attributes); rc != 0) return Error::io_errno(rc);
    GameProcess game;
    const int rc = posix_spawn(&game.pid, program_text.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    if (rc != 0) return Error::io_errno(rc);
    return game;
}

void wait_for_exit(const GameProcess& game) {
    int status = 0;
    while (::waitpid(game.pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace corvanite::launcher
