// Applies one build to an install folder and prints every progress report as a line, so that
// the crash test can kill it at chosen moments.
//
// usage: corvanite-apply-crash-child INSTALL_DIR MANIFEST_FILE BLOB_DIR FETCH_PAUSE_US

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../fakes/patch_fakes.hpp"
#include "corvanite/apply.hpp"

using namespace corvanite;

namespace {

void print_report(const Progress& p) {
    const std::string line = std::string(phase_name(p.phase)) + " " + std::to_string(p.done) + " " +
                             std::to_string(p.total) + "\n";
    (void)::write(STDOUT_FILENO, line.data(), line.size());  // unbuffered: the reader acts on it at once
}

int fail(const Error& error) {
    std::fprintf(stderr, "%s\n", error.chain_text().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s INSTALL_DIR MANIFEST_FILE BLOB_DIR FETCH_PAUSE_US\n", argv[0]);
        return 2;
    }
    const std::filesystem::path install_dir = argv[1];
    auto manifest = parse_manifest(fakes::read_text(argv[2]));
    if (!manifest) return fail(manifest.error());
    auto fetcher = std::make_shared<fakes::DirFetcher>(argv[3], std::chrono::microseconds(std::atoll(argv[4])));

    Runtime runtime;
    const CancelFlag cancel{false};
    auto plan = plan_patch(install_dir, *manifest, false, cancel, print_report);
    if (!plan) return fail(plan.error());
    auto applied = apply_patch(runtime, fetcher, install_dir, *manifest, std::move(plan).value(), cancel, print_report);
    if (!applied) return fail(applied.error());
    return 0;
}
