#pragma once
// The application context the shell runs from: identity, the one window, the page's content
// security policy, the grant of the shell's own commands, facility settings, icons and the
// embedded page. Built once before the shell runs and read-only afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvanite/context/asset_table.hpp"
#include "corvanite/context/semantic_version.hpp"

namespace corvanite::context {

struct AppIdentity {
    std::string product_name;  // "Corvanite"
    std::string version;       // "0.2.4"
    std::string identifier;    // reverse-domain application id
    std::string package_name;
};

struct PackageInfo {
    std::string name;  // the product name
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};

// Settings of one window. Defaults are the shell's; the configuration overrides some.
struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";  // relative: a file of the embedded page
    std::string title = "corvanite shell";
    int width = 800;
    int height = 600;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool visible = true;
    bool decorations = true;
    bool focus = true;
    bool skip_taskbar = false;
    bool always_on_top = false;
    std::optional<Rgba> background_color;
};

// A named set of the shell's commands within one group (e.g. `default` of `core:window`).
struct PermissionSet {
    std::string name;                   // "default", "allow-start-dragging"
    std::vector<std::string> commands;  // full command names, "plugin:window|start_dragging"
    std::vector<std::string> includes;  // other sets by full name ("core:window:default")
};

// One group of the shell's commands (`core:window`, `dialog`, …) and its sets.
struct CommandGroup {
    std::string name;
    std::vector<PermissionSet> sets;
};

// Which of the shell's commands a window's own page may call.
struct Grant {
    std::vector<std::string> windows;   // window labels the grant applies to
    bool local_pages_only = true;       // only the embedded page, never remote content
    std::vector<std::string> sets;      // full set names, e.g. "core:default"
    std::vector<std::string> commands;  // the resolved command list
};

struct UpdaterSettings {
    bool dangerous_insecure_transport_protocol = false;
    bool dangerous_accept_invalid_certs = false;
    bool dangerous_accept_invalid_hostnames = false;
    bool require_signed_version = false;
    bool allow_downgrades = false;
    std::vector<std::string> endpoints;
    std::string pubkey;  // Base64 of the minisign public-key file
    std::string windows_install_mode;
};

struct FacilitySettings {
    UpdaterSettings updater;
};

struct AppContext {
    AppIdentity identity;
    PackageInfo package;
    std::vector<WindowConfig> windows;
    std::string content_security_policy;
    std::vector<CommandGroup> command_groups;
    std::vector<Grant> grants;
    FacilitySettings facilities;
    std::string frontend_dir;        // relative to the configuration folder
    std::vector<std::string> icons;  // bundle icons, relative to the configuration folder
    AssetTable assets;               // the page
    AssetTable icon_files;           // the icon files, keyed "/32x32.png" …
};

}  // namespace corvanite::context
