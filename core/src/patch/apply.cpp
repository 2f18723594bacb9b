#include "corvanite/patch/apply.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "chunk_buffers.hpp"
#include "corvanite/io/posix_file.hpp"
#include "corvanite/patch/cancel_watch.hpp"
#include "corvanite/patch/chunk.hpp"
#include "corvanite/patch/install_state.hpp"
#include "corvanite/patch/manifest_validation.hpp"
#include "corvanite/patch/staging_removal.hpp"
#include "fetch_verified_chunk.hpp"
#include "install_phase.hpp"
#include "path_obstacles.hpp"

namespace corvanite {

namespace fs = std::filesystem;

namespace {

Result<void> create_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Error::io(ec);
    return {};
}

Result<void> rename_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return Error::io(ec);
    return {};
}

// The largest chunk the pool's buffers must hold; the format's limit at most.
std::size_t largest(const std::vector<ChunkRef>& chunks) {
    std::size_t size = 0;
    for (const ChunkRef& chunk : chunks) size = std::max<std::size_t>(size, chunk.size);
    return std::min<std::size_t>(size, max_chunk_size);
}

// What the downloads of one run share. Jointly owned, so that downloads an ended run has
// abandoned can finish in the background; `abandoned` is requested when the run ends.
struct DownloadShared {
    std::shared_ptr<ChunkFetcher> fetcher;
    std::shared_ptr<Clock> clock;
    fs::path chunk_dir;
    std::stop_token abandoned;
    std::shared_ptr<ChunkBufferPool> buffers;  // for the decompressed chunks
};

// Fetches and verifies one chunk, then stages it: a temporary of its own written whole, then
// renamed to the hash. A download the run has abandoned may still be writing when a later run
// stages the same chunk: it touches no name but its own temporary and, with verified bytes, the
// hash. The cancel check at its start and its progress report are made by the run's coordinating
// thread, which starts the downloads and takes their results.
Result<void> download_chunk(const DownloadShared& shared, const ChunkRef& chunk) {
    // A chunk larger than the format allows gets no buffer: verifying refuses it before writing any.
    ChunkBuffer buffer;
    std::span<std::uint8_t> out;
    if (chunk.size <= max_chunk_size) {
        buffer = shared.buffers->take(chunk.size);
        out = buffer.resize(chunk.size);
    }
    CV_TRY(fetch_verified_chunk_into(*shared.fetcher, chunk, *shared.clock, shared.abandoned, out));
    if (shared.abandoned.stop_requested()) return Error::cancelled();
    CV_TRY_ASSIGN(posix_file::NewFile temp, create_staged_chunk_tmp(shared.chunk_dir, chunk));
    return posix_file::replace_file(std::move(temp.file), staged_chunk_path(shared.chunk_dir, chunk), temp.path, out,
                                    posix_file::Durability::none);
}

// Requests the stop when the run ends, however it ends: whatever it left running is abandoned.
class AbandonOnExit {
public:
    explicit AbandonOnExit(std::stop_source& source) : source_(source) {}
    ~AbandonOnExit() { source_.request_stop(); }
    AbandonOnExit(const AbandonOnExit&) = delete;
    AbandonOnExit& operator=(const AbandonOnExit&) = delete;

private:
    std::stop_source& source_;
};

class PatchRun {
public:
    PatchRun(Runtime& runtime, std::shared_ptr<ChunkFetcher> fetcher, const fs::path& install_dir,
             const Manifest& manifest, PatchPlan plan, const CancelFlag& cancel, const ProgressFn& progress)
        : runtime_(runtime),
          fetcher_(std::move(fetcher)),
          install_dir_(install_dir),
          manifest_(manifest),
          plan_(std::move(plan)),
          cancel_(cancel),
          progress_(progress),
          chunk_dir_(staging_chunk_dir(install_dir)),
          files_dir_(staging_files_dir(install_dir)) {}

    Result<void> run() {
        AbandonOnExit abandon_on_exit(abandon_);
        CV_TRY(create_staging());
        CV_TRY(fetch_and_install());
        return finalize();
    }

private:
    void report(Phase phase, std::uint64_t done, std::uint64_t total) { progress_(Progress{phase, done, total}); }
    bool cancelled() const { return cancel_.load(); }
    fs::path staged_file(const FileEntry& entry) const { return files_dir_ / entry.path; }

    Result<void> create_staging() {
        auto created = create_dirs(chunk_dir_);
        if (!created) return std::move(created).error().context("create " + chunk_dir_.string());
        return create_dirs(files_dir_);
    }

    // A cancel seen while the phases wait abandons whatever is in flight at once: the transfers
    // stop on the run's stop token, and the run ends with Cancelled.
    Result<void> fetch_and_install() {
        const CancelWatch watch(runtime_, cancel_, abandon_);
        if (!plan_.downloads.empty()) CV_TRY(download_all());
        return install_all();
    }

