#pragma once
// The launcher's own updates, and the second start's hand-over.

#include <optional>
#include <string>

#include "corvanite/json/record.hpp"
#include "corvanite/launcher/app_state.hpp"
#include "corvanite/launcher/commands/command_result.hpp"
#include "corvanite/launcher/shell_host.hpp"

namespace corvanite::launcher {

// Tasks. install_launcher_update returns only with an error: on success the launcher ends.
CommandResult check_launcher_update(const AppHandle& app, AppState& state);
CommandResult install_launcher_update(const AppHandle& app, AppState& state);

// The rejection text of a failure of the self-update facility: its own message.
std::string updater_error_text(const Error& error);

// The reply of check_launcher_update for an offered update.
struct UpdateOffer {
    std::string version;
    std::optional<std::string> notes;
};

inline auto json_record(json::Tag<UpdateOffer>) {
    using namespace corvanite::json;
    return record<UpdateOffer>("UpdateOffer", field("version", &UpdateOffer::version),
                               field("notes", &UpdateOffer::notes));
}

json::Value write_update_info(const PendingUpdate& update);

}  // namespace corvanite::launcher
