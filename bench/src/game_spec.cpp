/*
 * Derives the file lists of two synthetic game builds from a profile's seed; no bytes are produced
 * here. first_build splits the total size among a few large archives, some medium files and many
 * small ones, puts them in generated folders after a single executable, and makes a few small
 * files copies of earlier ones by giving them the same size and key. second_build starts from a
 * copy of a first build and spends a budget on removals, in-place overlays and added files,
 * tallying each in a ChangeSummary. Each build takes its own Random seeded by mixing the profile
 * seed with a different constant, so a profile reproduces both builds.
 */
#include "game_spec.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <set>
#include <utility>

#include "random.hpp"

namespace corvanite::bench {

namespace {

constexpr std::uint64_t mib = 1024 * 1024;

// Shares of the total size: a few large archives, some medium files, many small ones.
constexpr double large_share = 0.45;
constexpr double medium_share = 0.35;
// Used only to choose how many large files there are: a 1 GiB profile gives round(0.45 × 1024 /
// 150) = 3, then clamped to between 1 and files / 20 + 1.
constexpr std::uint64_t typical_large_size = 150 * mib;
// Small files whose content is a copy of an earlier small file, in percent.
constexpr std::uint64_t duplicate_percent = 4;

enum class Kind { large, medium, small };

// Names may repeat; the number appended to every path keeps each folder distinct.
const std::array<const char*, 12> folder_names = {"data",   "maps",  "Textures", "sound", "shaders", "scripts",
                                                  "movies", "fonts", "locale",   "ui",    "Models",  "config"};
const std::array<const char*, 6> small_extensions = {".dat", ".lua", ".json", ".png", ".txt", ".bin"};

std::vector<std::string> make_folders(Random& random, std::uint64_t count) {
    // "bin" is always index 0, and other files pick folders from index 1 on, so only the
    // executable lands in bin.
    std::vector<std::string> folders = {"bin"};
    while (folders.size() < count) {
        std::string path = folder_names[random.below(folder_names.size())];
        // Up to three levels: a parent picked among the folders made so far.
        if (folders.size() > 1 && random.below(3) != 0) {
            const std::string& parent = folders[1 + random.below(folders.size() - 1)];
            // A parent that already has two slashes is not extended, so paths stay at most three
            // levels deep; otherwise the new name becomes a top-level folder.
            if (std::count(parent.begin(), parent.end(), '/') < 2) path = parent + "/" + path;
        }
        path += std::to_string(folders.size());
        folders.push_back(path);
    }
    return folders;
}

// `count` sizes summing to about `total`, with weights drawn by `weight`.
template <class Weight>
std::vector<std::uint64_t> spread(std::uint64_t count, std::uint64_t total, Weight weight) {
    // Each size is `total` times its weight's share, truncated, so the sizes fall short of `total`
    // by less than `count` bytes; a count of 0 gives an empty list.
    std::vector<double> weights(count);
    for (auto& w : weights) w = weight();
    const double sum = std::accumulate(weights.begin(), weights.end(), 0.0);
    std::vector<std::uint64_t> sizes(count);
    for (std::size_t i = 0; i < count; ++i) sizes[i] = static_cast<std::uint64_t>(total * weights[i] / sum);
    return sizes;
}

std::uint64_t log_uniform(Random& random, double low, double high) {
    // With u = random.unit(), the result is low × (high / low)^u, spread evenly on a log scale: u
    // = 0.5 with 1 and 200 gives about 14.
    return static_cast<std::uint64_t>(low * std::pow(high / low, random.unit()));
}

// Each index is used once, so names, and with them paths, never collide within a build.
std::string file_name(Kind kind, std::size_t index, Random& random) {
    switch (kind) {
        case Kind::large: return "archive" + std::to_string(index) + ".pak";
        case Kind::medium: return "bank" + std::to_string(index) + (random.below(2) ? ".bank" : ".bin");
        case Kind::small: break;
    }
    return "file" + std::to_string(index) + small_extensions[random.below(small_extensions.size())];
}

// A segment of the file holding byte `offset`, counted as a whole segment (or the file's tail).
std::uint64_t segment_bytes(std::uint64_t file_size, std::uint64_t segment) {
    // The segment must lie inside the file: a 2.5 MiB file gives 1 MiB for segment 1 and 0.5 MiB
    // for segment 2.
    return std::min(segment_size, file_size - segment * segment_size);
}

}  // namespace

std::uint64_t total_size(const GameBuild& build) {
    std::uint64_t total = 0;
    for (const GameFile& file : build.files) total += file.size;
    return total;
}

GameBuild first_build(const GameProfile& profile) {
    Random random(mix(profile.seed, 1));
    GameBuild build;
    build.pool_key = mix(profile.seed, 2);
    // At least 4 files keeps `small` from going negative: with 4, large is at most 1, medium 1,
    // the executable 1 and small 1.
    const std::uint64_t files = std::max<std::uint64_t>(profile.files, 4);
    const std::uint64_t large = std::clamp<std::uint64_t>(
        static_cast<std::uint64_t>(std::llround(large_share * profile.size / typical_large_size)), 1, files / 20 + 1);
    const std::uint64_t medium = std::max<std::uint64_t>(files / 40, 1);
    const std::uint64_t small = files - large - medium - 1;  // one more: the executable

    std::vector<std::string> folders = make_folders(random, files / 60 + 4);
    std::vector<std::pair<Kind, std::uint64_t>> sizes;
    // Weights of 0.7 to 1.3 keep large files within about a factor of two of each other; medium
    // weights run 0.5 to 1.5, and small ones log-uniform from 1 to 200 give a long tail of tiny
    // files.
    for (auto s : spread(large, static_cast<std::uint64_t>(large_share * profile.size),
                         [&] { return 0.7 + 0.6 * random.unit(); }))
        sizes.emplace_back(Kind::large, s);
    for (auto s :
         spread(medium, static_cast<std::uint64_t>(medium_share * profile.size), [&] { return 0.5 + random.unit(); }))
        sizes.emplace_back(Kind::medium, s);
    // The small total is the remainder rather than its own share, so the three totals together
    // come to profile.size.
    const std::uint64_t small_total =
        profile.size - static_cast<std::uint64_t>((large_share + medium_share) * profile.size);
    for (auto s : spread(small, small_total, [&] { return static_cast<double>(log_uniform(random, 1, 200)); }))
        sizes.emplace_back(Kind::small, s);
    // Mixed order, as a real build lists files by path rather than by size.
    for (std::size_t i = sizes.size(); i > 1; --i) std::swap(sizes[i - 1], sizes[random.below(i)]);

    // A 1 GiB profile gives about 2.56 MiB, and the line below adds up to a quarter more, about
    // 0.64 MiB.
    const std::uint64_t exe_size = std::clamp<std::uint64_t>(profile.size / 400, 64 * 1024, 8 * mib);
    build.files.push_back(GameFile{game_exe, exe_size + random.below(exe_size / 4), random.next(), {}});
    std::vector<std::size_t> small_files;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const auto [kind, size] = sizes[i];
        GameFile file;
        file.path = folders[1 + random.below(folders.size() - 1)] + "/" + file_name(kind, i, random);
        // A small file at a position divisible by 997 is left empty, so builds always carry some
        // zero-length files when such a position is small.
        file.size = kind == Kind::small && i % 997 == 0 ? 0 : size;
        file.key = random.next();
        if (kind == Kind::small) {
            // A duplicate takes the size and key of an earlier small file, so its bytes are
            // identical; small_files holds indices into build.files, which are one past the
            // position in `sizes` because the executable comes first.
            if (!small_files.empty() && random.below(100) < duplicate_percent) {
                const GameFile& original = build.files[small_files[random.below(small_files.size())]];
                file.size = original.size;
                file.key = original.key;
            }
            small_files.push_back(build.files.size());
        }
        build.files.push_back(std::move(file));
    }
    return build;
}

