/*
 * Produces the bytes of synthetic game files from their recipes alone, so any range of any file
 * can be regenerated without being stored. A file is cut into pieces of segment_size; segment_key
 * picks each piece's key, swapping in one of a small pool of keys shared across the build for a
 * few whole segments, and segment expands a key into 64 KiB blocks of vocabulary words or random
 * bytes. file_bytes assembles a requested range from those segments and then writes the file's
 * overlays over it. write_build makes the folders first, then runs write_file on worker threads
 * that claim file indices from one shared counter.
 */
#include "game_content.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvanite/io/posix_file.hpp"
#include "random.hpp"

namespace corvanite::bench {

namespace {

constexpr std::size_t block_size = 64 * 1024;
// Segments of files that are shared: a pool of this many, used by this percentage of the segments.
constexpr std::uint64_t pool_segments = 16;
// segment_key compares key % 100 with this, so about 8 in 100 whole segments take a pool key.
constexpr std::uint64_t pooled_percent = 8;

// A fixed vocabulary of words, the source of the text-like blocks.
class Vocabulary {
public:
    // The fixed seed gives the same 1024 words in every run: 2 to 10 lowercase letters, then a
    // space or, one time in eight, a newline; length counts that separator, so at most 11 of the
    // 12 chars are used.
    Vocabulary() {
        Random random(42);
        for (auto& word : words_) {
            const std::size_t length = 2 + random.below(9);
            for (std::size_t i = 0; i < length; ++i) word.text[i] = static_cast<char>('a' + random.below(26));
            word.text[length] = random.below(8) == 0 ? '\n' : ' ';
            word.length = length + 1;
        }
    }

    void fill(Random& random, std::uint8_t* out, std::size_t size) const {
        std::size_t at = 0;
        while (at < size) {
            std::uint64_t bits = random.next();
            // Each 64-bit draw picks six words with 10 bits apiece (60 of the 64 bits); the last
            // word is cut short where it would pass the end of `out`.
            for (int n = 0; n < 6 && at < size; ++n, bits >>= 10) {
                const Word& word = words_[bits & 1023];
                const std::size_t take = std::min(word.length, size - at);
                std::memcpy(out + at, word.text, take);
                at += take;
            }
        }
    }

private:
    struct Word {
        char text[12] = {};
        std::size_t length = 0;
    };
    std::array<Word, 1024> words_;
};

const Vocabulary& vocabulary() {
    // The language synchronizes the first initialization of this static, so concurrent first calls
    // from worker threads build it once.
    static const Vocabulary words;
    return words;
}

// Whole 8-byte draws first, then one more draw of which only the remaining bytes are used: a size
// of 13 takes one full draw and 5 bytes of a second.
void fill_random(Random& random, std::uint8_t* out, std::size_t size) {
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        const std::uint64_t word = random.next();
        std::memcpy(out + at, &word, 8);
    }
    if (at < size) {
        const std::uint64_t word = random.next();
        std::memcpy(out + at, &word, size - at);
    }
}

// The first `size` bytes of the segment made from `key`; the same key always gives the same bytes.
void segment(std::uint64_t key, std::uint8_t* out, std::size_t size) {
    // Every block draws its seed from `random` in order, so a prefix made with a smaller `size`
    // equals the start of the full segment.
    Random random(key);
    for (std::size_t at = 0; at < size; at += block_size) {
        const std::size_t length = std::min(block_size, size - at);
        // One draw per block decides its kind, then the block's own stream fills it.
        Random block(random.next());
        if (block.below(100) < text_percent) {
            vocabulary().fill(block, out + at, length);
        } else {
            fill_random(block, out + at, length);
        }
    }
}

std::uint64_t segment_key(const GameBuild& build, const GameFile& file, std::uint64_t index) {
    const std::uint64_t key = mix(file.key, index);
    // Only a segment lying wholly inside the file can be pooled, so a shared segment is always a
    // full segment_size long: for a 2.5 MiB file, indices 0 and 1 qualify and the tail, index 2,
    // never does.
    const bool whole = (index + 1) * segment_size <= file.size;
    // All files map into the same 16 keys derived from build.pool_key, so equal pooled segments
    // recur across files.
    if (whole && key % 100 < pooled_percent) return mix(build.pool_key, mix(key) % pool_segments);
    return key;
}

// Bytes [from, from + out.size()) of the plain stream of `key` (no pool), for overlays.
void stream_bytes(std::uint64_t key, std::uint64_t from, std::span<std::uint8_t> out) {
    // Uses mix(key, index) directly, with no pool and no file length, so every segment of the
    // stream is full size; each one is generated only up to skip + take. An overlay read from 1.5
    // MiB for 100 KiB gives index 1 and skip 512 KiB, so the segment is made to 612 KiB and its
    // last 100 KiB copied.
    std::vector<std::uint8_t> buffer(segment_size);
    std::uint64_t at = from;
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t index = at / segment_size;
        const std::size_t skip = static_cast<std::size_t>(at % segment_size);
        const std::size_t take = std::min<std::size_t>(segment_size - skip, out.size() - done);
        segment(mix(key, index), buffer.data(), skip + take);
        std::memcpy(out.data() + done, buffer.data() + skip, take);
        done += take;
        at += take;
    }
}

