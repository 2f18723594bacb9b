// Applies one build to an install folder and prints every progress report as a line, so that
// the crash test can kill it at chosen moments; then, as the launcher does at the end of a run,
// removes the finished staging folders.
//
// usage: corvanite-apply-crash-child INSTALL_DIR MANIFEST_FILE BLOB_DIR FETCH_PAUSE_US [--hold HASH]
//        [--die-at POINT]
//
// --hold HASH never answers the fetch of that chunk: the run stays in its download phase until it
// is killed. --die-at POINT makes the process kill itself with SIGKILL at POINT:
//   first-move   finalizing's first rename, before it runs: everything finalizing does before the
//                moves is done, no move is
//   mark         the rename that marks the staging folder finished (the only renameat2 of a run):
//                every file is in place, the staging folder is not marked yet
//   state-write  the sync of the new installed.json (the only fsync of a run): the staging folder
//                is marked finished, installed.json not replaced yet
//   removal-start   the first file deletion of a run that is not a stale game file's: the start of
//                   the staging folder's removal, once installed.json is replaced
//   removal-folders the first folder the removal of the finished staging folders removes: its
//                   files are gone, its folders are not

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
#include <vector>

#include "fakes/patch_fakes.hpp"
#include "corvanite/patch/apply.hpp"
#include "corvanite/patch/staging_removal.hpp"

using namespace corvanite;

namespace {

void print_report(const Progress& p) {
    const std::string line =
        std::string(phase_name(p.phase)) + " " + std::to_string(p.done) + " " + std::to_string(p.total) + "\n";
    (void)::write(STDOUT_FILENO, line.data(), line.size());  // unbuffered: the reader acts on it at once
}

void die_now(int) { ::kill(::getpid(), SIGKILL); }

// Every thread's next call of one of `calls` traps instead of running; the trap kills the process.
void trap_calls(const std::vector<unsigned>& calls) {
    struct sigaction action {};
    action.sa_handler = die_now;
    ::sigaction(SIGSYS, &action, nullptr);
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // A match jumps over the other tests and the allowing return, to the trap.
        filter.push_back(
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, calls[i], static_cast<unsigned char>(calls.size() - i), 0));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP));
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) != 0) {
        std::perror("seccomp");
        std::_Exit(3);
    }
}

// The fetcher of the blob folder, which never answers for `held`.
class HoldingFetcher final : public ChunkFetcher {
public:
    HoldingFetcher(std::shared_ptr<ChunkFetcher> inner, std::string held)
        : inner_(std::move(inner)), held_(std::move(held)) {}
    Result<Bytes> fetch_chunk(std::string_view hash) override {
        while (hash == held_) ::pause();
        return inner_->fetch_chunk(hash);
    }

private:
    std::shared_ptr<ChunkFetcher> inner_;
    const std::string held_;
};

int fail(const Error& error) {
    std::fprintf(stderr, "%s\n", error.chain_text().c_str());
    return 1;
}

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s INSTALL_DIR MANIFEST_FILE BLOB_DIR FETCH_PAUSE_US [--hold HASH] "
                 "[--die-at first-move|mark|state-write|removal-start|removal-folders]\n",
                 program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return usage(argv[0]);
    std::string held, die_at;
    for (int i = 5; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc || (option != "--hold" && option != "--die-at")) return usage(argv[0]);
        (option == "--hold" ? held : die_at) = argv[i + 1];
    }
    const std::filesystem::path install_dir = argv[1];
    auto manifest = parse_manifest(test_support::read_file(argv[2]));
    if (!manifest) return fail(manifest.error());
    std::shared_ptr<ChunkFetcher> fetcher =
        std::make_shared<fakes::DirFetcher>(argv[3], std::chrono::microseconds(std::atoll(argv[4])));
    if (!held.empty()) fetcher = std::make_shared<HoldingFetcher>(fetcher, held);

    Runtime runtime;
    const CancelFlag cancel{false};
    auto plan = plan_patch(install_dir, *manifest, false, cancel, print_report);
    if (!plan) return fail(plan.error());
    const ProgressFn report = [&die_at](const Progress& p) {
        print_report(p);
        if (p.phase != Phase::finalizing || p.done != 0) return;
        if (die_at == "first-move") trap_calls({SYS_rename, SYS_renameat, SYS_renameat2});
        if (die_at == "mark") trap_calls({SYS_renameat2});
        if (die_at == "state-write") trap_calls({SYS_fsync, SYS_fdatasync});
        // Stale game files are deleted with unlinkat; the staging folder's files with unlink.
        if (die_at == "removal-start") trap_calls({SYS_unlink});
    };
    auto applied = apply_patch(runtime, fetcher, install_dir, *manifest, std::move(plan).value(), cancel, report);
    if (!applied) return fail(applied.error());
    if (die_at == "removal-folders") trap_calls({SYS_unlinkat, SYS_rmdir});
    remove_finished_staging(runtime, install_dir);
    return 0;
}