GameBuild second_build(const GameBuild& first, const GameProfile& profile, double share, ChangeSummary& summary) {
    Random random(mix(profile.seed, 3));
    const std::uint64_t total = total_size(first);
    // The change budget is split 25% to removal, 40% to edits and 35% to additions, each a share
    // of the first build's total.
    const auto budget = [&](double part) { return static_cast<std::uint64_t>(share * part * total); };
    GameBuild next = first;
    summary = {};

    // Removed: files below a tenth of the removal budget, never the executable.
    const std::uint64_t remove_budget = budget(0.25);
    std::set<std::size_t> removed;
    // The try cap ends the loop even when too few files are small enough; index 0, the executable,
    // is never drawn.
    for (int tries = 0; summary.removed_bytes < remove_budget && tries < 100000; ++tries) {
        const std::size_t i = 1 + random.below(next.files.size() - 1);
        const std::uint64_t size = next.files[i].size;
        if (removed.contains(i) || size > remove_budget / 10 + 1) continue;
        removed.insert(i);
        summary.removed_bytes += size;
        ++summary.removed_files;
    }

    // Edited in place: small changes inside files picked by size, so big files get most of them;
    // each touched segment counts whole. A few small files are rewritten with another length.
    const std::uint64_t edit_budget = budget(0.40);
    // Prefix sums of live sizes, with removed files counted as 0, so upper_bound on a uniform byte
    // position picks files in proportion to size and never a removed one: sizes 10, 30 (removed),
    // 40 give 10, 10, 50, and position 15 picks index 2.
    std::vector<std::uint64_t> running(next.files.size());
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < next.files.size(); ++i)
        running[i] = sum += removed.contains(i) ? 0 : next.files[i].size;
    std::set<std::pair<std::size_t, std::uint64_t>> touched;
    std::set<std::size_t> edited;
    for (int tries = 0; summary.edited_bytes < edit_budget && tries < 100000; ++tries) {
        const std::uint64_t at = random.below(sum);
        const std::size_t i =
            static_cast<std::size_t>(std::upper_bound(running.begin(), running.end(), at) - running.begin());
        GameFile& file = next.files[i];
        if (file.size == 0) continue;
        // A file under one segment is rewritten whole one time in four; the `edited` test skips
        // any file already rewritten or given an overlay.
        if (file.size < segment_size && random.below(4) == 0) {
            if (!edited.insert(i).second) continue;
            // Rewritten whole: new content and a length up to a tenth longer or shorter.
            file.key = random.next();
            // The new size is 90 to 110 percent of the old: 500000 bytes with a draw of 5 becomes
            // 475000.
            file.size = file.size * (90 + random.below(21)) / 100;
            file.overlays.clear();
            summary.edited_bytes += file.size;
            continue;
        }
        const std::uint64_t segment = random.below((file.size + segment_size - 1) / segment_size);
        // `touched` makes each file segment counted at most once.
        if (!touched.insert({i, segment}).second) continue;
        const std::uint64_t span = segment_bytes(file.size, segment);
        Overlay overlay;
        // An overlay is 1 byte to 64 KiB, never longer than its segment, and placed wholly inside
        // it, so it never crosses a segment boundary; the budget is charged the whole segment
        // span, not the overlay length.
        overlay.length = std::min(span, 1 + random.below(64 * 1024));
        overlay.offset = segment * segment_size + random.below(span - overlay.length + 1);
        overlay.key = random.next();
        file.overlays.push_back(overlay);
        summary.edited_bytes += span;
        edited.insert(i);
    }
    summary.edited_files = edited.size();

    // Added: new small files, half of them in a new folder, and one medium file.
    const std::uint64_t add_budget = budget(0.35);
    // A third of the addition budget goes to one medium file with a fixed path; the rest become
    // small files, their sizes log-uniform between an eighth of and twice add_budget / 40, the
    // last one cut to meet the budget exactly.
    const std::uint64_t medium_add = add_budget / 3;
    next.files.push_back(GameFile{"data/patch/bank_update.bank", medium_add, random.next(), {}});
    summary.added_bytes += medium_add;
    const std::uint64_t typical = std::max<std::uint64_t>(add_budget / 40, 1);
    for (std::size_t n = 0; summary.added_bytes < add_budget; ++n) {
        const std::uint64_t size =
            std::min(add_budget - summary.added_bytes, log_uniform(random, typical / 8.0, 2.0 * typical));
        const std::string folder = n % 2 ? "data/patch" : "scripts/new";
        next.files.push_back(GameFile{folder + "/added" + std::to_string(n) + ".dat", size, random.next(), {}});
        summary.added_bytes += size;
    }
    // Added files were appended after the first build's, so this difference counts exactly the
    // additions, and the removal indices still refer to the same files.
    summary.added_files = next.files.size() - first.files.size();

    // Removal happens last, so indices used by the removal and edit steps stay valid until here.
    std::vector<GameFile> kept;
    kept.reserve(next.files.size());
    for (std::size_t i = 0; i < next.files.size(); ++i)
        if (!removed.contains(i)) kept.push_back(std::move(next.files[i]));
    next.files = std::move(kept);
    return next;
}

}  // namespace corvanite::bench
