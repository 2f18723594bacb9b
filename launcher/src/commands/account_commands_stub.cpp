// Placeholder until the account commands are built.
#include "corvanite/launcher/commands/account_commands.hpp"

namespace corvanite::launcher {
namespace {
// Every account command here returns this same error whatever its arguments, so each call is
// answered with a rejection.
CommandResult not_built() { return Error::message("not available yet"); }
}  // namespace
// The arguments are unnamed because none is used.
CommandResult refresh(const shell::AppHandle&, AppState&) { return not_built(); }
CommandResult auth_state(AppState&) { return not_built(); }
CommandResult sign_in(AppState&, const std::string&, const std::string&) { return not_built(); }
CommandResult sign_up(AppState&, const std::string&, const std::string&, const std::string&) { return not_built(); }
CommandResult sign_out(AppState&) { return not_built(); }
}  // namespace corvanite::launcher
