#include "install_phase.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <utility>

#include "chunk_buffers.hpp"
#include "corvanite/io/posix_file.hpp"
#include "corvanite/patch/chunk.hpp"
#include "corvanite/patch/install_state.hpp"
#include "corvanite/patch/manifest_validation.hpp"
#include "fetch_verified_chunk.hpp"
#include "path_obstacles.hpp"

namespace corvanite {

namespace fs = std::filesystem;

namespace {

// Files rebuilt at once. Each holds at most `chunks_ahead` + 2 chunks (read ahead, being hashed,
// being written), which bounds the phase's chunk data.
constexpr std::size_t files_in_flight = 8;
// Chunks of one file read and verified ahead of the one being hashed, so that a large file is
// read, hashed and written at once.
constexpr std::size_t chunks_ahead = 1;

// One file's rebuild as the coordinating thread follows it.
struct FileWork {
    bool opened = false;          // past the resume test and the creation: its chunks follow
    bool resumed = false;         // complete from an earlier run
    bool finished = false;        // the rebuild ended, however it ended
    std::size_t chunks_done = 0;  // chunks hashed and handed to the writer
    std::size_t fetch_turn = 0;   // chunks below this passed their cancel check: they may be fetched
    std::optional<Error> error;   // why it ended early: met after `chunks_done` chunks
    std::uint64_t task_id = 0;
};

// What the coordinating thread and the rebuilds share. Lives until every rebuild has stopped.
struct Shared {
    Shared(Runtime& on, const InstallInputs& given, const std::vector<FileEntry>& planned,
           std::shared_ptr<ChunkBufferPool> pool)
        : runtime(on), inputs(given), files(planned), buffers(std::move(pool)), work(planned.size()) {}

    Runtime& runtime;
    const InstallInputs& inputs;
    const std::vector<FileEntry>& files;
    std::shared_ptr<ChunkBufferPool> buffers;
    std::stop_source stop;  // the phase ends early: rebuilds stop at their next chunk

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<FileWork> work;  // one per file, in plan order
    bool stopping = false;
};

template <class F>
void update(Shared& shared, std::size_t index, F&& change) {
    {
        std::lock_guard lock(shared.mutex);
        change(shared.work[index]);
    }
    shared.changed.notify_all();
}

Result<void> create_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Error::io(ec);
    return {};
}

// The first two sources of a chunk, the staged chunk and a local copy, into `out` (`chunk.size`
// bytes); true when one of them read in full and hashed right.
bool read_local_chunk(const LocalChunks& local_chunks, const fs::path& chunk_dir, const ChunkRef& chunk,
                      std::span<std::uint8_t> out) {
    if (posix_file::read_file_of_size_into(staged_chunk_path(chunk_dir, chunk), out) && hash_text(out) == chunk.hash)
        return true;
    const auto source = local_chunks.find(chunk.hash);
    return source != local_chunks.end() && read_file_range_into(source->second.path, source->second.offset, out) &&
           hash_text(out) == chunk.hash;
}

std::optional<ChunkBuffer> load_local(const InstallInputs& inputs, ChunkBufferPool& buffers, const ChunkRef& chunk) {
    ChunkBuffer buffer = buffers.take(chunk.size);
    if (!read_local_chunk(inputs.local_chunks, inputs.chunk_dir, chunk, buffer.resize(chunk.size))) return std::nullopt;
    return buffer;
}

// Loads the chunks of one file in order: local copies up to `chunks_ahead` ahead on the pool; a
// chunk with no local copy is fetched only once the coordinating thread has made its cancel check.
class ChunkLoader {
public:
    ChunkLoader(Shared& shared, std::size_t index)
        : shared_(shared), index_(index), chunks_(shared.files[index].chunks) {}
    // Read-aheads refer to the shared state: they end before the loader does.
    ~ChunkLoader() {
        for (auto& task : ahead_) (void)task.join();
    }
    ChunkLoader(const ChunkLoader&) = delete;
    ChunkLoader& operator=(const ChunkLoader&) = delete;

