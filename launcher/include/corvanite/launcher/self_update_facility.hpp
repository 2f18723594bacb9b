#pragma once
// The self-update facility as the update commands use it: it looks for a newer launcher at the
// update endpoints and hands over to its installer. The self-update module implements it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "corvanite/context/app_context.hpp"
#include "corvanite/launcher/pending_update.hpp"
#include "corvanite/launcher/shell_host.hpp"
#include "corvanite/result.hpp"

namespace corvanite::launcher {

// What a check or an install runs with.
struct UpdateRun {
    context::UpdaterSettings settings;   // the shell's (AppHandle::updater_settings)
    std::string current_version;         // the running launcher's
    std::vector<std::string> endpoints;  // the check's, in order; an install needs none
    std::chrono::milliseconds time_limit{20'000};
};

// (length of this chunk, length the reply announced).
using DownloadChunkCallback = std::function<void(std::uint64_t chunk_length, std::optional<std::uint64_t> total)>;

class SelfUpdateFacility {
public:
    virtual ~SelfUpdateFacility() = default;
    // The first endpoint that answers decides: nothing, or a release newer than the running one.
    // Fails when the settings, the running version or an endpoint are malformed.
    virtual Result<std::optional<PendingUpdate>> check(const UpdateRun& run) const = 0;
    // Downloads the installer of `update` with `on_chunk` called for every piece, checks its
    // signature, starts it and asks `app` to end with exit code 0.
    virtual Result<void> install(const UpdateRun& run, const PendingUpdate& update,
                                 const DownloadChunkCallback& on_chunk, const AppHandle& app) const = 0;
};

}  // namespace corvanite::launcher
