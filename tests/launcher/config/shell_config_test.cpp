// The launcher's shell configuration: the values other modules and the page rely on.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "corvanite/config/shell_config.hpp"
#include "corvanite/context/grant.hpp"
#include "corvanite/test_support/test_files.hpp"

using namespace corvanite;

namespace {

context::AppContext generated_context() {
    auto ctx = config::generate_context({}, {});
    // The helper returns a value, so it can only use EXPECT_TRUE, which records the failure but
    // lets the test go on; it is not ASSERT_TRUE, which would leave the function.
    EXPECT_TRUE(ctx.ok());
    return std::move(ctx).value();
}

// Each character adds 6 bits to the buffer, and a byte goes out once 8 or more bits are waiting.
// Four characters give 24 bits, which is three bytes. Two characters give 12 bits, which is one
// byte, and the 4 bits left over are dropped. Decoding stops at the first '=', so padding adds
// nothing.
std::string base64_decode(const std::string& in) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : in) {
        if (c == '=') break;
        buffer = (buffer << 6) | static_cast<unsigned>(alphabet.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace

TEST(ShellConfig, IdentityAndPackageInformation) {
    const auto ctx = generated_context();
    EXPECT_EQ(ctx.identity.product_name, "Corvanite");
    EXPECT_EQ(ctx.identity.version, "0.2.4");
    EXPECT_EQ(ctx.identity.identifier, "com.corvanite.launcher");
    // "com.corvanite.launcher" is 3 + 1 + 9 + 1 + 8 = 22 characters.
    EXPECT_EQ(ctx.identity.identifier.size(), 22u);
    EXPECT_EQ(ctx.identity.package_name, "corvanite-launcher");
    EXPECT_EQ(ctx.package.name, "Corvanite");
    // The version is 0.2.4 with both trailing text fields empty, so text() renders it without any
    // suffix.
    EXPECT_EQ(ctx.package.version, (context::SemanticVersion{0, 2, 4, "", ""}));
    EXPECT_EQ(ctx.package.version.text(), "0.2.4");
    EXPECT_EQ(ctx.package.authors, "");
    EXPECT_EQ(ctx.package.description, "");
}

TEST(ShellConfig, TheOneWindow) {
    const auto ctx = generated_context();
    ASSERT_EQ(ctx.windows.size(), 1u);
    const context::WindowConfig& w = ctx.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Corvanite");
    EXPECT_EQ(w.width, 1280);
    EXPECT_EQ(w.height, 720);
    EXPECT_TRUE(w.center);
    EXPECT_FALSE(w.resizable);
    EXPECT_FALSE(w.maximizable);
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(w.decorations);
    EXPECT_EQ(w.background_color, (context::Rgba{5, 10, 34, 255}));
    // Left at the shell's defaults.
    EXPECT_TRUE(w.minimizable);
    EXPECT_TRUE(w.closable);
    EXPECT_TRUE(w.focus);
    EXPECT_FALSE(w.always_on_top);
    EXPECT_FALSE(w.skip_taskbar);
}

TEST(ShellConfig, ContentSecurityPolicyText) {
    EXPECT_EQ(generated_context().content_security_policy,
              "default-src 'self'; img-src 'self' data: http: https:; style-src 'self' 'unsafe-inline'; "
              "font-src 'self'");
}

TEST(ShellConfig, UpdaterSettings) {
    const auto u = generated_context().facilities.updater;
    // The transport flag is on while the endpoint list is empty. All the other dangerous_ and
    // policy flags are off, and passive is the Windows install mode.
    EXPECT_TRUE(u.dangerous_insecure_transport_protocol);
    EXPECT_TRUE(u.endpoints.empty());
    EXPECT_EQ(u.windows_install_mode, "passive");
    EXPECT_FALSE(u.dangerous_accept_invalid_certs);
    EXPECT_FALSE(u.dangerous_accept_invalid_hostnames);
    EXPECT_FALSE(u.require_signed_version);
    EXPECT_FALSE(u.allow_downgrades);

    // The key is the Base64 of a minisign public-key file: a comment naming the key id, then the key.
    ASSERT_EQ(u.pubkey.size(), 152u);
    const std::string text = base64_decode(u.pubkey);
    const auto nl = text.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_TRUE(text.starts_with("untrusted comment: minisign public key ")) << text;
    // The newline sits at index 55, right after the 39-character prefix and the 16 characters of
    // the key id.
    EXPECT_EQ(nl, std::string("untrusted comment: minisign public key ").size() + 16);
    EXPECT_TRUE(text.ends_with("\n"));
    // substr starts after the newline and drops the final '\n', so only the Base64 of the key line
    // is decoded a second time.
    EXPECT_EQ(base64_decode(text.substr(nl + 1, text.size() - nl - 2)).size(), 42u);  // "Ed", key id, 32-byte key
}

TEST(ShellConfig, DevelopmentBuildsCarryTheTestKey) {
    // The decoded key must equal the checked-in development key file byte for byte, including its
    // newlines.
    EXPECT_EQ(
        base64_decode(generated_context().facilities.updater.pubkey),
        test_support::read_file(std::string(CORVANITE_SOURCE_DIR) + "/tests/support/keys/launcher-update-dev.pub"));
}

TEST(ShellConfig, IconsAndFrontend) {
    const auto ctx = generated_context();
    // The list is compared as a vector, so the order of the icons counts as well as their names.
    EXPECT_EQ(ctx.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                   "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_EQ(ctx.frontend_dir, "../ui");
}

TEST(ShellGrant, TwelveGroupsAndTheResolvedCommandCounts) {
    const auto ctx = generated_context();
    std::vector<std::string> names;
    for (const auto& g : ctx.command_groups) names.push_back(g.name);
    // The group names are compared in order, and this order is alphabetical.
    EXPECT_EQ(names, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                               "core:resources", "core:tray", "core:webview", "core:window", "dialog",
                                               "updater"}));

    ASSERT_EQ(ctx.grants.size(), 1u);
    const context::Grant& grant = ctx.grants[0];
    EXPECT_EQ(grant.windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(grant.local_pages_only);
    EXPECT_EQ(grant.commands.size(), 93u);
    // Putting the commands into a set keeps the count at 93, so the grant has no duplicate
    // commands.
    EXPECT_EQ(std::set<std::string>(grant.commands.begin(), grant.commands.end()).size(), 93u);

    // The ten counts add up to 93, the size of the grant. The nine default sets without
    // allow-start-dragging add up to 92, which is what core:default resolves to below.
    const std::map<std::string, std::size_t> per_set = {
        {"core:app:default", 8},     {"core:event:default", 4},
        {"core:image:default", 5},   {"core:menu:default", 22},
        {"core:path:default", 8},    {"core:resources:default", 1},
        {"core:tray:default", 12},   {"core:webview:default", 4},
        {"core:window:default", 28}, {"core:window:allow-start-dragging", 1},
    };
    std::size_t total = 0;
    for (const auto& [set, count] : per_set) {
        // Each set is resolved by itself. The error output names the set, so a count that drifts
        // points straight at its set.
        auto resolved = context::resolve_sets(ctx.command_groups, {set});
        ASSERT_TRUE(resolved.ok()) << set;
        EXPECT_EQ(resolved->size(), count) << set;
        total += count;
    }
    EXPECT_EQ(total, 93u);
    auto core_default = context::resolve_sets(ctx.command_groups, {"core:default"});
    // The result is dereferenced without checking ok(), so a failure to resolve would not show up
    // as a clean test failure.
    EXPECT_EQ(core_default->size(), 92u);
    // Every command of a group carries that group's short name.
    for (const auto& g : ctx.command_groups) {
        // "core:window" gives "window" and "dialog" stays "dialog". The plain "core" group does
        // not start with "core:", so its commands must start with "plugin:core|".
        const std::string short_name = g.name.starts_with("core:") ? g.name.substr(5) : g.name;
        for (const auto& set : g.sets) {
            for (const auto& c : set.commands) EXPECT_TRUE(c.starts_with("plugin:" + short_name + "|")) << c;
        }
    }
}

TEST(ShellGrant, Admission) {
    const auto ctx = generated_context();
    struct Case {
        const char* command;
        const char* window;
        bool own_page;
        bool admitted;
    };
    // Each case gives a command, a window label, whether the call comes from the app's own page,
    // and the expected result. Only a command inside the grant, sent from window "main" on its own
    // page, is admitted.
    const Case cases[] = {
        {"plugin:window|start_dragging", "main", true, true},
        {"plugin:window|toggle_maximize", "main", true, true},
        {"plugin:window|is_visible", "main", true, true},
        {"plugin:event|subscribe", "main", true, true},
        {"plugin:menu|popup_menu", "main", true, true},
        // outside the grant
        {"plugin:window|minimize", "main", true, false},
        {"plugin:window|show", "main", true, false},
        {"plugin:window|close", "main", true, false},
        {"plugin:app|exit_app", "main", true, false},
        {"plugin:webview|create_webview", "main", true, false},
        {"plugin:dialog|open_dialog", "main", true, false},
        {"plugin:updater|install_update", "main", true, false},
        {"plugin:nowhere|thing", "main", true, false},
        // names match exactly
        {"plugin:window|Start_dragging", "main", true, false},
        {"plugin:window|start_dragging ", "main", true, false},
        {"plugin:window|", "main", true, false},
        // only window main, only its own page
        {"plugin:window|start_dragging", "other", true, false},
        {"plugin:window|start_dragging", "Main", true, false},
        {"plugin:window|start_dragging", "main", false, false},
    };
    for (const Case& c : cases) {
        // The message names the command and window and marks remote pages, so a failing row can be
        // found among the cases.
        EXPECT_EQ(context::grant_admits(ctx.grants, c.command, c.window, c.own_page), c.admitted)
            << c.command << " on " << c.window << (c.own_page ? "" : " (remote)");
    }
    // The "plugin:" prefix is matched case-sensitively, and a name without it, such as
    // "bootstrap", is not a shell command.
    EXPECT_TRUE(context::is_shell_command("plugin:window|start_dragging"));
    EXPECT_FALSE(context::is_shell_command("bootstrap"));
    EXPECT_FALSE(context::is_shell_command("Plugin:window|start_dragging"));
}

TEST(ShellGrant, ResolvingUnknownOrCyclicSets) {
    // Set a lists "one" and includes g:b. Set b lists "two" and "one" and includes g:a, so the two
    // sets include each other.
    std::vector<context::CommandGroup> groups = {
        {"g", {{"a", {"plugin:g|one"}, {"g:b"}}, {"b", {"plugin:g|two", "plugin:g|one"}, {"g:a"}}}},
    };
    auto r = context::resolve_sets(groups, {"g:a"});
    ASSERT_TRUE(r.ok());
    // Resolution ends even though the sets form a cycle. It keeps each command once, in the order
    // first met: "one" comes from a, "two" from b, and b's repeat of "one" is dropped.
    EXPECT_EQ(*r, (std::vector<std::string>{"plugin:g|one", "plugin:g|two"}));
    EXPECT_EQ(context::resolve_sets(groups, {"g:missing"}).error().text(), "unknown permission set `g:missing`");
}