    Result<ChunkBuffer> next() {
        const std::size_t k = taken_++;
        std::optional<ChunkBuffer> local;
        if (ahead_.empty()) {
            started_ = k + 1;
            fill();
            local = load_local(shared_.inputs, *shared_.buffers, chunks_[k]);
        } else {
            auto result = ahead_.front().join();
            ahead_.pop_front();
            fill();
            if (result) local = std::move(result).value();
        }
        if (local) return std::move(*local);
        return fetch(chunks_[k], k);
    }

private:
    void fill() {
        while (started_ < chunks_.size() && ahead_.size() < chunks_ahead) {
            const ChunkRef& chunk = chunks_[started_++];
            ahead_.push_back(shared_.runtime.spawn(
                [&shared = shared_, &chunk] { return load_local(shared.inputs, *shared.buffers, chunk); }));
        }
    }

    // The fetch runs as a task of its own, which the rebuild stops waiting for when the phase
    // stops: a fetcher may ignore the stop, and a cancel must not wait for it. Left behind, the
    // fetch ends in memory alone; nothing of it reaches a file.
    Result<ChunkBuffer> fetch(const ChunkRef& chunk, std::size_t k) {
        {
            std::unique_lock lock(shared_.mutex);
            shared_.changed.wait(lock, [&] { return shared_.stopping || shared_.work[index_].fetch_turn > k; });
            if (shared_.stopping) return Error::cancelled();
        }
        const InstallInputs& in = shared_.inputs;
        TaskSet<ChunkBuffer> fetching(shared_.runtime);
        fetching.spawn([fetcher = in.fetcher, clock = in.clock, stop = in.abandoned, chunk,
                        buffer = shared_.buffers->take(chunk.size)]() mutable -> Result<ChunkBuffer> {
            CV_TRY(fetch_verified_chunk_into(*fetcher, chunk, *clock, stop, buffer.resize(chunk.size)));
            return std::move(buffer);
        });
        auto fetched = fetching.next(shared_.stop.get_token());
        if (!fetched) return Error::cancelled();
        return std::move(fetched->second);
    }

    Shared& shared_;
    const std::size_t index_;
    const std::vector<ChunkRef>& chunks_;
    std::size_t taken_ = 0;
    std::size_t started_ = 0;
    std::deque<Task<std::optional<ChunkBuffer>>> ahead_;
};

// Writes one staged file front to back while its next chunk is hashed: each write runs on the pool
// and the next one starts only after it, so at most one is in flight.
class WriteBehind {
public:
    WriteBehind(Runtime& runtime, int fd) : runtime_(runtime), fd_(fd) {}
    // The file descriptor must outlive the write in flight.
    ~WriteBehind() { (void)wait(); }
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Hands `bytes` over once the previous write is done; that write's failure, if any. The last
    // bytes of a file are written on this thread: the flush would wait for them anyway.
    Result<void> write(ChunkBuffer bytes, bool last) {
        CV_TRY(wait());
        if (last) return posix_file::write_all(fd_, bytes.bytes());
        pending_ =
            runtime_.spawn([fd = fd_, bytes = std::move(bytes)] { return posix_file::write_all(fd, bytes.bytes()); });
        return {};
    }

    // Waits until every write handed over has reached the system.
    Result<void> wait() {
        if (!pending_.valid()) return {};
        return pending_.join();
    }

private:
    Runtime& runtime_;
    const int fd_;
    Task<void> pending_;
};

// The rebuild of one file, on the pool.
class FileRebuild {
public:
    FileRebuild(Shared& shared, std::size_t index)
        : shared_(shared), index_(index), entry_(shared.files[index]), staged_(shared.inputs.files_dir / entry_.path) {}

    // Always marks the file finished: the coordinating thread waits for that.
    void run() {
        Result<void> ended = guarded_rebuild();
        update(shared_, index_, [&](FileWork& work) {
            if (!ended) work.error = std::move(ended).error();
            work.finished = true;
        });
    }

private:
    Result<void> guarded_rebuild() {
        try {
            return rebuild();
        } catch (...) {
            std::lock_guard lock(shared_.mutex);
            return join_error(shared_.work[index_].task_id, JoinFailure::panicked);
        }
    }

