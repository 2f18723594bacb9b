/*
 * Assembles the application context from the fixed parts in order: identity first, since the
 * package info and its parsed version come from it, then windows, policy and command groups, and
 * last the grant, whose commands are resolved from the groups already stored.
 */
#include "corvanite/config/shell_config.hpp"

#include "context_parts.hpp"
#include "corvanite/context/grant.hpp"

namespace corvanite::config {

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
    // resolve_sets reads ctx.command_groups, so this must stay after that assignment.
    CV_TRY_ASSIGN(grant.commands, context::resolve_sets(ctx.command_groups, grant.sets));
    ctx.grants = {std::move(grant)};
    ctx.facilities.updater = updater_settings();
    ctx.frontend_dir = frontend_dir;
    ctx.icons = bundle_icons();
    // AssetTable holds only spans, so these copy views of the static data, not its bytes.
    ctx.assets = page;
    ctx.icon_files = icons;
    return ctx;
}

}  // namespace corvanite::config
