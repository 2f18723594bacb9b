#pragma once
// A launcher as the commands see it, for command tests: a real AppState (its own run time,
// an in-memory credential store, a real backend client, the platform's desktop and the
// self-update facility) registered with a FakeShellHost.
// Calls go through dispatch_command, as the shell delivers them.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "corvanite/backend/client.hpp"
#include "corvanite/config/shell_config.hpp"
#include "corvanite/json/writer.hpp"
#include "corvanite/launcher/app_state.hpp"
#include "corvanite/launcher/commands/dispatch.hpp"
#include "corvanite/launcher/memory_credential_store.hpp"
#include "corvanite/platform/xdg_desktop.hpp"
#include "corvanite/self_update/facility.hpp"
#include "fake_shell.hpp"
#include "corvanite/fixture/fixture_backend.hpp"
#include "corvanite/fixture/test_keys.hpp"

namespace corvanite::fakes {

inline context::AppContext launcher_context() {
    context::AppContext context;
    context.identity = config::app_identity();
    return context;
}

// Chooses the harness whose install folder is given instead of its settings file.
struct InstallAt {};

class LauncherHarness {
public:
    LauncherHarness(const std::string& backend_url, const std::string& manifest_pubkey,
                    std::filesystem::path settings_path,
                    backend::ClientLimits limits = {backend::Millis{2000}, backend::Millis{5000}})
        : host(std::make_shared<FakeShellHost>(launcher_context())),
          app(host, std::make_shared<launcher::StateRegistry>()),
          window(host, "main") {
        auto client = backend::new_backend_client(backend_url, manifest_pubkey, limits);
        EXPECT_TRUE(client.ok()) << client.error().chain_text();
        state = std::make_shared<launcher::AppState>();
        state->config = launcher::LauncherConfig{"Corvanite", backend_url, {}, manifest_pubkey};
        state->settings_path = std::move(settings_path);
        state->client = client.ok() ? std::move(client).value() : nullptr;
        state->runtime = runtime;
        state->credentials = credentials;
        state->desktop = desktop;
        state->self_update = std::make_shared<self_update::Facility>(desktop);
        app.manage(state);
    }

    // A harness on the development key whose settings name `install_dir`.
    LauncherHarness(InstallAt, const std::string& backend_url, const std::filesystem::path& install_dir,
                    backend::ClientLimits limits = {})
        : LauncherHarness(backend_url, fixture::dev_manifest_public_key(), "/nonexistent/settings.json", limits) {
        state->settings.install_dir = install_dir.string();
    }

    // Tasks hold the application handle, and through it this state, which owns the run time:
    // let them all end first, so that the run time is never ended on one of its own threads.
    ~LauncherHarness() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (runtime->idle_thread_count() != runtime->thread_count() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(runtime->idle_thread_count(), runtime->thread_count()) << "tasks still running at the end";
        state->runtime.reset();
    }
    LauncherHarness(const LauncherHarness&) = delete;
    LauncherHarness& operator=(const LauncherHarness&) = delete;

    // Dispatches like the shell; `handled` is what the dispatcher said.
    AnswerBox call(const std::string& command, json::Value args = json::Object{}, bool* handled = nullptr) {
        AnswerBox box;
        const bool known = launcher::dispatch_command(command, std::move(args), window, app, box.responder());
        if (handled != nullptr) *handled = known;
        return box;
    }

    // The answer of a call, waited for; fails the test when none comes.
    launcher::Responder::Answer answer(const std::string& command, json::Value args = json::Object{}) {
        auto box = call(command, std::move(args));
        auto got = box.wait();
        EXPECT_TRUE(got.has_value()) << command << " was not answered";
        return got.value_or(launcher::Responder::Answer{false, "\"no answer\""});
    }

    // Declared first, so destroyed last: every task ends before the state it borrows.
    std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>();
    std::shared_ptr<launcher::MemoryCredentialStore> credentials = std::make_shared<launcher::MemoryCredentialStore>();
    std::shared_ptr<const launcher::Desktop> desktop = std::make_shared<platform::XdgDesktop>();
    std::shared_ptr<FakeShellHost> host;
    launcher::AppHandle app;
    launcher::WindowHandle window;
    std::shared_ptr<launcher::AppState> state;
};

// A JSON text the test wrote, parsed; fails the test when it does not parse.
inline json::Value parse(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? std::move(v).value() : json::Value();
}

// The JSON text of a rejection's message, as the page receives it.
inline std::string rejection(std::string_view message) {
    std::string out;
    json::append_string(out, message);
    return out;
}

}  // namespace corvanite::fakes
