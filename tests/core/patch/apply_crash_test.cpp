// A child process applying a real build is killed with SIGKILL at seeded random moments of
// every phase, and at each point where a kill leaves a state of its own. After each kill the
// install folder must be one the next start and the next run recover from: installed.json is the
// old or the new record, never anything else; the player's files and a file beside the install
// folder are untouched; the start removes every finished staging folder and keeps the chunks of
// an interrupted download, which the next run reuses; that run completes, every file then
// verifies by hash, and nothing but installed.json stays in the state folder.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>

#include "fakes/patch_fakes.hpp"
#include "corvanite/patch/apply.hpp"
#include "corvanite/patch/install_state.hpp"
#include "corvanite/patch/staging_removal.hpp"
#include "corvanite/test_support/temp_dir.hpp"
#include "corvanite/test_support/test_files.hpp"

extern char** environ;

namespace corvanite {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 256 * 1024;
constexpr std::uint32_t kSeed = 20240611;
constexpr int kWantedKills = 48;
constexpr int kMaxRuns = 80;
constexpr const char* kFetchPauseUs = "3000";

struct Line {
    std::string phase;
    Clock::duration at;  // since the child started
};

// When to kill: after the `index`-th report of `phase` (or, with an empty phase, from the
// start), wait `delay`.
struct Moment {
    std::string phase;
    std::size_t index = 0;
    Clock::duration delay{};
    std::string describe() const {
        std::ostringstream out;
        out << (phase.empty() ? "start" : phase) << " #" << index << " + "
            << std::chrono::duration_cast<std::chrono::microseconds>(delay).count() << "us";
        return out.str();
    }
};

struct ChildRun {
    std::vector<Line> lines;
    bool killed = false;
    int exit_code = -1;
};

// Splits the bytes read so far into report lines, keeping an unfinished tail.
std::vector<std::string> take_lines(std::string& pending) {
    std::vector<std::string> lines;
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
        lines.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
    }
    return lines;
}

class ApplyCrashTest : public testing::Test {
protected:
    void SetUp() override {
        install_ = root_ / "game";
        fs::create_directories(install_);
        make_builds();
        test_support::write_file(root_ / "outside.txt", kOutside);
        for (const auto& [path, text] : player_files()) test_support::write_file(install_ / path, text);
    }

    static std::vector<std::pair<std::string, std::string>> player_files() {
        return {{"saves/player.sav", "the player's save"},
                {"data/player-mod.txt", "a mod the player added"},
                {"old_only/notes.txt", "the player's notes"}};
    }

