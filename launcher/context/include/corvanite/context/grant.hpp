#pragma once
// Admission of the shell's own commands ("plugin:<group>|<command>") by the grants of the
// application context. The program's own commands (plain names) are not governed by grants.

#include <string>
#include <string_view>
#include <vector>

#include "corvanite/context/app_context.hpp"
#include "corvanite/result.hpp"

namespace corvanite::context {

// True for a name of the shell's own command form, "plugin:" followed by the rest.
bool is_shell_command(std::string_view command);

// Every command reached from `set_names` through the sets' commands and includes, each once,
// in first-reached order. An unknown set name is an error.
Result<std::vector<std::string>> resolve_sets(const std::vector<CommandGroup>& groups,
                                              const std::vector<std::string>& set_names);

// True when some grant names `window_label`, admits the calling content (`own_page` is true
// for the embedded page) and holds `command`.
bool grant_admits(const std::vector<Grant>& grants, std::string_view command, std::string_view window_label,
                  bool own_page);

}  // namespace corvanite::context
