#pragma once
// The launcher's self-update facility on this module's updater: each check or install builds an
// updater from what it runs with, and the installer is started on the given desktop.

#include <memory>

#include "corvanite/launcher/desktop.hpp"
#include "corvanite/launcher/self_update_facility.hpp"

namespace corvanite::self_update {

class Facility final : public launcher::SelfUpdateFacility {
public:
    explicit Facility(std::shared_ptr<const launcher::Desktop> desktop) : desktop_(std::move(desktop)) {}

    Result<std::optional<launcher::PendingUpdate>> check(const launcher::UpdateRun& run) const override;
    Result<void> install(const launcher::UpdateRun& run, const launcher::PendingUpdate& update,
                         const launcher::DownloadChunkCallback& on_chunk,
                         const launcher::AppHandle& app) const override;

private:
    std::shared_ptr<const launcher::Desktop> desktop_;
};

}  // namespace corvanite::self_update
