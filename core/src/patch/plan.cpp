#include "corvanite/patch/plan.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "chunk_buffers.hpp"
#include "corvanite/io/posix_file.hpp"
#include "corvanite/patch/chunk.hpp"
#include "corvanite/patch/install_state.hpp"
#include "corvanite/patch/manifest_validation.hpp"
#include "corvanite/text/text_case.hpp"

namespace corvanite {

namespace {

namespace fs = std::filesystem;

bool is_regular_file_of_size(const fs::path& path, std::uint64_t size) {
    const std::optional<std::uint64_t> actual = posix_file::regular_file_size(path);
    return actual && *actual == size;
}

// Registers the chunks of `entry` as read from `file`, at their running offsets. Paths are costly to
// copy, so the last chunk takes `file` itself: most files are a single chunk.
void register_chunks(LocalChunks& local_chunks, fs::path file, const FileEntry& entry) {
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < entry.chunks.size(); ++i) {
        const ChunkRef& chunk = entry.chunks[i];
        const auto [source, inserted] = local_chunks.try_emplace(chunk.hash);
        if (inserted) {
            const bool last = i + 1 == entry.chunks.size();
            source->second = ChunkSource{last ? std::move(file) : file, offset};
        }
        offset += chunk.size;
    }
}

bool all_chunks_registered(const LocalChunks& local_chunks, const FileEntry& entry) {
    for (const ChunkRef& chunk : entry.chunks) {
        if (!local_chunks.contains(chunk.hash)) return false;
    }
    return true;
}

// What pass 1 makes of a file: trusted as recorded, to be hashed, or to be rebuilt.
enum class FileState { current, check, rebuild };

struct Verdict {
    fs::path target;
    FileState state = FileState::rebuild;
};

struct Verdicts {
    std::vector<Verdict> files;  // one per entry of the new manifest, in its order
    std::unordered_set<std::string> lower_paths;
    std::uint64_t to_hash = 0;
    std::size_t chunk_count = 0;
};

// What pass 1 learns of one file of the new manifest without any index: where it is, the length of
// the regular file its path leads to (links followed; none when it cannot be examined or is no
// regular file) and the lower-case form of its path.
struct FileFacts {
    Result<fs::path> target = fs::path();
    std::optional<std::uint64_t> size;
    std::string lower;
};

// Files whose facts one job gathers.
constexpr std::size_t files_per_job = 1024;

void gather_facts(int dir, const Manifest& manifest, std::size_t begin, std::size_t end, const fs::path& install_dir,
                  std::vector<FileFacts>& facts) {
    for (std::size_t i = begin; i < end; ++i) {
        const FileEntry& entry = manifest.files[i];
        FileFacts& fact = facts[i];
        struct stat info {};
        if (dir >= 0 && ::fstatat(dir, entry.path.c_str(), &info, 0) == 0 && S_ISREG(info.st_mode))
            fact.size = static_cast<std::uint64_t>(info.st_size);
        fact.target = resolve_entry_path(install_dir, entry.path);
        fact.lower = lower_case(entry.path);
    }
}

// Pass 1's reads and path work for every file, in jobs on the pool while the caller goes on (reading
// installed.json). The paths are looked up from the opened install folder.
class FactGathering {
public:
    FactGathering(Runtime& runtime, const fs::path& install_dir, const Manifest& manifest)
        : dir_(::open(install_dir.empty() ? "." : install_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
          facts_(manifest.files.size()) {
        for (std::size_t begin = 0; begin < facts_.size(); begin += files_per_job) {
            const std::size_t end = std::min(facts_.size(), begin + files_per_job);
            jobs_.push_back(runtime.spawn([this, &manifest, &install_dir, begin, end] {
                gather_facts(dir_.get(), manifest, begin, end, install_dir, facts_);
            }));
        }
    }
    // The jobs refer to this object: they end before it does.
    ~FactGathering() { (void)join(); }
    FactGathering(const FactGathering&) = delete;
    FactGathering& operator=(const FactGathering&) = delete;

    Result<std::vector<FileFacts>> take() {
        CV_TRY(join());
        return std::move(facts_);
    }

private:
    Result<void> join() {
        Result<void> joined;
        for (auto& job : jobs_) {
            if (!job.valid()) continue;
            auto result = job.join();
            if (!result && joined) joined = std::move(result);
        }
        return joined;
    }

    const posix_file::UniqueFd dir_;
    std::vector<FileFacts> facts_;
    std::vector<Task<void>> jobs_;
};

// The installed build by the lower-case form of its paths, each form computed once for the index and
// for the stale paths.
struct InstalledIndex {
    std::vector<std::string> lower;                                   // per installed entry, in its order
    std::unordered_map<std::string_view, const FileEntry*> by_lower;  // views into `lower`; a later duplicate wins
};

InstalledIndex index_installed(const std::optional<Manifest>& installed) {
    InstalledIndex index;
    if (!installed) return index;
    index.lower.reserve(installed->files.size());
    for (const FileEntry& entry : installed->files) index.lower.push_back(lower_case(entry.path));
    index.by_lower.reserve(installed->files.size());
    for (std::size_t i = 0; i < installed->files.size(); ++i)
        index.by_lower.insert_or_assign(index.lower[i], &installed->files[i]);
    return index;
}

std::vector<std::string> stale_paths(const std::optional<Manifest>& installed, const std::vector<std::string>& lower,
                                     const std::unordered_set<std::string>& new_lower_paths) {
    std::vector<std::string> stale;
    if (!installed) return stale;
    for (std::size_t i = 0; i < installed->files.size(); ++i) {
        if (!new_lower_paths.contains(lower[i])) stale.push_back(installed->files[i].path);
    }
    return stale;
}

Result<Verdicts> judge_files(const Manifest& manifest, bool verify, std::vector<FileFacts> facts,
                             const std::unordered_map<std::string_view, const FileEntry*>& old) {
    Verdicts verdicts;
    verdicts.files.reserve(manifest.files.size());
    verdicts.lower_paths.reserve(manifest.files.size());
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        const FileEntry& entry = manifest.files[i];
        FileFacts& fact = facts[i];
        if (!fact.target) return std::move(fact.target).error();
        const bool fits = fact.size && *fact.size == entry.size;
        const std::string& lower = *verdicts.lower_paths.insert(std::move(fact.lower)).first;
        FileState state = FileState::rebuild;
        if (fits) {
            const auto found = old.find(lower);
            const bool recorded = found != old.end() && found->second->hash == entry.hash;
            state = recorded && !verify ? FileState::current : FileState::check;
        }
        if (state == FileState::check) verdicts.to_hash += entry.size;
        verdicts.chunk_count += entry.chunks.size();
        verdicts.files.push_back(Verdict{std::move(fact.target).value(), state});
    }
    return verdicts;
}

// Files hashed at once by pass 2, each through its own 1 MiB buffer.
constexpr std::size_t hashes_in_flight = 8;

// The hashes of pass 2's `check` files, up to `hashes_in_flight` running at once and taken in
// manifest order. The largest files start first: one of them would otherwise be hashed alone at the
// end while the other cores wait. Results of files not yet taken wait for their turn.
class HashAhead {
public:
    HashAhead(Runtime& runtime, const Manifest& manifest, const Verdicts& verdicts)
        : runtime_(runtime),
          verdicts_(verdicts),
          order_(largest_first(manifest, verdicts)),
          shared_(std::make_shared<Shared>(verdicts.files.size())),
          buffers_(ChunkBufferPool::create(hash_buffer_size)) {}

