/*
 * Splits source files into fixed-size chunks and passes each chunk to BlobStore. Reader tasks and
 * compression worker tasks are connected through a job queue. Readers claim whole files from an
 * atomic counter, fill buffers from a bounded pool, hash each file as a whole, and push one job
 * per chunk. Workers hash and store each chunk, fill in its slot in the file's entry, and return
 * the buffer. The first error is kept. failed_ stops new work, but buffers are still returned.
 */
#include "chunk_pipeline.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <span>

#include "corvanite/io/posix_file.hpp"
#include "corvanite/patch/chunk.hpp"

namespace corvanite::publish {

namespace {

// file and chunk index into entries_. length is shorter than the buffer only for a file's last
// chunk.
struct Job {
    std::size_t file;
    std::size_t chunk;
    Bytes buffer;
    std::size_t length;
};

// A fixed number of chunk buffers: readers wait for one, which bounds the memory in flight.
class BufferPool {
public:
    // left_ counts the buffers not yet allocated; buffers are created only when the free list is
    // empty.
    BufferPool(std::size_t count, std::size_t size) : left_(count), size_(size) {}

    Bytes acquire() {
        std::unique_lock lock(mutex_);
        // Blocks until a buffer has been returned or the allocation budget allows a new one.
        cv_.wait(lock, [this] { return !free_.empty() || left_ > 0; });
        if (free_.empty()) {
            --left_;
            return Bytes(size_);
        }
        Bytes buffer = std::move(free_.back());
        free_.pop_back();
        return buffer;
    }

    void release(Bytes buffer) {
        {
            std::lock_guard lock(mutex_);
            free_.push_back(std::move(buffer));
        }
        cv_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Bytes> free_;
    std::size_t left_;
    std::size_t size_;
};

class JobQueue {
public:
    void push(Job job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
    }

    std::optional<Job> pop() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return !jobs_.empty() || closed_; });
        // Returns none only once the queue is closed and empty, so jobs queued before close are
        // still handed out.
        if (jobs_.empty()) return std::nullopt;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        return job;
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    bool closed_ = false;
};

bool same_version(const struct stat& a, const struct stat& b) {
    // Equal size and modification time, down to the nanosecond, are taken as the same file
    // contents.
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

class Pipeline {
public:
    // For example, 10 files and 8 workers give min(4, 8) = 4 readers; a single file, or none,
    // gives 1 reader. The pool then holds 2 * 8 + 4 = 20 buffers of chunk_size bytes.
    Pipeline(Runtime& runtime, const std::vector<SourceFile>& files, std::uint32_t chunk_size, unsigned workers,
             BlobStore& store)
        : runtime_(runtime),
          files_(files),
          entries_(files.size()),
          chunk_size_(chunk_size),
          workers_(workers),
          readers_(std::clamp<std::size_t>(files.size(), 1, std::min(4u, workers))),
          pool_(2 * workers_ + readers_, chunk_size),
          store_(store) {}

    // The readers and workers are long jobs on the run time's pool, which starts a thread for each.
    Result<std::vector<FileEntry>> run() {
        std::vector<Task<void>> readers, workers;
        for (unsigned w = 0; w < workers_; ++w) workers.push_back(runtime_.spawn([this, w] { work(w); }));
        for (std::size_t r = 0; r < readers_; ++r) readers.push_back(runtime_.spawn([this] { read_files(); }));
        join_into_error(std::move(readers));
        // The queue is closed only after every reader has joined, so no job is pushed after close
        // and workers exit once the queue is drained.
        jobs_.close();
        join_into_error(std::move(workers));
        // On any failure the partly filled entries are dropped, and the first error is returned
        // instead.
        if (error_) return *error_;
        return std::move(entries_);
    }

private:
    void read_files() {
        // Each increment of next_file_ hands out one file to one reader. A failure stops readers
        // from claiming more files.
        for (std::size_t f = next_file_++; f < files_.size() && !failed_; f = next_file_++) {
            auto read = read_file(f);
            if (!read) fail(std::move(read).error());
        }
    }

    Result<void> read_file(std::size_t f) {
        const SourceFile& file = files_[f];
        FileEntry& entry = entries_[f];
        entry.path = file.path;
        auto opened = posix_file::open_for_reading(file.full_path);
        if (!opened) return std::move(opened).error().context("read " + file.full_path.string());
        const posix_file::UniqueFd fd = std::move(opened).value();
        struct stat before {
        }, after{};
        if (::fstat(fd.get(), &before) != 0) return Error::io_errno(errno).context("read " + file.full_path.string());
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        entry.size = static_cast<std::uint64_t>(before.st_size);
        // The chunk count is rounded up. For example, a 2.5 MiB file with 1 MiB chunks gives 3
        // chunks. An empty file gives 0 chunks, and its hash is that of no bytes.
        entry.chunks.resize((entry.size + chunk_size_ - 1) / chunk_size_);
        Blake3Hasher hasher;
        // If this loop stops because of another failure, the tail check below may report a change,
        // but fail keeps only the first error.
        for (std::size_t k = 0; k < entry.chunks.size() && !failed_; ++k) {
            // The last chunk takes the remainder: 0.5 MiB in the 2.5 MiB example.
            std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size_, entry.size - k * chunk_size_));
            // May block until a worker returns a buffer, which bounds the memory used by a reader
            // that is ahead of the workers.
            Bytes buffer = pool_.acquire();
            auto got = posix_file::read_up_to(fd.get(), std::span<std::uint8_t>(buffer.data(), want));
            if (!got) {
                pool_.release(std::move(buffer));
                return std::move(got).error().context("read " + file.full_path.string());
            }
            // A short read means the file shrank after fstat.
            if (*got != want) {
                pool_.release(std::move(buffer));
                return changed(file);
            }
            hasher.update(ByteView(buffer.data(), want));
            // The buffer now belongs to the job, and the worker returns it to the pool.
            jobs_.push(Job{f, k, std::move(buffer), want});
        }
        std::uint8_t extra = 0;
        // A one-byte probe past the expected end detects a file that grew.
        auto tail = posix_file::read_up_to(fd.get(), std::span<std::uint8_t>(&extra, 1));
        if (!tail) return std::move(tail).error().context("read " + file.full_path.string());
        if (*tail != 0 || ::fstat(fd.get(), &after) != 0 || !same_version(before, after)) return changed(file);
        // The file hash is set only after every chunk and the version check have passed.
        entry.hash = hasher.finish();
        return {};
    }

