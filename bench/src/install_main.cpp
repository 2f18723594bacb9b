// corvanite-bench-install: the engine as the benchmark measures it. Plans a manifest against an
// install folder and, unless told to plan only, applies the plan with chunks fetched from the
// backend through BackendClient. Prints its figures, one a line: the name, then the value or values.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvanite/command_line/options.hpp"
#include "corvanite/backend/client.hpp"
#include "corvanite/patch/apply.hpp"
#include "corvanite/patch/plan.hpp"
#include "corvanite/patch/staging_removal.hpp"
#include "corvanite/process/allocator_policy.hpp"
#include "corvanite/runtime/runtime.hpp"
#include "die.hpp"
#include "manifest_file.hpp"

namespace {

using namespace corvanite;
using namespace corvanite::bench;
using Seconds = std::chrono::duration<double>;

constexpr const char* usage =
    "usage: corvanite-bench-install --manifest FILE --dir DIR [--backend URL] [options]\n"
    "  --verify         plan with verify true (hash every correctly sized file)\n"
    "  --plan-only      plan, do not apply\n"
    "  --repeat N       plan N times (with --plan-only), each timed\n"
    "  --expect-intact  exit with 3 when the plan would change anything\n"
    "Prints one figure a line, its name and then its values: plan_seconds (one per plan),\n"
    "downloading_seconds, installing_seconds and finalizing_seconds (each phase of applying, from its\n"
    "first report to the next phase's or the end), apply_seconds, removal_seconds (the finished\n"
    "staging folder removed after applying, as the launcher does once the run has reported its end),\n"
    "seconds (planning and applying), files, downloads, stale, download_bytes, rebuild_bytes, requests,\n"
    "fetched_bytes.\n";

constexpr const char* program = "corvanite-bench-install";

// Counts what the engine really fetched: every attempt's body, as received.
class CountingFetcher final : public ChunkFetcher {
public:
    // Forwards every call unchanged to the wrapped fetcher and only counts what comes back.
    explicit CountingFetcher(std::shared_ptr<ChunkFetcher> inner) : inner_(std::move(inner)) {}

    Result<Bytes> fetch_chunk(std::string_view hash) override { return counted(inner_->fetch_chunk(hash)); }
    Result<Bytes> fetch_chunk_within(std::string_view hash, const FetchBounds& bounds) override {
        return counted(inner_->fetch_chunk_within(hash, bounds));
    }

    std::uint64_t requests() const { return requests_.load(); }
    std::uint64_t bytes() const { return bytes_.load(); }

private:
    // Each attempt counts as a request, failed ones included; bytes are added only for bodies that
    // arrived. Relaxed adds are enough because the counters are only totals, read after applying
    // has returned.
    Result<Bytes> counted(Result<Bytes> body) {
        requests_.fetch_add(1, std::memory_order_relaxed);
        if (body) bytes_.fetch_add(body->size(), std::memory_order_relaxed);
        return body;
    }

    std::shared_ptr<ChunkFetcher> inner_;
    std::atomic<std::uint64_t> requests_{0};
    std::atomic<std::uint64_t> bytes_{0};
};

// Uses the steady clock, so changes to the system clock do not distort the timing.
template <class F>
double timed(F&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return Seconds(std::chrono::steady_clock::now() - start).count();
}

void print_seconds(const char* name, const std::vector<double>& values) {
    std::printf("%s", name);
    for (const double value : values) std::printf(" %.6f", value);
    std::printf("\n");
}

void print_count(const char* name, std::uint64_t value) {
    std::printf("%s %llu\n", name, static_cast<unsigned long long>(value));
}

using PhaseStarts = std::map<Phase, std::chrono::steady_clock::time_point>;

// Where applying spent its time: each phase from its first report to the next phase's first
// report, the last one to the end of applying.
void print_phases(const PhaseStarts& starts, std::chrono::steady_clock::time_point apply_end) {
    // The map is ordered by Phase value, so each phase ends where the next larger phase present
    // begins, not necessarily the next one in time; the last ends at apply_end.
    for (auto phase = starts.begin(); phase != starts.end(); ++phase) {
        const auto next = std::next(phase);
        const auto end = next == starts.end() ? apply_end : next->second;
        const std::string name = std::string(phase_name(phase->first)) + "_seconds";
        print_seconds(name.c_str(), {Seconds(end - phase->second).count()});
    }
}

}  // namespace