    // The hash of file `i` (a `check` file). Called in manifest order after that file's cancel check;
    // nothing is hashed before the first one.
    Result<std::string> take(std::size_t i) {
        std::unique_lock lock(shared_->mutex);
        for (;;) {
            start_more(lock);
            if (shared_->results[i]) return std::move(*shared_->results[i]);
            shared_->changed.wait(lock);
        }
    }

private:
    // Jointly owned with the jobs: a cancelled plan returns without waiting for them.
    struct Shared {
        explicit Shared(std::size_t files) : results(files) {}
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t running = 0;
        std::vector<std::optional<Result<std::string>>> results;
    };

    static std::vector<std::size_t> largest_first(const Manifest& manifest, const Verdicts& verdicts) {
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < verdicts.files.size(); ++i) {
            if (verdicts.files[i].state == FileState::check) order.push_back(i);
        }
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return manifest.files[a].size > manifest.files[b].size; });
        return order;
    }

    void start_more(std::unique_lock<std::mutex>& lock) {
        while (next_ < order_.size() && shared_->running < hashes_in_flight) {
            const std::size_t j = order_[next_++];
            const Verdict& verdict = verdicts_.files[j];
            ++shared_->running;
            lock.unlock();
            runtime_.spawn([shared = shared_, buffers = buffers_, path = verdict.target, j] {
                Result<std::string> hash = hash_with(*buffers, path);
                std::lock_guard done(shared->mutex);
                shared->results[j] = std::move(hash);
                --shared->running;
                shared->changed.notify_all();
            });
            lock.lock();
        }
    }

    static Result<std::string> hash_with(ChunkBufferPool& buffers, const fs::path& path) {
        try {
            ChunkBuffer buffer = buffers.take(hash_buffer_size);
            return hash_file_using(path, buffer.resize(hash_buffer_size));
        } catch (...) {  // counts as a mismatch, like any hashing error
            return Error::message("could not hash " + path.string());
        }
    }

    Runtime& runtime_;
    const Verdicts& verdicts_;
    const std::vector<std::size_t> order_;  // the `check` files, the order they start in
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<ChunkBufferPool> buffers_;  // one read buffer per hash running, reused
    std::size_t next_ = 0;
};