    Result<void> rebuild() {
        CV_TRY(check_manifest_path(entry_.path));
        CV_TRY(create_staged_dirs());
        if (staged_file_is_complete()) {
            update(shared_, index_, [](FileWork& work) { work.resumed = true; });
            return {};
        }
        CV_TRY_ASSIGN(posix_file::UniqueFd file, create_staged_file());
        update(shared_, index_, [](FileWork& work) { work.opened = true; });
        CV_TRY_ASSIGN(const std::string written_hash, write_chunks(file.get()));
        CV_TRY(file.close());
        if (written_hash != entry_.hash) {
            std::error_code ignored;
            fs::remove(staged_, ignored);
            return Error::message(entry_.path + " did not rebuild correctly; run Verify to repair the install");
        }
        return {};
    }

    // A stopped run of another build may have staged a file where this one needs a folder.
    Result<void> create_staged_dirs() {
        if (create_dirs(staged_.parent_path())) return {};
        clear_staged_obstacles(shared_.inputs.files_dir, entry_.path);
        return create_dirs(staged_.parent_path());
    }

    // The resume test: a staged file of the right length left by an earlier run that hashes right.
    bool staged_file_is_complete() const {
        return posix_file::regular_file_size(staged_) == entry_.size && file_matches_hash(staged_, entry_.hash);
    }

    Result<posix_file::UniqueFd> create_staged_file() {
        auto opened = posix_file::open_for_writing(staged_);
        if (!opened) {
            clear_staged_obstacles(shared_.inputs.files_dir, entry_.path);
            opened = posix_file::open_for_writing(staged_);
        }
        if (!opened) return std::move(opened).error().context("create " + staged_.string());
        return opened;
    }

    // Loads, hashes and writes the chunks; gives the hash text of what was written.
    Result<std::string> write_chunks(int fd) {
        const auto write_error = [&](Error error) { return error.context("write " + staged_.string()); };
        Blake3Hasher hasher;
        ChunkLoader loader(shared_, index_);
        WriteBehind writer(shared_.runtime, fd);
        for (std::size_t k = 0; k < entry_.chunks.size(); ++k) {
            if (shared_.stop.stop_requested()) return Error::cancelled();
            CV_TRY_ASSIGN(ChunkBuffer bytes, loader.next());
            hasher.update(bytes.bytes());
            auto handed = writer.write(std::move(bytes), k + 1 == entry_.chunks.size());
            if (!handed) return write_error(std::move(handed).error());
            update(shared_, index_, [k](FileWork& work) { work.chunks_done = k + 1; });
        }
        auto flushed = writer.wait();
        if (!flushed) return write_error(std::move(flushed).error());
        return hasher.finish();
    }

    Shared& shared_;
    const std::size_t index_;
    const FileEntry& entry_;
    const fs::path staged_;
};

// The coordinating thread: starts rebuilds in plan order, up to `files_in_flight` at once, and
// makes the phase's cancel checks, reports and errors in plan order as the rebuilds reach them.
class InstallPhase {
public:
    InstallPhase(Shared& shared, std::uint64_t rebuild_bytes, const CancelFlag& cancel, const ProgressFn& progress)
        : shared_(shared), rebuild_bytes_(rebuild_bytes), cancel_(cancel), progress_(progress) {}
    // However the phase ends, every rebuild has stopped before it returns.
    ~InstallPhase() {
        {
            std::lock_guard lock(shared_.mutex);
            shared_.stopping = true;
        }
        shared_.stop.request_stop();
        shared_.changed.notify_all();
        for (auto& task : tasks_) {
            if (task.valid()) (void)task.join();
        }
    }
    InstallPhase(const InstallPhase&) = delete;
    InstallPhase& operator=(const InstallPhase&) = delete;

    Result<void> run() {
        report();
        for (std::size_t i = 0; i < shared_.files.size(); ++i) CV_TRY(follow_file(i));
        return {};
    }

private:
    void report() { progress_(Progress{Phase::installing, done_, rebuild_bytes_}); }

