// Applies one build to an install folder and prints every progress report as a line, so that
// the crash test can kill it at chosen moments.
//
// usage: corvanite-apply-crash-child INSTALL_DIR MANIFEST_FILE BLOB_DIR FETCH_PAUSE_US [--die-at-first-move]
//
// With --die-at-first-move the process kills itself with SIGKILL when finalizing makes its first
// rename, before that rename runs: everything finalizing does before the moves is done, no move is.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fakes/patch_fakes.hpp"
#include "corvanite/patch/apply.hpp"

using namespace corvanite;

namespace {

void print_report(const Progress& p) {
    const std::string line =
        std::string(phase_name(p.phase)) + " " + std::to_string(p.done) + " " + std::to_string(p.total) + "\n";
    (void)::write(STDOUT_FILENO, line.data(), line.size());  // unbuffered: the reader acts on it at once
}

void die_now(int) { ::kill(::getpid(), SIGKILL); }

// Every thread's next rename traps instead of running; the trap kills the process.
void trap_renames() {
    struct sigaction action {};
    action.sa_handler = die_now;
    ::sigaction(SIGSYS, &action, nullptr);
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rename, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) != 0) {
        std::perror("seccomp");
        std::_Exit(3);
    }
}

int fail(const Error& error) {
    std::fprintf(stderr, "%s\n", error.chain_text().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool die_at_first_move = argc == 6 && std::string(argv[5]) == "--die-at-first-move";
    if (argc != 5 && !die_at_first_move) {
        std::fprintf(stderr, "usage: %s INSTALL_DIR MANIFEST_FILE BLOB_DIR FETCH_PAUSE_US [--die-at-first-move]\n",
                     argv[0]);
        return 2;
    }
    const std::filesystem::path install_dir = argv[1];
    auto manifest = parse_manifest(test_support::read_file(argv[2]));
    if (!manifest) return fail(manifest.error());
    auto fetcher = std::make_shared<fakes::DirFetcher>(argv[3], std::chrono::microseconds(std::atoll(argv[4])));

    Runtime runtime;
    const CancelFlag cancel{false};
    auto plan = plan_patch(install_dir, *manifest, false, cancel, print_report);
    if (!plan) return fail(plan.error());
    const ProgressFn report = [die_at_first_move](const Progress& p) {
        print_report(p);
        if (die_at_first_move && p.phase == Phase::finalizing && p.done == 0) trap_renames();
    };
    auto applied = apply_patch(runtime, fetcher, install_dir, *manifest, std::move(plan).value(), cancel, report);
    if (!applied) return fail(applied.error());
    return 0;
}
