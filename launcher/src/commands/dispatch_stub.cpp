// Placeholder until the dispatcher is built: no command is known, so the page shows its
// start state.
#include "corvanite/launcher/commands/dispatch.hpp"

namespace corvanite::launcher {
bool dispatch_command(std::string, json::Value, shell::WindowHandle, shell::AppHandle, shell::Responder) {
    return false;
}
}  // namespace corvanite::launcher
