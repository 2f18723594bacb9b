/*
 * Builds chunked content the way the patch engine expects it, and serves those chunks back through
 * fetchers the tests control. make_entry cuts content into pieces, compresses each with zstd, and
 * files the blob in a BlobStore under the hash of the uncompressed piece. make_manifest wraps the
 * entries into a build. FakeFetcher answers from such a store under one mutex and condition
 * variable: each request is logged and counted, waits while its hash is held, then takes its next
 * scripted answer. DirFetcher instead reads blobs from files that write_blobs has laid out by
 * hash.
 */
#pragma once
// Test doubles at the patch engine's seams: a chunk fetcher serving real zstd chunks with
// scripted faults, and a clock whose waits pass at once. Also builds made from file contents.

#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "corvanite/patch/chunk.hpp"
#include "corvanite/patch/chunk_fetcher.hpp"
#include "corvanite/patch/manifest.hpp"
#include "corvanite/runtime/runtime.hpp"
#include "corvanite/test_support/test_files.hpp"

namespace corvanite::fakes {

inline Bytes compress(ByteView bytes, int level = 1) {
    // ZSTD_compressBound is the worst-case output size, so one compress call always fits; the
    // buffer is then shrunk to the n bytes actually written.
    Bytes out(ZSTD_compressBound(bytes.size()));
    const std::size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), level);
    if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
    out.resize(n);
    return out;
}

inline Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The compressed blobs of every chunk of the builds made with it, by hash.
using BlobStore = std::map<std::string, Bytes>;

// Splits `content` into chunks of `chunk_size`, stores their blobs and gives the entry.
inline FileEntry make_entry(BlobStore& blobs, std::string path, ByteView content, std::size_t chunk_size) {
    FileEntry entry;
    entry.path = std::move(path);
    entry.size = content.size();
    entry.hash = hash_text(content);
    // A 150-byte content with chunk_size 64 gives pieces of 64, 64 and 22 bytes; empty content
    // gives no chunks but still a size and a hash.
    for (std::size_t at = 0; at < content.size(); at += chunk_size) {
        const ByteView piece = content.subspan(at, std::min(chunk_size, content.size() - at));
        Bytes blob = compress(piece);
        // The chunk holds the hash and size of the raw piece and the size of its compressed blob.
        ChunkRef chunk{hash_text(piece), static_cast<std::uint32_t>(piece.size()),
                       static_cast<std::uint32_t>(blob.size())};
        // emplace keeps the first blob stored under a hash, so repeated pieces share one blob
        // while the entry still lists every occurrence.
        blobs.emplace(chunk.hash, std::move(blob));
        entry.chunks.push_back(std::move(chunk));
    }
    return entry;
}

inline Manifest make_manifest(std::string version, std::vector<FileEntry> files) {
    Manifest manifest;
    manifest.app = "game";
    manifest.platform = "linux";
    manifest.version = version;
    manifest.build_id = "build-" + version;
    // A fixed creation time, so that the same version and files give equal manifests.
    manifest.created = 1700000000;
    // The launch target is the first file's path, or "game" for a build without files.
    manifest.launch.exe = files.empty() ? "game" : files.front().path;
    manifest.files = std::move(files);
    return manifest;
}

// Time that passes only on paper: every wait is recorded and returns at once (or reports the
// stop when one was requested).
class FastClock final : public Clock {
public:
    time_point now() override {
        std::lock_guard lock(mutex_);
        return start_ + elapsed_;
    }
    bool sleep_for(duration length, const std::stop_token& stop) override {
        // A stopped wait returns false before taking the lock, so it neither advances the time nor
        // is recorded.
        if (stop.stop_requested()) return false;
        std::lock_guard lock(mutex_);
        elapsed_ += length;
        // The record is truncated to whole milliseconds (1500 µs is recorded as 1 ms), while
        // elapsed_ keeps full precision.
        sleeps_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(length));
        return true;
    }
    std::vector<std::chrono::milliseconds> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    mutable std::mutex mutex_;
    time_point start_{};
    duration elapsed_{};
    std::vector<std::chrono::milliseconds> sleeps_;
};

// Serves the blobs of a store. Per hash a script of answers can be set (taken one per
// request; the last one repeats), and a hash can be held until the test releases it, or
// releases one request of it.
class FakeFetcher final : public ChunkFetcher {
public:
    enum class Answer { blob, unavailable, unauthorized, garbage };

    explicit FakeFetcher(BlobStore blobs) : blobs_(std::move(blobs)) {}

    void add_blobs(const BlobStore& blobs) {
        std::lock_guard lock(mutex_);
        blobs_.insert(blobs.begin(), blobs.end());
    }

    void script(const std::string& hash, std::vector<Answer> answers) {
        std::lock_guard lock(mutex_);
        scripts_[hash] = std::move(answers);
    }
    void hold(const std::string& hash) {
        std::lock_guard lock(mutex_);
        held_[hash] = true;
    }
    void hold_all() {
        std::lock_guard lock(mutex_);
        hold_all_ = true;
    }
    void release(const std::string& hash) {
        {
            std::lock_guard lock(mutex_);
            held_[hash] = false;
            released_.push_back(hash);
        }
        cv_.notify_all();
    }
    // Lets the `n`-th request of `hash` (from 0) go; the others stay as they are.
    void release_request(const std::string& hash, std::size_t n) {
        {
            std::lock_guard lock(mutex_);
            released_requests_.emplace(hash, n);
        }
        cv_.notify_all();
    }
    void release_all() {
        {
            std::lock_guard lock(mutex_);
            hold_all_ = false;
            held_.clear();
        }
        cv_.notify_all();
    }

