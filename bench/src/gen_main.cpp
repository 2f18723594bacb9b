// corvanite-bench-gen: writes the synthetic game of a seed, and optionally its second version.

#include <cstdio>
#include <filesystem>
#include <string>

#include "corvanite/command_line/options.hpp"
#include "die.hpp"
#include "game_content.hpp"
#include "game_spec.hpp"

namespace {

using namespace corvanite::bench;

constexpr const char* usage =
    "usage: corvanite-bench-gen --out DIR [--second DIR] [options]\n"
    "  --seed N       seed of the whole build (default 1)\n"
    "  --size BYTES   total size, K/M/G suffix allowed (default 1G)\n"
    "  --files N      number of files (default 2000)\n"
    "  --change PCT   percent of the content the second version changes (default 5)\n"
    "  --threads N    writing threads (default 4)\n"
    "Prints one JSON line with the figures of what it wrote.\n";

// Refuses a folder that already exists, since write_build needs a folder holding no other build;
// any write error ends the program with its error chain.
void write_or_die(const GameBuild& build, const std::filesystem::path& dir, unsigned threads) {
    if (std::filesystem::exists(dir)) die("corvanite-bench-gen", dir.string() + " already exists");
    auto written = write_build(build, dir, threads);
    if (!written) die("corvanite-bench-gen", written.error().chain_text());
}

}  // namespace

int main(int argc, char** argv) {
    const corvanite::command_line::Options options(
        argc, argv,
        {"corvanite-bench-gen", usage, {"out", "second", "seed", "size", "files", "change", "threads"}, {}});
    GameProfile profile;
    profile.seed = options.count("seed", 1);
    profile.size = options.count("size", 1ull << 30);
    profile.files = options.count("files", 2000);
    const auto threads = static_cast<unsigned>(options.count("threads", 4));
    // --change is a whole percent: the default 5 becomes a share of 0.05 for second_build.
    const double change = static_cast<double>(options.count("change", 5)) / 100.0;

    // The first build is written before the second is derived, since second_build starts from a
    // copy of `first`.
    const GameBuild first = first_build(profile);
    write_or_die(first, options.required("out"), threads);
    // The JSON object is left open so the second build's figures can join the same line; the final
    // printf closes it whether or not --second was given.
    std::printf("{\"files\":%zu,\"bytes\":%llu", first.files.size(),
                static_cast<unsigned long long>(total_size(first)));
    if (const auto second_dir = options.get("second")) {
        ChangeSummary summary;
        // second_build resets `summary` itself before filling it.
        const GameBuild second = second_build(first, profile, change, summary);
        write_or_die(second, *second_dir, threads);
        std::printf(
            ",\"second_files\":%zu,\"second_bytes\":%llu,\"edited_files\":%llu,\"edited_bytes\":%llu,"
            "\"added_files\":%llu,\"added_bytes\":%llu,\"removed_files\":%llu,\"removed_bytes\":%llu",
            second.files.size(), static_cast<unsigned long long>(total_size(second)),
            static_cast<unsigned long long>(summary.edited_files),
            static_cast<unsigned long long>(summary.edited_bytes), static_cast<unsigned long long>(summary.added_files),
            static_cast<unsigned long long>(summary.added_bytes),
            static_cast<unsigned long long>(summary.removed_files),
            static_cast<unsigned long long>(summary.removed_bytes));
    }
    std::printf("}\n");
    return 0;
}