int main(int argc, char** argv) {
    limit_allocator_arenas();
    const command_line::Options options(
        argc, argv,
        {program, usage, {"manifest", "dir", "backend", "repeat"}, {"verify", "plan-only", "expect-intact"}});
    const std::filesystem::path dir = options.required("dir");
    const bool verify = options.has("verify");
    const bool plan_only = options.has("plan-only");
    // A missing or zero count means one plan.
    const auto repeat = std::max<std::uint64_t>(options.count("repeat", 1), 1);
    if (!plan_only && repeat != 1) options.fail("--repeat needs --plan-only");
    if (!plan_only && !options.get("backend")) options.fail("--backend is required unless --plan-only");

    auto manifest = read_manifest_file(options.required("manifest"));
    if (!manifest) die(program, manifest.error().chain_text());

    const CancelFlag cancel{false};
    // When each phase began, from the first report of the phase.
    PhaseStarts phase_start;
    const ProgressFn progress = [&phase_start](const Progress& report) {
        // try_emplace keeps only the first report of each phase; later reports of the same phase
        // change nothing.
        phase_start.try_emplace(report.phase, std::chrono::steady_clock::now());
    };
    Runtime runtime;
    std::vector<double> plan_seconds;
    // Holds an error until the first plan; since repeat is at least 1, the loop always replaces
    // it.
    Result<PatchPlan> plan = Error::message("not planned");
    for (std::uint64_t i = 0; i < repeat; ++i) {
        plan = Error::message("not planned");  // the previous plan is freed outside the timing
        plan_seconds.push_back(timed([&] { plan = plan_patch(runtime, dir, *manifest, verify, cancel, progress); }));
        // Any failed plan ends the program, so after the loop `plan` holds the last successful
        // one.
        if (!plan) die(program, "plan: " + plan.error().chain_text());
    }
    // Read before applying, because the plan is moved into apply_patch.
    const std::size_t files = plan->files.size(), downloads = plan->downloads.size(), stale = plan->stale.size();
    const std::uint64_t download_bytes = plan->download_bytes, rebuild_bytes = plan->rebuild_bytes;

    double apply_seconds = 0;
    double removal_seconds = 0;
    std::chrono::steady_clock::time_point apply_end;
    std::shared_ptr<CountingFetcher> fetcher;
    if (!plan_only) {
        auto client = backend::new_backend_client(*options.get("backend"), "");
        if (!client) die(program, client.error().chain_text());
        fetcher = std::make_shared<CountingFetcher>(std::move(client).value());
        Result<void> applied;
        // Planning reports have already filled the map; it is cleared so only applying's phases
        // are timed.
        phase_start.clear();
        apply_seconds = timed([&] {
            applied = apply_patch(runtime, fetcher, dir, *manifest, std::move(plan).value(), cancel, progress);
        });
        // Taken right after applying, so the last phase ends there and not after the staging
        // removal.
        apply_end = std::chrono::steady_clock::now();
        if (!applied) die(program, "apply: " + applied.error().chain_text());
        // Timed separately and kept out of `seconds`.
        removal_seconds = timed([&] { remove_finished_staging(runtime, dir); });
    }

    // In plan-only mode the map holds planning phases and apply_end is never set, so nothing is
    // printed for phases.
    if (plan_only) phase_start.clear();  // planning reports: no phase of applying
    print_seconds("plan_seconds", plan_seconds);
    print_phases(phase_start, apply_end);
    print_seconds("apply_seconds", {apply_seconds});
    print_seconds("removal_seconds", {removal_seconds});
    // Only the first plan counts toward the total, even when --repeat plans several times.
    print_seconds("seconds", {plan_seconds.front() + apply_seconds});
    print_count("files", files);
    print_count("downloads", downloads);
    print_count("stale", stale);
    print_count("download_bytes", download_bytes);
    print_count("rebuild_bytes", rebuild_bytes);
    // With --plan-only no fetcher exists, so both fetch figures print as 0.
    print_count("requests", fetcher ? fetcher->requests() : 0);
    print_count("fetched_bytes", fetcher ? fetcher->bytes() : 0);
    // Exit code 3 comes after printing, so the figures are still out when the install folder was
    // not intact.
    if (options.has("expect-intact") && (files != 0 || stale != 0)) return 3;
    return 0;
}
