/*
 * Builds the page's refresh reply. The status, news, history and published-manifest fetches run
 * together. Each result fills its part of the reply or leaves it empty; the installed build is
 * then read from disk. An unauthorized manifest fetch clears the session and marks the reply
 * signed out. The action is chosen from the published and installed builds. When an install or
 * update is needed and no patch runs, the download size is planned. While signed in and reachable,
 * the installed build is reported as seen.
 */
#include "corvanite/launcher/commands/refresh.hpp"

#include <memory>
#include <utility>

#include "corvanite/backend/api.hpp"
#include "corvanite/launcher/session.hpp"
#include "corvanite/patch/install_state.hpp"
#include "corvanite/patch/plan.hpp"
#include "game_id.hpp"
#include "refresh_state.hpp"

namespace corvanite::launcher {

namespace {

// The four fetches, each run to its end.
struct Fetched {
    // Each fetch keeps its own result, so one failure does not hide the others.
    Result<backend::Status> status;
    Result<std::vector<backend::NewsItem>> news;
    Result<std::vector<ManifestSummary>> history;
    Result<std::optional<Manifest>> manifest;
};

Fetched fetch_all(Runtime& runtime, const std::shared_ptr<backend::BackendClient>& client) {
    auto status = runtime.spawn([client] { return backend::fetch_status(*client); });
    auto news = runtime.spawn([client] { return backend::fetch_news(*client); });
    auto history = runtime.spawn([client] { return backend::fetch_history(*client, game_id); });
    auto manifest = runtime.spawn([client] { return backend::fetch_manifest(*client, game_id); });
    // All four are spawned before any join, so they overlap; the joins wait for every one to end.
    return Fetched{status.join(), news.join(), history.join(), manifest.join()};
}

// Compressed bytes still to fetch for `build`, by a plan of its own that nobody cancels and
// nobody watches; none when planning fails.
std::optional<std::uint64_t> plan_download_bytes(Runtime& runtime, std::filesystem::path install_dir, Manifest build) {
    // The plan runs with verify off, a flag nothing sets and a progress function that drops every
    // report. It sends no events, and cancel_patch, which sets the state's own flag, cannot stop
    // it.
    auto planned = runtime.run_blocking([&runtime, install_dir = std::move(install_dir), build = std::move(build)] {
        const CancelFlag never_set{false};
        return plan_patch(runtime, install_dir, build, false, never_set, [](const Progress&) {});
    });
    // A failed plan leaves the size empty instead of failing the refresh.
    if (!planned) return std::nullopt;
    return planned->download_bytes;
}

void report_seen_build(const AppHandle& app, const backend::BackendClient& client,
                       const std::optional<Manifest>& installed) {
    // Nothing installed is reported as an empty build id.
    const backend::SeenRequest seen{app.version(), installed ? installed->build_id : std::string()};
    (void)backend::report_seen(client, seen);
}

}  // namespace

CommandResult refresh(const AppHandle& app, AppState& state) {
    Fetched fetched = fetch_all(*state.runtime, state.client);
    const Settings settings = settings_snapshot(state);
    const std::filesystem::path install_dir(settings.install_dir);

    const std::optional<Manifest> installed = read_installed(install_dir);
    RefreshState reply;
    reply.installed = installed_build(installed);
    // Reachability rests on the status fetch alone.
    reply.reachable = fetched.status.ok();
    if (reply.reachable) reply.status = std::move(fetched.status).value();
    if (fetched.news) reply.news = std::move(fetched.news).value();
    if (fetched.history) reply.history = std::move(fetched.history).value();

    std::optional<Manifest> build;
    if (fetched.manifest) {
        build = std::move(fetched.manifest).value();
    } else if (fetched.manifest.error().is_unauthorized()) {
        clear_session(state);
        reply.signed_out = true;
    } else if (reply.reachable) {
        reply.error = fetched.manifest.error().chain_text();
    }
    // The seen report's outcome is ignored.
    if (!reply.signed_out && reply.reachable && state.client->has_token()) {
        report_seen_build(app, *state.client, installed);
    }

    reply.action = choose_action(build, installed);
    if (build) reply.build = summarize_manifest(*build);
    const bool needs_patch = reply.action == RefreshAction::install || reply.action == RefreshAction::update;
    // Install and update are chosen only when a build was fetched, so `build` holds one here.
    // While a patch runs, no size is planned.
    if (needs_patch && !state.busy->load()) {
        reply.download_bytes = plan_download_bytes(*state.runtime, install_dir, std::move(*build));
    }
    return write_refresh_state(reply);
}

}  // namespace corvanite::launcher