// Pass 2: trusts, hashes or gives up each file; fills `plan.files` and the first local sources.
// Several files are hashed at once; the progress calls and the cancel checks stay in manifest order.
Result<void> examine_files(Runtime& runtime, const Manifest& manifest, Verdicts& verdicts, const CancelFlag& cancel,
                           const ProgressFn& progress, PatchPlan& plan) {
    HashAhead hashes(runtime, manifest, verdicts);
    std::uint64_t hashed = 0;
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        if (cancel.load()) return Error::cancelled();
        const FileEntry& entry = manifest.files[i];
        Verdict& verdict = verdicts.files[i];
        bool intact = verdict.state == FileState::current;
        if (verdict.state == FileState::check) {
            const Result<std::string> hash = hashes.take(i);
            hashed += entry.size;
            if (progress) progress(Progress{Phase::verifying, hashed, verdicts.to_hash});
            intact = hash.ok() && hash.value() == entry.hash;
        }
        if (intact) {
            register_chunks(plan.local_chunks, std::move(verdict.target), entry);
        } else {
            plan.files.push_back(entry);
        }
    }
    return {};
}

// Pass 3: intact-sized files of the installed build; not hashed, every chunk is verified when used.
// A file that pass 2 found altered still counts: a damaged byte spoils one of its chunks, not all of
// them, and that one is fetched when the install phase finds it wrong.
void index_installed_chunks(const fs::path& install_dir, const Manifest& installed, LocalChunks& local_chunks) {
    for (const FileEntry& entry : installed.files) {
        // Nothing left to gain from this file: spare its metadata read.
        if (all_chunks_registered(local_chunks, entry)) continue;
        Result<fs::path> path = resolve_entry_path(install_dir, entry.path);
        if (!path.ok() || !is_regular_file_of_size(path.value(), entry.size)) continue;
        register_chunks(local_chunks, std::move(path).value(), entry);
    }
}

// Pass 4: every distinct chunk of the files to rebuild that is neither local nor already staged.
void list_downloads(const fs::path& install_dir, PatchPlan& plan) {
    const fs::path chunk_dir = staging_chunk_dir(install_dir);
    std::unordered_set<std::string_view> met;  // views into plan.files, which no longer changes
    for (const FileEntry& entry : plan.files) {
        for (const ChunkRef& chunk : entry.chunks) {
            if (plan.local_chunks.contains(chunk.hash)) continue;
            if (!met.insert(chunk.hash).second) continue;
            if (is_regular_file_of_size(staged_chunk_path(chunk_dir, chunk), chunk.size)) continue;
            plan.downloads.push_back(chunk);
        }
    }
}

}  // namespace

std::string_view phase_name(Phase phase) {
    switch (phase) {
        case Phase::verifying: return "verifying";
        case Phase::downloading: return "downloading";
        case Phase::installing: return "installing";
        case Phase::finalizing: return "finalizing";
    }
    return "verifying";
}

Result<PatchPlan> plan_patch(Runtime& runtime, const fs::path& install_dir, const Manifest& manifest, bool verify,
                             const CancelFlag& cancel, const ProgressFn& progress) {
    CV_TRY(validate_manifest(manifest));
    FactGathering gathering(runtime, install_dir, manifest);
    std::optional<Manifest> installed = read_installed(install_dir);
    InstalledIndex old = index_installed(installed);
    CV_TRY_ASSIGN(std::vector<FileFacts> facts, gathering.take());
    CV_TRY_ASSIGN(Verdicts verdicts, judge_files(manifest, verify, std::move(facts), old.by_lower));

    PatchPlan plan;
    plan.local_chunks.reserve(verdicts.chunk_count);
    CV_TRY(examine_files(runtime, manifest, verdicts, cancel, progress, plan));
    if (installed) index_installed_chunks(install_dir, *installed, plan.local_chunks);
    list_downloads(install_dir, plan);
    plan.stale = stale_paths(installed, old.lower, verdicts.lower_paths);
    for (const ChunkRef& chunk : plan.downloads) plan.download_bytes += chunk.csize;
    for (const FileEntry& entry : plan.files) plan.rebuild_bytes += entry.size;
    // Tens of thousands of strings: freed on the pool, after the plan is returned.
    runtime.spawn([doomed = std::make_tuple(std::move(installed), std::move(old), std::move(verdicts))] {});
    return plan;
}

Result<PatchPlan> plan_patch(const fs::path& install_dir, const Manifest& manifest, bool verify,
                             const CancelFlag& cancel, const ProgressFn& progress) {
    Runtime runtime;
    return plan_patch(runtime, install_dir, manifest, verify, cancel, progress);
}

}  // namespace corvanite
