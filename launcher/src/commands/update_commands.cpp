/*
 * Implements the two launcher self-update commands on top of the self-update facility kept in
 * AppState. check_launcher_update builds an UpdateRun for the backend's update path and asks the
 * facility for an offer. It stores the result, or none, in state.pending_update under
 * pending_update_mutex and replies with the offer's version and notes, or null.
 * install_launcher_update takes that stored offer out, so a second install without a new check
 * finds nothing. It then downloads and installs the offer with progress events and asks the app to
 * restart. Facility errors reach the page as plain messages through updater_error_text.
 */
#include "corvanite/launcher/commands/update_commands.hpp"

#include <cstdint>
#include <utility>

#include "corvanite/backend/http.hpp"
#include "corvanite/launcher/self_update_facility.hpp"

namespace corvanite::launcher {
namespace {

// The check and the installer download each have this long.
constexpr std::chrono::milliseconds update_time_limit{20'000};
// The {{target}}, {{arch}} and {{current_version}} placeholders stay in the text here; nothing in
// this file fills them, and the whole text is appended to the base URL as the endpoint.
constexpr std::string_view update_path = "/api/v1/launcher/update/{{target}}/{{arch}}/{{current_version}}";

Result<UpdateRun> update_run(const AppHandle& app, std::vector<std::string> endpoints,
                             std::chrono::milliseconds time_limit) {
    // Fails when the shell has no self-update facility, as AppHandle::updater_settings reports.
    CV_TRY_ASSIGN(context::UpdaterSettings settings, app.updater_settings());
    return UpdateRun{std::move(settings), app.version(), std::move(endpoints), time_limit};
}

Error rejection(const Error& facility_error) { return Error::message(updater_error_text(facility_error)); }

std::optional<PendingUpdate> take_pending(AppState& state) {
    std::lock_guard lock(state.pending_update_mutex);
    // Moves the offer out and leaves none behind while holding the lock, so two installs running
    // at once cannot both take the same offer.
    return std::exchange(state.pending_update, std::nullopt);
}

// Downloads with one progress event per received chunk, checks the signature and hands over.
Result<void> download_and_install(const AppHandle& app, const AppState& state, const UpdateRun& run,
                                  const PendingUpdate& update) {
    std::uint64_t downloaded = 0;
    // downloaded is the running sum of chunk lengths, and each event sends [bytes so far, total],
    // with 0 when the total is unknown. For example, chunks of 100 and 50 bytes with a total of
    // 300 emit [100,300] and then [150,300].
    const auto on_chunk = [&](std::uint64_t length, std::optional<std::uint64_t> total) {
        downloaded += length;
        app.emit("launcher-update-progress", json::Array{downloaded, total.value_or(0)});
    };
    return state.self_update->install(run, update, on_chunk, app);
}

}  // namespace

std::string updater_error_text(const Error& error) { return error.text(); }

json::Value write_update_info(const PendingUpdate& update) {
    return json::to_value(UpdateOffer{update.version, update.notes});
}

CommandResult check_launcher_update(const AppHandle& app, AppState& state) {
    // Plain concatenation of the trimmed base URL and a path that starts with a slash.
    const std::string endpoint = state.client->base_url() + std::string(update_path);
    CV_TRY_ASSIGN(const std::string url, backend::parse_url_text(endpoint));
    auto run = update_run(app, {url}, update_time_limit);
    if (!run) return rejection(run.error());
    auto found = state.self_update->check(*run);
    if (!found) return rejection(found.error());

    // An empty optional means no update, and storing it clears any offer left from an earlier
    // check.
    std::optional<PendingUpdate> pending = std::move(*found);
    json::Value reply = pending ? write_update_info(*pending) : json::Value(nullptr);
    {
        std::lock_guard lock(state.pending_update_mutex);
        state.pending_update = std::move(pending);
    }
    return reply;
}

CommandResult install_launcher_update(const AppHandle& app, AppState& state) {
    std::optional<PendingUpdate> pending = take_pending(state);
    if (!pending) return Error::message("No launcher update is pending.");
    // The install run gets no endpoints and uses the time limit stored with the offer instead of
    // update_time_limit.
    auto run = update_run(app, {}, pending->timeout);
    if (!run) return rejection(run.error());
    if (auto installed = download_and_install(app, state, *run, *pending); !installed) {
        return rejection(installed.error());
    }
    // The installer runs and the launcher is ending; only if it did not, start it again.
    app.restart();
    // Reached only when restart returns, so the page gets an error instead of a success.
    return Error::message("the launcher did not end for its update");
}

}  // namespace corvanite::launcher
