#include "corvanite/plan.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "corvanite/chunk.hpp"
#include "corvanite/install_state.hpp"
#include "corvanite/signature.hpp"
#include "corvanite/text_case.hpp"
#include "posix_file.hpp"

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

// Pass 1: metadata only, no file content and no progress.
// The metadata read of pass 1 for every file, links followed: the length of the regular file each
// manifest path leads to, none when it cannot be examined or is no regular file. The paths are
// looked up from the opened install folder, one after the other before planning builds its large
// indices: interleaved with that work, the same reads took half again as long on a 10 000-file build.
std::vector<std::optional<std::uint64_t>> read_file_sizes(const fs::path& install_dir, const Manifest& manifest) {
    std::vector<std::optional<std::uint64_t>> sizes(manifest.files.size());
    const posix_file::UniqueFd dir(::open(install_dir.empty() ? "." : install_dir.c_str(),
                                          O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return sizes;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        struct stat info {};
        if (::fstatat(dir.get(), manifest.files[i].path.c_str(), &info, 0) == 0 && S_ISREG(info.st_mode))
            sizes[i] = static_cast<std::uint64_t>(info.st_size);
    }
    return sizes;
}

Result<Verdicts> judge_files(const fs::path& install_dir, const Manifest& manifest, bool verify,
                             const std::vector<std::optional<std::uint64_t>>& sizes,
                             const std::unordered_map<std::string, const FileEntry*>& old) {
    Verdicts verdicts;
    verdicts.files.reserve(manifest.files.size());
    verdicts.lower_paths.reserve(manifest.files.size());
    for (const FileEntry& entry : manifest.files) {
        CV_TRY_ASSIGN(fs::path target, resolve_entry_path(install_dir, entry.path));
        const std::optional<std::uint64_t>& size = sizes[verdicts.files.size()];
        const bool fits = size && *size == entry.size;
        const std::string& lower = *verdicts.lower_paths.insert(lower_case(entry.path)).first;
        FileState state = FileState::rebuild;
        if (fits) {
            const auto found = old.find(lower);
            const bool recorded = found != old.end() && found->second->hash == entry.hash;
            state = recorded && !verify ? FileState::current : FileState::check;
        }
        if (state == FileState::check) verdicts.to_hash += entry.size;
        verdicts.chunk_count += entry.chunks.size();
        verdicts.files.push_back(Verdict{std::move(target), state});
    }
    return verdicts;
}

// Pass 2: trusts, hashes or gives up each file; fills `plan.files` and the first local sources.
Result<void> examine_files(const Manifest& manifest, Verdicts& verdicts, const CancelFlag& cancel,
                           const ProgressFn& progress, PatchPlan& plan) {
    std::uint64_t hashed = 0;
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        if (cancel.load()) return Error::cancelled();
        const FileEntry& entry = manifest.files[i];
        Verdict& verdict = verdicts.files[i];
        bool intact = verdict.state == FileState::current;
        if (verdict.state == FileState::check) {
            const Result<std::string> hash = hash_file(verdict.target);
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

Result<PatchPlan> plan_patch(const fs::path& install_dir, const Manifest& manifest, bool verify,
                             const CancelFlag& cancel, const ProgressFn& progress) {
    CV_TRY(validate_manifest(manifest));
    const std::vector<std::optional<std::uint64_t>> sizes = read_file_sizes(install_dir, manifest);
    const std::optional<Manifest> installed = read_installed(install_dir);
    const auto old = index_entries_by_path(installed);
    CV_TRY_ASSIGN(Verdicts verdicts, judge_files(install_dir, manifest, verify, sizes, old));

    PatchPlan plan;
    plan.local_chunks.reserve(verdicts.chunk_count);
    CV_TRY(examine_files(manifest, verdicts, cancel, progress, plan));
    if (installed) index_installed_chunks(install_dir, *installed, plan.local_chunks);
    list_downloads(install_dir, plan);
    plan.stale = list_stale_paths(installed, verdicts.lower_paths);
    for (const ChunkRef& chunk : plan.downloads) plan.download_bytes += chunk.csize;
    for (const FileEntry& entry : plan.files) plan.rebuild_bytes += entry.size;
    return plan;
}

void index_local_chunks(LocalChunks& local_chunks, const fs::path& install_dir, const FileEntry& entry) {
    Result<fs::path> path = resolve_entry_path(install_dir, entry.path);
    if (!path.ok()) return;
    register_chunks(local_chunks, std::move(path).value(), entry);
}

std::unordered_map<std::string, const FileEntry*> index_entries_by_path(const std::optional<Manifest>& installed) {
    std::unordered_map<std::string, const FileEntry*> index;
    if (!installed) return index;
    index.reserve(installed->files.size());
    for (const FileEntry& entry : installed->files) index.insert_or_assign(lower_case(entry.path), &entry);
    return index;
}

std::vector<std::string> list_stale_paths(const std::optional<Manifest>& installed,
                                          const std::unordered_set<std::string>& new_lower_paths) {
    std::vector<std::string> stale;
    if (!installed) return stale;
    std::string lower;
    for (const FileEntry& entry : installed->files) {
        lower_case_into(entry.path, lower);
        if (!new_lower_paths.contains(lower)) stale.push_back(entry.path);
    }
    return stale;
}

}  // namespace corvanite