    Result<Bytes> fetch_chunk(std::string_view hash_view) override {
        const std::string hash(hash_view);
        std::unique_lock lock(mutex_);
        // Counted before this request is appended, so n is its index among requests for the same
        // hash: the first is 0, matching release_request.
        const std::size_t n = static_cast<std::size_t>(std::count(requests_.begin(), requests_.end(), hash));
        requests_.push_back(hash);
        ++in_flight_;
        max_in_flight_ = std::max(max_in_flight_, in_flight_);
        // Wakes wait_for_requests and any other waiter now that the request and in_flight_ have
        // changed.
        cv_.notify_all();
        // Proceeds when the hash is not held or when this very request (hash, n) was released; the
        // wait itself releases the mutex.
        cv_.wait(lock, [&] { return !is_held(hash) || released_requests_.count({hash, n}) != 0; });
        --in_flight_;
        const Answer answer = next_answer(hash);
        // Tells waiters that in_flight_ dropped and a script entry may have been used.
        cv_.notify_all();
        switch (answer) {
            case Answer::unavailable: return Error::message("the server answered 503 Service Unavailable");
            case Answer::unauthorized: return Error::unauthorized();
            // Bytes that are not a zstd frame, so the caller's decompression fails.
            case Answer::garbage: return to_bytes("this is not zstd data");
            case Answer::blob: break;
        }
        const auto blob = blobs_.find(hash);
        // The script said blob but the store has no such hash.
        if (blob == blobs_.end()) return Error::message("the server answered 404 Not Found");
        // Copied while the lock is still held, since add_blobs may change blobs_ from another
        // thread.
        Bytes body = blob->second;
        lock.unlock();
        return body;
    }

    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t request_count(const std::string& hash) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(requests_.begin(), requests_.end(), hash));
    }
    std::size_t in_flight() const {
        std::lock_guard lock(mutex_);
        return in_flight_;
    }
    std::size_t max_in_flight() const {
        std::lock_guard lock(mutex_);
        return max_in_flight_;
    }
    // Waits until `count` requests have been made in all; false after `timeout`.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        // Counts every request, repeats of a hash included, so a retry counts again.
        return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
    }

private:
    bool is_held(const std::string& hash) const {
        const auto it = held_.find(hash);
        // An explicit held_ entry, from hold or release, decides on its own; otherwise hold_all
        // holds every hash not yet passed to release.
        if (it != held_.end()) return it->second;
        return hold_all_ && std::find(released_.begin(), released_.end(), hash) == released_.end();
    }
    Answer next_answer(const std::string& hash) {
        auto it = scripts_.find(hash);
        // With no script, or an empty one, the stored blob is served.
        if (it == scripts_.end() || it->second.empty()) return Answer::blob;
        const Answer answer = it->second.front();
        // The last answer is never removed: the script {unavailable, blob} gives a 503 first, then
        // the blob for every later request.
        if (it->second.size() > 1) it->second.erase(it->second.begin());
        return answer;
    }

    mutable std::mutex mutex_;
    BlobStore blobs_;
    std::condition_variable cv_;
    std::unordered_map<std::string, std::vector<Answer>> scripts_;
    std::unordered_map<std::string, bool> held_;
    std::vector<std::string> released_;
    std::set<std::pair<std::string, std::size_t>> released_requests_;
    bool hold_all_ = false;
    std::vector<std::string> requests_;
    std::size_t in_flight_ = 0;
    std::size_t max_in_flight_ = 0;
};

// Serves blobs from files named by their hash in one folder, optionally after a pause.
class DirFetcher final : public ChunkFetcher {
public:
    explicit DirFetcher(std::filesystem::path dir, std::chrono::microseconds pause = {})
        : dir_(std::move(dir)), pause_(pause) {}
    Result<Bytes> fetch_chunk(std::string_view hash) override {
        {
            std::lock_guard lock(mutex_);
            requests_.emplace_back(hash);
        }
        // The pause runs outside the lock, so concurrent fetches overlap instead of queuing.
        if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
        const auto path = dir_ / std::string(hash);
        // A hash without a file in the folder is answered like a missing object on a server.
        if (!std::filesystem::exists(path)) return Error::message("the server answered 404 Not Found");
        const std::string text = test_support::read_file(path);
        return Bytes(text.begin(), text.end());
    }

    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    const std::filesystem::path dir_;
    const std::chrono::microseconds pause_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

inline void write_blobs(const std::filesystem::path& dir, const BlobStore& blobs) {
    std::filesystem::create_directories(dir);
    // Each blob is written to a file named by its hash, the name DirFetcher::fetch_chunk looks up.
    for (const auto& [hash, blob] : blobs) test_support::write_file(dir / hash, blob);
}

}  // namespace corvanite::fakes
