/*
 * Builds the shell's command groups and the main window's grant. Each group except the top-level
 * core gets a default set of its listed commands, named through commands and with_defaults, plus
 * any extra allow sets; core's default set holds no commands and only includes the other core
 * groups' defaults. The grant names sets, not commands; generate_context resolves them against
 * these groups.
 */
#include "grant_table.hpp"

#include <initializer_list>
#include <string_view>

namespace corvanite::config {
namespace {

// Full command names of one group's short name: "plugin:<short>|<name>".
std::vector<std::string> commands(std::string_view group, std::initializer_list<std::string_view> names) {
    std::vector<std::string> out;
    // Example: group "window" and name "start_dragging" give "plugin:window|start_dragging"; an
    // empty list gives an empty vector.
    for (std::string_view n : names) out.push_back("plugin:" + std::string(group) + "|" + std::string(n));
    return out;
}

// The group `name` ("core:app", "dialog") whose default set holds these commands of the group's
// short name ("app", "dialog"), followed by its other sets.
context::CommandGroup with_defaults(std::string name, std::initializer_list<std::string_view> names,
                                    std::vector<context::PermissionSet> more = {}) {
    constexpr std::string_view core_prefix = "core:";
    // short_name views name's buffer: "core:app" yields "app", while "dialog" stays "dialog".
    const std::string_view short_name =
        std::string_view(name).starts_with(core_prefix) ? std::string_view(name).substr(core_prefix.size()) : name;
    // The default set comes first, then the extra sets in the order given.
    std::vector<context::PermissionSet> sets{{"default", commands(short_name, names), {}}};
    for (auto& set : more) sets.push_back(std::move(set));
    // name is moved only here, after its last use through short_name; moving it earlier would
    // leave short_name dangling.
    return context::CommandGroup{std::move(name), std::move(sets)};
}

}  // namespace

std::vector<context::CommandGroup> command_groups() {
    std::vector<context::CommandGroup> groups;
    // Sets are referenced by full name, the group's name and the set's name joined by a colon;
    // core:default gathers the nine core groups' defaults and nothing from dialog or updater.
    groups.push_back({"core",
                      {{"default",
                        {},
                        {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                         "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                         "core:tray:default"}}}});
    // allow-exit and allow-hide-show are not included by core:default, so the main grant's sets do
    // not name them.
    groups.push_back(
        with_defaults("core:app",
                      {"read_name", "read_version", "read_identifier", "read_bundle_kind", "read_shell_version",
                       "add_app_listener", "remove_app_listener", "supports_many_windows"},
                      {{"allow-exit", commands("app", {"exit_app"}), {}},
                       {"allow-hide-show", commands("app", {"hide_app", "show_app"}), {}}}));
    groups.push_back(with_defaults("core:event", {"subscribe", "unsubscribe", "emit_to_all", "emit_to_target"}));
    groups.push_back(with_defaults("core:image", {"image_from_bytes", "image_from_file", "image_from_pixels",
                                                  "image_pixels", "image_dimensions"}));
    groups.push_back(with_defaults(
        "core:menu",
        {"create_menu",       "create_menu_item",  "create_check_item", "create_icon_item",  "create_submenu",
         "create_separator",  "append_items",      "prepend_items",     "insert_items",      "remove_item",
         "remove_item_at",    "list_items",        "find_item",         "popup_menu",        "set_app_menu",
         "set_window_menu",   "read_item_text",    "write_item_text",   "read_item_enabled", "write_item_enabled",
         "read_item_checked", "write_item_checked"}));
    groups.push_back(
        with_defaults("core:path", {"resolve_known_folder", "resolve_relative", "join_paths", "normalize_path",
                                    "parent_folder", "file_name", "file_extension", "is_absolute_path"}));
    groups.push_back(with_defaults("core:resources", {"close_handle"}));
    groups.push_back(
        with_defaults("core:tray", {"create_tray", "remove_tray", "find_tray", "set_tray_icon", "set_tray_menu",
                                    "set_tray_tooltip", "set_tray_title", "set_tray_visible", "set_tray_icon_folder",
                                    "set_tray_icon_as_template", "set_tray_left_click_menu", "read_tray_rect"}));
    // create_webview sits in its own set, outside core:webview:default.
    groups.push_back(with_defaults("core:webview",
                                   {"list_webviews", "webview_position", "webview_size", "toggle_devtools"},
                                   {{"allow-create-webview", commands("webview", {"create_webview"}), {}}}));
    // Showing, hiding, minimizing, closing, focusing and dragging each get a set of one command;
    // of these the main grant names only allow-start-dragging.
    groups.push_back(with_defaults(
        "core:window",
        {"list_windows",     "list_monitors",     "current_monitor", "primary_monitor", "monitor_at_point",
         "scale_factor",     "inner_position",    "outer_position",  "inner_size",      "outer_size",
         "cursor_position",  "read_title",        "read_theme",      "is_fullscreen",   "is_minimized",
         "is_maximized",     "is_focused",        "is_decorated",    "is_resizable",    "is_maximizable",
         "is_minimizable",   "is_closable",       "is_visible",      "is_enabled",      "is_always_on_top",
         "native_window_id", "native_display_id", "toggle_maximize"},
        {{"allow-start-dragging", commands("window", {"start_dragging"}), {}},
         {"allow-show", commands("window", {"show"}), {}},
         {"allow-hide", commands("window", {"hide"}), {}},
         {"allow-minimize", commands("window", {"minimize"}), {}},
         {"allow-unminimize", commands("window", {"unminimize"}), {}},
         {"allow-close", commands("window", {"close"}), {}},
         {"allow-set-focus", commands("window", {"set_focus"}), {}}}));
    // The dialog and updater groups are defined here but neither included by core:default nor
    // named by main_window_grant.
    groups.push_back(with_defaults("dialog", {"open_dialog", "save_dialog", "message_box"}));
    groups.push_back(with_defaults("updater", {"check_update", "download_update", "install_update"}));
    return groups;
}

context::Grant main_window_grant() {
    context::Grant g;
    // Matches the label set by main_window_config, so the grant applies to the one window.
    g.windows = {"main"};
    g.local_pages_only = true;
    // Full set names; the second is the allow-start-dragging set of core:window built above.
    g.sets = {"core:default", "core:window:allow-start-dragging"};
    return g;
}

}  // namespace corvanite::config
