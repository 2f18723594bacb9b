#pragma once
// The launcher's shared state wired to a fixture backend for command tests: a real client, a
// run time, settings pointing at a test install folder, a credential store in memory and a
// fake shell host that records events and window operations.

#include <filesystem>
#include <memory>
#include <string>

#include "corvanite/backend/client.hpp"
#include "corvanite/launcher/app_state.hpp"
#include "corvanite/launcher/memory_credential_store.hpp"
#include "fakes/fake_shell.hpp"
#include "fixture/fixture_backend.hpp"

namespace corvanite::testing {

inline constexpr const char* test_launcher_version = "0.2.4";

struct LauncherHarness {
    std::shared_ptr<FakeShellHost> host;
    shell::AppHandle app;
    shell::WindowHandle window;
    std::shared_ptr<launcher::MemoryCredentialStore> credentials;
    std::shared_ptr<launcher::AppState> state;
};

inline shell::AppContext harness_context() {
    shell::AppContext context;
    context.identity.product_name = "Corvanite";
    context.identity.version = test_launcher_version;
    context.identity.identifier = "com.corvanite.launcher";
    return context;
}

inline LauncherHarness make_harness(const std::string& backend_url, const std::filesystem::path& install_dir,
                                    backend::ClientLimits limits = {}) {
    auto host = std::make_shared<FakeShellHost>(harness_context());
    auto registry = std::make_shared<shell::StateRegistry>();
    auto credentials = std::make_shared<launcher::MemoryCredentialStore>();
    auto state = std::make_shared<launcher::AppState>();
    state->config.app_name = "Corvanite";
    state->config.backend_url = backend_url;
    auto client = backend::new_backend_client(backend_url, fixture::dev_manifest_public_key(), limits);
    state->client = client ? std::move(client).value() : nullptr;
    state->settings.install_dir = install_dir.string();
    state->runtime = std::make_shared<Runtime>();
    state->credentials = credentials;
    return LauncherHarness{host, shell::AppHandle(host, registry), shell::WindowHandle(host, "main"), credentials,
                           state};
}

}  // namespace corvanite::testing
