// corvanite-bench-assemble: the pipeline floor's writer. Writes each file of a manifest once,
// front to back, from decompressed chunk files named by their hash; checks nothing.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "corvanite/command_line/options.hpp"
#include "die.hpp"
#include "manifest_file.hpp"

namespace {

using namespace corvanite;
using namespace corvanite::bench;

constexpr const char* usage = "usage: corvanite-bench-assemble --manifest FILE --chunks DIR --dir OUT\n";
constexpr const char* program = "corvanite-bench-assemble";

// Adds the text of the current errno to the message and ends the program through die, so it has to
// be called right after the failing system call, before anything else can change errno.
[[noreturn]] void fail_io(const std::string& what) { die(program, what + ": " + std::strerror(errno)); }

// Appends the whole content of one chunk file to `out` at its current position, through the
// caller's buffer; each read is written out in full before the next read, and any failure ends the
// program.
void copy_into(int out, const std::filesystem::path& chunk, std::vector<char>& buffer) {
    const int in = ::open(chunk.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) fail_io("open " + chunk.string());
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        // A read cut short by a signal is retried; a short read is normal, and its bytes are
        // simply written.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail_io("read " + chunk.string());
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            // write may accept fewer bytes than asked, so this loop advances `done` until the
            // whole read is out; a return of zero counts as a failure, so the loop cannot spin
            // forever.
            const ssize_t n = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail_io("write");
            done += n;
        }
    }
    ::close(in);
}

}  // namespace

int main(int argc, char** argv) {
    const command_line::Options options(argc, argv, {program, usage, {"manifest", "chunks", "dir"}, {}});
    auto manifest = read_manifest_file(options.required("manifest"));
    if (!manifest) die(program, manifest.error().chain_text());
    const std::filesystem::path chunks = options.required("chunks");
    const std::filesystem::path dir = options.required("dir");
    std::vector<char> buffer(4 * 1024 * 1024);
    for (const FileEntry& file : manifest->files) {
        const std::filesystem::path target = dir / file.path;
        std::filesystem::create_directories(target.parent_path());
        // O_TRUNC makes an existing file start empty rather than keep stale bytes past the new
        // end.
        const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0) fail_io("create " + target.string());
        // Chunks are appended in manifest order with no seeking, so the file is exactly the
        // concatenation of its chunk files.
        for (const ChunkRef& chunk : file.chunks) copy_into(out, chunks / chunk.hash, buffer);
        // close is checked because a delayed write error can be reported there.
        if (::close(out) != 0) fail_io("close " + target.string());
    }
    return 0;
}