    void make_builds() {
        fakes::BlobStore blobs;
        std::mt19937 rng(kSeed);
        const auto random = [&](std::size_t size) {
            return test_support::random_bytes<Bytes>(size, static_cast<std::uint32_t>(rng()));
        };
        const auto entry = [&](std::string path, const Bytes& content) {
            return fakes::make_entry(blobs, std::move(path), content, kChunk);
        };
        std::vector<FileEntry> v1, v2;
        const Bytes game = random(3 * kChunk + 12345);
        v1.push_back(entry("bin/game", game));
        v2.push_back(entry("bin/game", game));
        v1.push_back(entry("data/empty.dat", {}));
        v2.push_back(entry("data/empty.dat", {}));
        std::vector<Bytes> levels;
        for (int i = 0; i < 12; ++i) {
            levels.push_back(random(100'000 + rng() % (2 * 1024 * 1024)));
            const std::string path = "data/level" + std::to_string(i) + ".pak";
            v1.push_back(entry(path, levels[i]));
            Bytes next = levels[i];
            if (i >= 4 && i < 8) {
                for (std::size_t at = 0; at < next.size(); at += 3 * kChunk) next[at] ^= 0x5a;  // same size, changed
            } else if (i >= 8 && i < 10) {
                const Bytes tail = random(70'000);
                next.insert(next.end(), tail.begin(), tail.end());
            } else if (i >= 10) {
                continue;  // dropped by the new build
            }
            v2.push_back(entry(path, next));
        }
        // A file that becomes a folder and a folder that becomes a file.
        v1.push_back(entry("mods", random(40'000)));
        v2.push_back(entry("mods/pack.bin", random(600'000)));
        v1.push_back(entry("levels/start/a.bin", random(50'000)));
        v1.push_back(entry("levels/start/b.bin", random(60'000)));
        v2.push_back(entry("levels/start", random(700'000)));
        v1.push_back(entry("old_only/dir/x.bin", random(300'000)));
        v2.push_back(entry("new/dir/y.bin", random(1'500'000)));
        v2.push_back(entry("data/level12.pak", levels[10]));  // its chunks are in a file being dropped
        old_ = fakes::make_manifest("1", v1);
        new_ = fakes::make_manifest("2", v2);
        fakes::write_blobs(root_ / "blobs", blobs);
        test_support::write_file(root_ / "new.json", *serialize_manifest(new_));
    }

    // Plans and applies `manifest` in this process and removes the finished staging, as a run of
    // the launcher does; gives the chunks it fetched.
    std::vector<std::string> apply_here(const Manifest& manifest) {
        const CancelFlag cancel{false};
        auto plan = plan_patch(install_, manifest, false, cancel, [](const Progress&) {});
        EXPECT_TRUE(plan.ok()) << plan.error().chain_text();
        if (!plan) return {};
        auto fetcher = std::make_shared<fakes::DirFetcher>(root_ / "blobs");
        auto applied =
            apply_patch(runtime_, fetcher, install_, manifest, std::move(plan).value(), cancel, [](const Progress&) {});
        EXPECT_TRUE(applied.ok()) << applied.error().chain_text();
        remove_finished_staging(runtime_, install_);
        return fetcher->requests();
    }

    // The state a run starts from: nothing installed, or the old build.
    void prepare(bool fresh) {
        if (fresh) {
            remove_installation(install_);
        } else {
            apply_here(old_);
        }
    }

    // Runs the child installing the new build with `options`; kills it at `moment` when given.
    ChildRun run_child(const std::optional<Moment>& moment, const std::vector<std::string>& options = {}) {
        int out[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const std::string install = install_.string(), manifest = (root_ / "new.json").string(),
                          blobs = (root_ / "blobs").string();
        std::vector<const char*> argv = {CRASH_CHILD, install.c_str(), manifest.c_str(), blobs.c_str(), kFetchPauseUs};
        for (const std::string& option : options) argv.push_back(option.c_str());
        argv.push_back(nullptr);
        pid_t pid = -1;
        const auto start = Clock::now();
        const int spawned =
            ::posix_spawn(&pid, CRASH_CHILD, &actions, nullptr, const_cast<char**>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        EXPECT_EQ(spawned, 0);

        ChildRun run;
        std::map<std::string, std::size_t> seen;
        std::optional<Clock::time_point> deadline;
        if (moment && moment->phase.empty()) deadline = start + moment->delay;
        std::string pending;
        for (;;) {
            int timeout_ms = -1;
            if (deadline) {
                const auto left = std::chrono::duration_cast<std::chrono::microseconds>(*deadline - Clock::now());
                if (left.count() <= 0) {
                    ::kill(pid, SIGKILL);
                    break;
                }
                timeout_ms = static_cast<int>((left.count() + 999) / 1000);
                if (left < 1ms) {  // poll cannot wait less than a millisecond: spin the rest
                    while (Clock::now() < *deadline) {
                    }
                    continue;
                }
            }
            pollfd fd{out[0], POLLIN, 0};
            if (::poll(&fd, 1, timeout_ms) == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;  // the child ended by itself
            pending.append(buffer, static_cast<std::size_t>(n));
            for (const std::string& text : take_lines(pending)) {
                const std::string phase = text.substr(0, text.find(' '));
                run.lines.push_back(Line{phase, Clock::now() - start});
                const std::size_t index = seen[phase]++;
                if (moment && !deadline && moment->phase == phase && moment->index == index) {
                    deadline = Clock::now() + moment->delay;
                }
            }
        }
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }

    void expect_untouched_outside_files() {
        EXPECT_EQ(test_support::read_file(root_ / "outside.txt"), kOutside);
        for (const auto& [path, text] : player_files()) EXPECT_EQ(test_support::read_file(install_ / path), text) << path;
    }

    // What a kill may leave: installed.json is absent only when nothing was installed before.
    void expect_recoverable_state(bool fresh) {
        const fs::path state = installed_state_path(install_);
        if (fs::exists(state)) {
            auto record = parse_manifest(test_support::read_file(state));
            ASSERT_TRUE(record.ok()) << "installed.json does not parse: " << record.error().chain_text();
            EXPECT_TRUE(*record == new_ || (!fresh && *record == old_)) << "installed.json names another build";
        } else {
            EXPECT_TRUE(fresh) << "installed.json of the old build is gone";
        }
        expect_untouched_outside_files();
    }

    void expect_new_build_installed() {
        for (const FileEntry& file : new_.files) {
            auto hash = hash_file(install_ / file.path);
            ASSERT_TRUE(hash.ok()) << file.path;
            EXPECT_EQ(*hash, file.hash) << file.path;
        }
        EXPECT_EQ(read_installed(install_), new_);
        EXPECT_EQ(state_folder_names(), std::set<std::string>{"installed.json"});
        for (const char* stale : {"data/level10.pak", "data/level11.pak", "old_only/dir/x.bin", "levels/start/a.bin"}) {
            EXPECT_FALSE(fs::exists(install_ / stale)) << stale;
        }
        const CancelFlag cancel{false};
        auto verified = plan_patch(install_, new_, true, cancel, [](const Progress&) {});
        ASSERT_TRUE(verified.ok());
        EXPECT_TRUE(verified->files.empty());
        EXPECT_TRUE(verified->stale.empty());
        expect_untouched_outside_files();
    }

    std::set<std::string> state_folder_names() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(state_dir(install_))) names.insert(e.path().filename().string());
        return names;
    }

    static constexpr const char* kOutside = "a file beside the install folder";
    test_support::TempDir temp_{"apply-crash"};
    const fs::path root_ = temp_.path();
    fs::path install_;
    Manifest old_;
    Manifest new_;
    Runtime runtime_;
};

TEST_F(ApplyCrashTest, EveryKillLeavesAnInstallTheNextRunCompletes) {
    // Full runs first: how many reports each phase makes and how long finalizing lasts.
    std::map<bool, ChildRun> full;
    for (const bool fresh : {true, false}) {
        prepare(fresh);
        full[fresh] = run_child(std::nullopt);
        ASSERT_EQ(full[fresh].exit_code, 0);
        expect_new_build_installed();
    }
    const auto count = [](const ChildRun& run, const std::string& phase) {
        return static_cast<std::size_t>(
            std::count_if(run.lines.begin(), run.lines.end(), [&](const Line& l) { return l.phase == phase; }));
    };
    const auto finalize_length = [](const ChildRun& run) {
        return run.lines.back().at - run.lines[run.lines.size() - 2].at;
    };

    std::mt19937 rng(kSeed);
    const auto uniform = [&](auto low, auto high) { return std::uniform_int_distribution<long long>(low, high)(rng); };
    int kills = 0;
    std::map<std::string, int> kills_by_phase;
    for (int i = 0; i < kMaxRuns && kills < kWantedKills; ++i) {
        const bool fresh = i % 3 == 0;
        const ChildRun& reference = full[fresh];
        Moment moment;
        switch (i % 4) {
            case 0:
            case 1: {
                moment.phase = i % 4 == 0 ? "downloading" : "installing";
                const auto reports = static_cast<long long>(count(reference, moment.phase));
                moment.index = static_cast<std::size_t>(uniform(0, reports - 2));
                moment.delay = std::chrono::microseconds(uniform(0, 400));
                break;
            }
            case 2: {
                moment.phase = "finalizing";
                const auto length = std::chrono::duration_cast<std::chrono::microseconds>(finalize_length(reference));
                moment.delay = std::chrono::microseconds(uniform(0, length.count()));
                break;
            }
            default:
                const auto run_length =
                    std::chrono::duration_cast<std::chrono::microseconds>(reference.lines.back().at);
                moment.delay = std::chrono::microseconds(uniform(0, run_length.count()));
        }
        SCOPED_TRACE("run " + std::to_string(i) + (fresh ? " (fresh install)" : " (update)") + ", kill at " +
                     moment.describe());
        prepare(fresh);
        const ChildRun run = run_child(moment);
        if (run.killed) {
            ++kills;
            ++kills_by_phase[run.lines.empty() ? "start" : run.lines.back().phase];
        } else {
            ASSERT_EQ(run.exit_code, 0);
        }
        expect_recoverable_state(fresh);
        apply_here(new_);
        expect_new_build_installed();
        if (HasFatalFailure()) return;
    }
    EXPECT_GE(kills, 20);
    for (const char* phase : {"downloading", "installing", "finalizing"}) {
        EXPECT_GE(kills_by_phase[phase], 6) << "too few kills during " << phase;
    }
}

// The update turns a file into a folder and a folder into a file, so finalizing deletes those stale
// items before it moves anything. Killed right after that, before the first move: the old build's
// record stands, the cleared items are gone, the new files are still staged, and the next run completes.
TEST_F(ApplyCrashTest, KillBetweenClearingTheWayAndTheMoves) {
    prepare(false);
    const ChildRun run = run_child(std::nullopt, {"--die-at", "first-move"});
    ASSERT_TRUE(run.killed) << "exit code " << run.exit_code;
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back().phase, "finalizing");

    EXPECT_EQ(read_installed(install_), old_);
    EXPECT_TRUE(fs::is_regular_file(staging_files_dir(install_) / "mods/pack.bin"));
    EXPECT_TRUE(fs::is_regular_file(staging_files_dir(install_) / "levels/start"));
    EXPECT_FALSE(fs::exists(install_ / "mods"));
    EXPECT_FALSE(fs::exists(install_ / "levels/start"));
    EXPECT_FALSE(fs::exists(install_ / "new/dir/y.bin"));    // no move was made
    EXPECT_TRUE(fs::exists(install_ / "data/level10.pak"));  // stale, but in nobody's way
    expect_recoverable_state(false);

    apply_here(new_);
    expect_new_build_installed();
}

// Where a kill leaves a state of its own, what the update from the old build leaves on disk, and
// what the next start and the next run make of it. The next start removes the finished staging
// folders (in the background, in the launcher); the next run plans and applies, unless the plan
// shows that nothing is to do, and removes them too.
struct KillPoint {
    const char* name;
    std::vector<std::string> options;  // of the child; none: killed while a download is held
    bool new_record;                   // installed.json names the new build after the kill
    bool staging;                      // the staging folder is there, unmarked
    bool finished;                     // a finished staging folder is there
};

TEST_F(ApplyCrashTest, EachKillPointLeavesWhatTheNextStartAndRunComplete) {
    const KillPoint points[] = {
        {"while downloading", {}, false, true, false},
        {"after the moves, before the staging folder is marked", {"--die-at", "mark"}, false, true, false},
        {"after the mark, before installed.json", {"--die-at", "state-write"}, false, false, true},
        {"after installed.json, at the removal's first deletion", {"--die-at", "removal-start"}, true, false, true},
        {"during the removal, its files gone", {"--die-at", "removal-folders"}, true, false, true},
    };
    for (const KillPoint& point : points) {
        SCOPED_TRACE(point.name);
        prepare(false);
        const CancelFlag cancel{false};
        auto planned = plan_patch(install_, new_, false, cancel, [](const Progress&) {});
        ASSERT_TRUE(planned.ok());
        const std::vector<ChunkRef>& downloads = planned->downloads;
        ASSERT_GE(downloads.size(), 2u);
        const std::string held = downloads[downloads.size() / 2].hash;
        // Held, the chunk keeps the run downloading: the kill comes once every other one is staged.
        const bool downloading = point.options.empty();
        const ChildRun run = downloading ? run_child(Moment{"downloading", downloads.size() - 1, {}}, {"--hold", held})
                                         : run_child(std::nullopt, point.options);
        ASSERT_TRUE(run.killed) << "exit code " << run.exit_code;

        EXPECT_EQ(read_installed(install_), point.new_record ? new_ : old_);
        EXPECT_EQ(fs::exists(staging_dir(install_)), point.staging);
        const std::vector<fs::path> finished = finished_staging_dirs(install_);
        ASSERT_EQ(finished.size(), point.finished ? 1u : 0u);
        if (!downloading) {
            for (const FileEntry& file : new_.files)
                EXPECT_TRUE(file_matches_hash(install_ / file.path, file.hash)) << file.path;
        }
        if (point.options == std::vector<std::string>{"--die-at", "removal-folders"}) {
            for (const auto& e : fs::recursive_directory_iterator(finished[0])) {
                EXPECT_TRUE(e.is_directory()) << e.path() << " was not removed before the folders";
            }
        }
        std::set<std::string> staged;
        if (point.staging) {
            for (const auto& e : fs::directory_iterator(staging_chunk_dir(install_)))
                staged.insert(e.path().filename().string());
        }
        if (downloading) {
            std::set<std::string> expected;
            for (const ChunkRef& chunk : downloads) {
                if (chunk.hash != held) expected.insert(chunk.hash);
            }
            EXPECT_EQ(staged, expected);
        }
        expect_recoverable_state(false);

        remove_finished_staging(runtime_, install_);  // the next start
        EXPECT_EQ(finished_staging_dirs(install_), std::vector<fs::path>{});
        if (point.staging) {
            std::set<std::string> kept;
            for (const auto& e : fs::directory_iterator(staging_chunk_dir(install_)))
                kept.insert(e.path().filename().string());
            EXPECT_EQ(kept, staged) << "the start took chunks of an interrupted run";
        }

        auto next = plan_patch(install_, new_, false, cancel, [](const Progress&) {});
        ASSERT_TRUE(next.ok());
        if (point.new_record) {
            EXPECT_TRUE(next->files.empty() && next->stale.empty()) << "the next run has something to do";
            EXPECT_EQ(state_folder_names(), std::set<std::string>{"installed.json"});
        } else {
            const std::vector<std::string> fetched = apply_here(new_);
            EXPECT_EQ(fetched, downloading ? std::vector<std::string>{held} : std::vector<std::string>{})
                << "the next run fetched what was staged or in place";
        }
        expect_new_build_installed();
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace corvanite
