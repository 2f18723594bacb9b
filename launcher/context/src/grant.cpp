/*
 * Resolves permission sets, named "<group>:<set>", into one flat command list and decides whether
 * a grant admits a call. resolve_sets walks each set and its includes depth-first, so commands
 * come out once each, in first-reached order.
 */
#include "corvanite/context/grant.hpp"

#include <algorithm>
#include <functional>

namespace corvanite::context {
namespace {

// The full name of a set: "<group>:<set>" ("core:window:default").
std::string full_set_name(const CommandGroup& group, const PermissionSet& set) { return group.name + ":" + set.name; }

// Linear scan over every group's sets; when two sets share a full name, the first one found wins.
const PermissionSet* find_set(const std::vector<CommandGroup>& groups, std::string_view full_name) {
    for (const CommandGroup& g : groups) {
        for (const PermissionSet& s : g.sets) {
            if (full_set_name(g, s) == full_name) return &s;
        }
    }
    return nullptr;
}

template <class T>
bool contains(const std::vector<T>& items, std::string_view value) {
    return std::find(items.begin(), items.end(), value) != items.end();
}

}  // namespace

bool is_shell_command(std::string_view command) { return command.starts_with("plugin:"); }

Result<std::vector<std::string>> resolve_sets(const std::vector<CommandGroup>& groups,
                                              const std::vector<std::string>& set_names) {
    std::vector<std::string> commands;
    std::vector<std::string> visited;
    std::function<Result<void>(const std::string&)> visit = [&](const std::string& name) -> Result<void> {
        // Marking the name before recursing stops include cycles: when A includes B and B includes
        // A, each is expanded once.
        if (contains(visited, name)) return {};
        visited.push_back(name);
        const PermissionSet* set = find_set(groups, name);
        if (set == nullptr) return Error::message("unknown permission set `" + name + "`");
        for (const std::string& c : set->commands) {
            if (!contains(commands, c)) commands.push_back(c);
        }
        for (const std::string& inner : set->includes) CV_TRY(visit(inner));
        return {};
    };
    for (const std::string& name : set_names) CV_TRY(visit(name));
    return commands;
}

bool grant_admits(const std::vector<Grant>& grants, std::string_view command, std::string_view window_label,
                  bool own_page) {
    return std::any_of(grants.begin(), grants.end(), [&](const Grant& g) {
        // A grant with local_pages_only admits only the embedded page; a grant without it admits
        // any caller of the named window.
        return contains(g.windows, window_label) && (own_page || !g.local_pages_only) && contains(g.commands, command);
    });
}

}  // namespace corvanite::context