// Segment by segment, so that a file of any size needs one segment of memory.
Result<void> write_file(const GameBuild& build, const GameFile& file, const std::filesystem::path& path,
                        std::vector<std::uint8_t>& buffer) {
    auto opened = posix_file::open_for_writing(path);
    if (!opened) return std::move(opened).error().context("create " + path.string());
    posix_file::UniqueFd fd = std::move(opened).value();
    Result<void> written;
    // The `written` test stops writing at the first failure; close still runs below.
    for (std::uint64_t at = 0; at < file.size && written; at += segment_size) {
        const std::size_t length = static_cast<std::size_t>(std::min(segment_size, file.size - at));
        file_bytes(build, file, at, std::span(buffer.data(), length));
        written = posix_file::write_all(fd.get(), ByteView(buffer.data(), length));
    }
    // A close error is kept only when writing had succeeded, so the first failure is the one
    // reported.
    if (auto closed = fd.close(); !closed && written) written = std::move(closed);
    if (!written) return std::move(written).error().context("write " + path.string());
    return {};
}

}  // namespace

void file_bytes(const GameBuild& build, const GameFile& file, std::uint64_t offset, std::span<std::uint8_t> out) {
    std::vector<std::uint8_t> buffer;
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t at = offset + done;
        const std::uint64_t index = at / segment_size;
        const std::size_t skip = static_cast<std::size_t>(at % segment_size);
        const std::size_t take = std::min<std::size_t>(segment_size - skip, out.size() - done);
        // The segment's length within the file, shorter for the tail; as long as the request stays
        // inside the file, skip + take never exceeds it.
        const std::size_t length = static_cast<std::size_t>(std::min(segment_size, file.size - index * segment_size));
        // A request covering a whole segment is generated straight into `out`; otherwise the
        // segment goes into the scratch buffer and only the needed part is copied.
        if (skip == 0 && take == length) {
            segment(segment_key(build, file, index), out.data() + done, length);
        } else {
            buffer.resize(length);
            segment(segment_key(build, file, index), buffer.data(), length);
            std::memcpy(out.data() + done, buffer.data() + skip, take);
        }
        done += take;
    }
    // Edits in place, in the order they were made.
    for (const Overlay& overlay : file.overlays) {
        // Each overlay is clipped to the requested range and its stream read from begin -
        // overlay.offset, so edited bytes match whichever range is asked for: for a request [1
        // MiB, 2 MiB) and an overlay at 1.5 MiB, the stream is read from 0 into `out` at 512 KiB.
        // Where overlays overlap, the later one wins.
        const std::uint64_t begin = std::max(offset, overlay.offset);
        const std::uint64_t end = std::min(offset + out.size(), overlay.offset + overlay.length);
        if (begin >= end) continue;
        stream_bytes(overlay.key, begin - overlay.offset,
                     out.subspan(static_cast<std::size_t>(begin - offset), static_cast<std::size_t>(end - begin)));
    }
}

Result<void> write_build(const GameBuild& build, const std::filesystem::path& dir, unsigned threads) {
    // Folders are all made here on one thread, so workers only create files.
    for (const GameFile& file : build.files) {
        std::error_code ec;
        std::filesystem::create_directories((dir / file.path).parent_path(), ec);
        if (ec) return Error::io(ec).context("create " + (dir / file.path).parent_path().string());
    }
    std::atomic<std::size_t> next{0};
    std::mutex failure_mutex;
    std::optional<Error> failure;
    const auto work = [&] {
        std::vector<std::uint8_t> buffer(segment_size);
        // Each worker claims the next unclaimed index until none are left; a failure does not stop
        // the other files, and only the first error is kept.
        for (std::size_t i = next++; i < build.files.size(); i = next++) {
            auto written = write_file(build, build.files[i], dir / build.files[i].path, buffer);
            if (written) continue;
            std::lock_guard lock(failure_mutex);
            if (!failure) failure = std::move(written).error();
        }
    };
    std::vector<std::jthread> workers;
    // At least one worker runs even when `threads` is 0.
    for (unsigned t = 0; t < std::max(threads, 1u); ++t) workers.emplace_back(work);
    // Clearing the jthreads joins every worker, so `failure` is read only after all writing has
    // ended.
    workers.clear();
    if (failure) return *failure;
    return {};
}

}  // namespace corvanite::bench