    static Error changed(const SourceFile& file) {
        return Error::message("file changed while it was read: " + file.full_path.string());
    }

    void work(unsigned worker) {
        Compressor compressor;
        while (auto job = jobs_.pop()) {
            // After a failure, remaining jobs are skipped but their buffers are still released, so
            // readers blocked in acquire can continue.
            if (!failed_) {
                auto stored = store_chunk(*job, compressor, worker);
                if (!stored) fail(std::move(stored).error());
            }
            pool_.release(std::move(job->buffer));
        }
    }

    Result<void> store_chunk(const Job& job, Compressor& compressor, unsigned worker) {
        ByteView bytes(job.buffer.data(), job.length);
        // Each job writes only its own chunk slot, which the reader sized before pushing, so no
        // lock is needed.
        ChunkRef& chunk = entries_[job.file].chunks[job.chunk];
        chunk.hash = hash_text(bytes);
        chunk.size = static_cast<std::uint32_t>(job.length);
        // csize receives the compressed size from the store.
        CV_TRY_ASSIGN(chunk.csize, store_.store(chunk.hash, bytes, compressor, worker));
        return {};
    }

    void join_into_error(std::vector<Task<void>> tasks) {
        // Failures of the tasks themselves are recorded like failures from inside them.
        for (Result<void>& ended : join_all(std::move(tasks))) {
            if (!ended) fail(std::move(ended).error());
        }
    }

    void fail(Error error) {
        std::lock_guard lock(error_mutex_);
        // Only the first error is kept. failed_ is atomic so the loops can check it without the
        // lock.
        if (!error_) error_ = std::move(error);
        failed_ = true;
    }

    Runtime& runtime_;
    const std::vector<SourceFile>& files_;
    std::vector<FileEntry> entries_;
    std::uint32_t chunk_size_;
    unsigned workers_;
    std::size_t readers_;
    BufferPool pool_;
    JobQueue jobs_;
    BlobStore& store_;
    std::atomic<std::size_t> next_file_{0};
    std::atomic<bool> failed_{false};
    std::mutex error_mutex_;
    std::optional<Error> error_;
};

}  // namespace

Result<std::vector<FileEntry>> chunk_files(Runtime& runtime, const std::vector<SourceFile>& files,
                                           std::uint32_t chunk_size, unsigned threads, BlobStore& store) {
    // A thread count of 0 becomes a single worker here.
    return Pipeline(runtime, files, chunk_size, std::max(threads, 1u), store).run();
}

}  // namespace corvanite::publish