    // The same steps as rebuilding the file here: the file's cancel check, then its resume report or
    // each chunk's cancel check and report, or the error where the rebuild met it.
    Result<void> follow_file(std::size_t i) {
        if (cancel_.load()) return Error::cancelled();
        const FileEntry& entry = shared_.files[i];
        FileWork seen = wait_for(i, [](const FileWork& work) { return work.resumed || work.opened || work.finished; });
        if (seen.resumed) {
            done_ += entry.size;
            report();
            return {};
        }
        if (!seen.opened) return take_error(i);
        for (std::size_t k = 0; k < entry.chunks.size(); ++k) {
            if (cancel_.load()) return Error::cancelled();
            update(shared_, i, [k](FileWork& work) { work.fetch_turn = k + 1; });
            seen = wait_for(i, [k](const FileWork& work) { return work.chunks_done > k || work.finished; });
            if (seen.chunks_done <= k) return take_error(i);
            done_ += entry.chunks[k].size;
            report();
        }
        seen = wait_for(i, [](const FileWork& work) { return work.finished; });
        if (seen.error) return take_error(i);
        return {};
    }

    // Waits until file `i` satisfies `ready`, starting further rebuilds as places free up; gives what
    // it saw then (the progress fields; the error is taken separately).
    template <class Ready>
    FileWork wait_for(std::size_t i, Ready ready) {
        std::unique_lock lock(shared_.mutex);
        for (;;) {
            const FileWork& work = shared_.work[i];
            if (ready(work)) {
                FileWork seen;
                seen.opened = work.opened;
                seen.resumed = work.resumed;
                seen.finished = work.finished;
                seen.chunks_done = work.chunks_done;
                if (work.error) seen.error = Error::cancelled();  // a marker only
                return seen;
            }
            if (can_start_more()) {
                lock.unlock();
                start_more();
                lock.lock();
                continue;
            }
            shared_.changed.wait(lock);
        }
    }

    // Under the lock.
    bool can_start_more() {
        while (oldest_running_ < started_ && shared_.work[oldest_running_].finished) ++oldest_running_;
        if (started_ == shared_.files.size()) return false;
        std::size_t running = 0;
        for (std::size_t j = oldest_running_; j < started_; ++j) running += shared_.work[j].finished ? 0 : 1;
        return running < files_in_flight;
    }

    void start_more() {
        std::unique_lock lock(shared_.mutex);
        while (can_start_more()) {
            const std::size_t j = started_++;
            lock.unlock();
            Task<void> task = shared_.runtime.spawn([&shared = shared_, j] { FileRebuild(shared, j).run(); });
            lock.lock();
            shared_.work[j].task_id = task.id();
            tasks_[j] = std::move(task);
        }
    }

    Error take_error(std::size_t i) {
        std::lock_guard lock(shared_.mutex);
        return std::move(*shared_.work[i].error);
    }

    Shared& shared_;
    const std::uint64_t rebuild_bytes_;
    const CancelFlag& cancel_;
    const ProgressFn& progress_;
    std::vector<Task<void>> tasks_ = std::vector<Task<void>>(shared_.files.size());
    std::size_t started_ = 0;
    std::size_t oldest_running_ = 0;
    std::uint64_t done_ = 0;
};

std::size_t largest_chunk(const std::vector<FileEntry>& files) {
    std::size_t largest = 0;
    for (const FileEntry& entry : files) {
        for (const ChunkRef& chunk : entry.chunks) largest = std::max<std::size_t>(largest, chunk.size);
    }
    return std::min<std::size_t>(largest, max_chunk_size);
}

}  // namespace

Result<void> install_files(Runtime& runtime, const InstallInputs& inputs, const std::vector<FileEntry>& files,
                           std::uint64_t rebuild_bytes, const CancelFlag& cancel, const ProgressFn& progress) {
    Shared shared(runtime, inputs, files, ChunkBufferPool::create(largest_chunk(files)));
    // An abandoned run stops the rebuilds too, so that none waits for a fetch the run gave up.
    const std::stop_callback abandon_rebuilds(inputs.abandoned, [&shared] { shared.stop.request_stop(); });
    InstallPhase phase(shared, rebuild_bytes, cancel, progress);
    return phase.run();
}

}  // namespace corvanite
