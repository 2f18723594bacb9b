/*
 * Carries out the launcher's update checks and installs by building a fresh Updater from each
 * run's settings, version, endpoints and time limit, so nothing is kept between calls but the
 * desktop that installers are started on.
 */
#include "corvanite/self_update/facility.hpp"

#include "corvanite/self_update/updater.hpp"

namespace corvanite::self_update {
namespace {

Result<Updater> build_updater(const launcher::UpdateRun& run) {
    return Updater::build(run.settings, run.current_version, run.endpoints, run.time_limit);
}

}  // namespace

Result<std::optional<launcher::PendingUpdate>> Facility::check(const launcher::UpdateRun& run) const {
    CV_TRY_ASSIGN(const Updater updater, build_updater(run));
    return updater.check();
}

Result<void> Facility::install(const launcher::UpdateRun& run, const launcher::PendingUpdate& update,
                               const launcher::DownloadChunkCallback& on_chunk, const launcher::AppHandle& app) const {
    // Each step stops the install at its first error: the download is verified before anything
    // runs, and only a verified installer reaches the desktop.
    CV_TRY_ASSIGN(const Updater updater, build_updater(run));
    CV_TRY_ASSIGN(InstallerFile file, updater.download(update, on_chunk));
    CV_TRY_ASSIGN(VerifiedInstaller verified, updater.verify(update, std::move(file)));
    return updater.install(std::move(verified), *desktop_, app);
}

}  // namespace corvanite::self_update
