#include "corvanite/platform/child_process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace corvanite::platform {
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

// Only the standard handles go across: the launcher's sockets, pipes and files (its own and the
// libraries' alike, close-on-exec or not) are none of the child's business.
int prepare_actions(SpawnActions& actions, const launcher::ChildStart& start) {
    if (!actions.ok()) return ENOMEM;
    if (start.working_folder) {
        if (int rc = posix_spawn_file_actions_addchdir_np(actions.get(), start.working_folder->c_str()); rc != 0)
            return rc;
    }
    return posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
}

// A signal the launcher ignores (SIGPIPE) or blocks would otherwise stay so in the child.
int prepare_attributes(SpawnAttributes& attributes) {
    if (!attributes.ok()) return ENOMEM;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (int rc = posix_spawnattr_setsigmask(attributes.get(), &none); rc != 0) return rc;
    if (int rc = posix_spawnattr_setsigdefault(attributes.get(), &all); rc != 0) return rc;
    return posix_spawnattr_setflags(attributes.get(),
                                    POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
}

}  // namespace

Result<pid_t> start_child(const launcher::ChildStart& start) {
    CV_TRY(launcher::check_child_start(start));
    std::vector<char*> argv;
    argv.reserve(start.args.size() + 2);
    argv.push_back(const_cast<char*>(start.program.c_str()));
    for (const std::string& arg : start.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    SpawnActions actions;
    SpawnAttributes attributes;
    if (int rc = prepare_actions(actions, start); rc != 0) return Error::io_errno(rc);
    if (int rc = prepare_attributes(attributes); rc != 0) return Error::io_errno(rc);
    pid_t pid = -1;
    // A bare name is looked up on PATH; a path (relative or absolute) is started as it is.
    const auto spawn = start.program.find('/') == std::string::npos ? posix_spawnp : posix_spawn;
    const int rc = spawn(&pid, start.program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    if (rc != 0) return Error::io_errno(rc);
    return pid;
}

void wait_for_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    CV_TRY_ASSIGN(const pid_t pid, start_child({program, args, std::nullopt}));
    // A reaper keeps the finished child from lingering as a zombie.
    std::thread([pid] { wait_for_child(pid); }).detach();
    return {};
}

Result<void> open_folder(const std::filesystem::path& folder) { return spawn_detached("xdg-open", {folder.string()}); }

}  // namespace corvanite::platform