    // Up to 16 downloads in flight, started in plan order, taken in finishing order; the first
    // failure ends the run and abandons the rest, and so does a cancel.
    Result<void> download_all() {
        const auto& downloads = plan_.downloads;
        const std::uint64_t total = plan_.download_bytes;
        auto shared = std::make_shared<const DownloadShared>(
            DownloadShared{fetcher_, runtime_.shared_clock(), chunk_dir_, abandon_.get_token(),
                           ChunkBufferPool::create(largest(downloads))});
        report(Phase::downloading, 0, total);

        TaskSet<void> in_flight(runtime_);
        std::size_t next = 0;
        const auto start_next = [&]() -> Result<void> {
            if (cancelled()) return Error::cancelled();  // the check at the start of a download
            in_flight.spawn([shared, chunk = downloads[next]] { return download_chunk(*shared, chunk); });
            ++next;
            return {};
        };
        while (next < downloads.size() && in_flight.outstanding() < max_downloads_in_flight) CV_TRY(start_next());

        std::atomic<std::uint64_t> counter{0};
        while (auto finished = in_flight.next(abandon_.get_token())) {
            auto& [key, result] = *finished;
            if (!result) return std::move(result).error();
            const std::uint64_t done = counter.fetch_add(downloads[key].csize) + downloads[key].csize;
            report(Phase::downloading, done, total);
            if (next < downloads.size()) CV_TRY(start_next());
        }
        if (in_flight.outstanding() > 0) return Error::cancelled();  // the watch saw the cancel
        return {};
    }

    Result<void> install_all() {
        InstallInputs inputs{std::move(plan_.local_chunks), chunk_dir_,          files_dir_, fetcher_,
                             runtime_.shared_clock(),       abandon_.get_token()};
        return install_files(runtime_, inputs, plan_.files, plan_.rebuild_bytes, cancel_, progress_);
    }

    Result<void> finalize() {
        report(Phase::finalizing, 0, 1);
        clear_the_way();
        for (const FileEntry& entry : plan_.files) CV_TRY(move_into_place(entry));
        for (const std::string& path : plan_.stale) remove_game_file(install_dir_, path);
        // Every file is in place: no later run needs the staging folder, whatever happens next.
        finish_staging(install_dir_);
        CV_TRY(write_installed_state());
        report(Phase::finalizing, 1, 1);
        return {};
    }

    // A build that turns a file into a folder, or a folder into a file, finds the previous item where
    // its own goes: those stale paths are deleted before any move, the others after the moves. Only
    // stale files go; a folder that still holds anything else stays and its move fails.
    void clear_the_way() {
        if (plan_.stale.empty()) return;
        const StaleObstacles obstacles(plan_.stale);
        for (const FileEntry& entry : plan_.files) {
            for (const std::string& path : obstacles.in_the_way_of(entry.path)) remove_game_file(install_dir_, path);
        }
    }

    Result<void> move_into_place(const FileEntry& entry) {
        CV_TRY(check_manifest_path(entry.path));
        const fs::path target = install_dir_ / entry.path;
        CV_TRY(create_dirs(target.parent_path()));
        auto moved = rename_file(staged_file(entry), target);
        if (!moved) {
            return std::move(moved).error().context("could not replace " + entry.path +
                                                    " (is the game still running?)");
        }
        return {};
    }

    // installed.json is replaced by a rename, so it is always either the previous record or
    // the new one. The new text is synced before the rename: after a power loss the name must
    // not point at a file whose data never reached the disk.
    Result<void> write_installed_state() {
        const fs::path state_path = installed_state_path(install_dir_);
        const fs::path temp_path = installed_state_tmp_path(install_dir_);
        CV_TRY_ASSIGN(const std::string text, serialize_manifest(manifest_));
        return posix_file::replace_file(state_path, temp_path, as_bytes(text),
                                        posix_file::Durability::contents_and_name);
    }

    Runtime& runtime_;
    std::shared_ptr<ChunkFetcher> fetcher_;
    const fs::path install_dir_;
    const Manifest& manifest_;
    PatchPlan plan_;
    const CancelFlag& cancel_;
    const ProgressFn& progress_;
    const fs::path chunk_dir_;
    const fs::path files_dir_;
    std::stop_source abandon_;
};

}  // namespace

Result<void> apply_patch(Runtime& runtime, std::shared_ptr<ChunkFetcher> fetcher, const fs::path& install_dir,
                         const Manifest& manifest, PatchPlan plan, const CancelFlag& cancel,
                         const ProgressFn& progress) {
    PatchRun run(runtime, std::move(fetcher), install_dir, manifest, std::move(plan), cancel, progress);
    return run.run();
}

}  // namespace corvanite
