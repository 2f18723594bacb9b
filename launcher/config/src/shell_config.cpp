/*
 * Provides the launcher's fixed identity and updater settings and assembles the application
 * context from them and the other build-time parts: window, content security policy, command
 * groups, grant and icons. generate_context runs its steps in order, since the package info reuses
 * the identity and the grant's commands are resolved from the groups already stored in the
 * context.
 */
#include "corvanite/config/shell_config.hpp"

#include "corvanite/context/grant.hpp"
#include "csp.hpp"
#include "grant_table.hpp"
#include "icons.hpp"
#include "updater_pubkey.hpp"
#include "window.hpp"

namespace corvanite::config {
namespace {

// The page's folder relative to the configuration folder.
constexpr const char* frontend_dir = "../ui";

}  // namespace

context::AppIdentity app_identity() {
    return context::AppIdentity{
        .product_name = "Corvanite",
        .version = "0.2.4",
        .identifier = "com.corvanite.launcher",
        .package_name = "corvanite-launcher",
    };
}

context::UpdaterSettings updater_settings() {
    // Fields not set below keep their defaults of false: invalid certificates and hostnames are
    // not accepted, signed versions are not required and downgrades are not allowed.
    context::UpdaterSettings u;
    // The backend may be reached over plain HTTP, and so may its update endpoint.
    u.dangerous_insecure_transport_protocol = true;
    u.endpoints = {};  // given at run time by the update check
    u.pubkey = updater_pubkey;
    u.windows_install_mode = "passive";
    return u;
}

Result<context::AppContext> generate_context(context::AssetTable page, context::AssetTable icons) {
    context::AppContext ctx;
    ctx.identity = app_identity();
    auto version = context::parse_semantic_version(ctx.identity.version);
    if (!version) return version.error().context("the application version is not a semantic version");
    ctx.package = context::PackageInfo{
        .name = ctx.identity.product_name,
        .version = std::move(*version),
        .authors = "",
        .description = "",
        .package_name = ctx.identity.package_name,
    };
    ctx.windows = {main_window_config()};
    ctx.content_security_policy = content_security_policy();
    ctx.command_groups = command_groups();
    context::Grant grant = main_window_grant();
    // Needs ctx.command_groups already assigned, as resolve_sets reads it.
    CV_TRY_ASSIGN(grant.commands, context::resolve_sets(ctx.command_groups, grant.sets));
    ctx.grants = {std::move(grant)};
    ctx.facilities.updater = updater_settings();
    ctx.frontend_dir = frontend_dir;
    ctx.icons = bundle_icons();
    // Copies spans of the static tables, not their bytes.
    ctx.assets = page;
    ctx.icon_files = icons;
    return ctx;
}

}  // namespace corvanite::config
