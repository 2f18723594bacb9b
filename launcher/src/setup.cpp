#include "corvanite/launcher/setup.hpp"

#include <thread>

#include "corvanite/backend/client.hpp"
#include "corvanite/io/posix_file.hpp"
#include "corvanite/launcher/app_state.hpp"
#include "corvanite/launcher/backend_pick.hpp"
#include "corvanite/launcher/session.hpp"
#include "corvanite/launcher/settings.hpp"
#include "corvanite/patch/staging_removal.hpp"
#include "corvanite/process/failure_exit.hpp"
#include "corvanite/text/utf8.hpp"

namespace corvanite::launcher {
namespace {

// settings.json is a few hundred bytes; anything far beyond that is no settings file.
constexpr std::size_t settings_read_limit = 1 << 20;

Settings load_settings(const std::filesystem::path& path) {
    // Missing, unreadable, not a regular file or too large: no settings file.
    auto text = posix_file::read_small_file(path, settings_read_limit);
    if (!text || !utf8::is_valid(*text)) return {};
    auto settings = read_settings(*text);
    return settings ? std::move(*settings) : Settings{};
}

// The backend of a normal start: CORVANITE_BACKEND verbatim when it is set and valid UTF-8
// (even empty), else the choice among the configured candidates.
std::string choose_start_backend(const SetupInputs& inputs) {
    if (inputs.backend_env && utf8::is_valid(*inputs.backend_env)) return *inputs.backend_env;
    return pick_backend(*inputs.runtime, *inputs.credentials, candidate_list(inputs.config));
}

// A finished staging folder that a closed or killed launcher left behind goes in the background:
// neither the window nor the page waits for it. The run time joins its running jobs before it
// ends, so it outlives the one it is lent to.
void remove_finished_staging_later(AppState& state) {
    Runtime& runtime = *state.runtime;
    runtime.spawn([&runtime, folder = std::filesystem::path(settings_snapshot(state).install_dir)] {
        remove_finished_staging(runtime, folder);
    });
}

// The body of the delayed-show thread: three seconds, then show `main` if it exists.
void show_main_window_later(AppHandle app) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    if (auto window = app.window("main")) window->show();
}

}  // namespace

Result<void> setup_app(AppHandle app, SetupInputs inputs) {
    const std::string backend_url = choose_start_backend(inputs);
    CV_TRY_ASSIGN(auto client, backend::new_backend_client(backend_url, inputs.config.manifest_pubkey));
    CV_TRY_ASSIGN(auto data_dir, inputs.desktop->app_data_folder(app.identifier()));
    auto settings_path = data_dir / "settings.json";
    Settings settings = load_settings(settings_path);
    if (settings.install_dir.empty()) {
        CV_TRY_ASSIGN(auto local, inputs.desktop->local_data_folder());
        const std::string folder = (local / (inputs.config.app_name + " Game")).string();
        settings.install_dir = utf8::decode_lossy(as_bytes(folder));
    }

    auto state = std::make_shared<AppState>();
    state->config = inputs.config;
    state->settings_path = std::move(settings_path);
    state->client = std::move(client);
    state->settings = std::move(settings);
    state->runtime = std::move(inputs.runtime);
    state->credentials = std::move(inputs.credentials);
    state->desktop = std::move(inputs.desktop);
    state->self_update = std::move(inputs.self_update);
    app.manage(state);
    restore_session(*state);
    remove_finished_staging_later(*state);

    try {
        std::thread(show_main_window_later, app).detach();
    } catch (const std::system_error& e) {
        exit_with_failure(std::string("failed to spawn thread: ") + e.what());
    }
    return {};
}

}  // namespace corvanite::launcher
