#pragma once
// A launcher update that the self-update facility found: what the page is offered and what
// installing it needs.

#include <chrono>
#include <optional>
#include <string>

namespace corvanite::launcher {

// A release newer than the running launcher, for the running platform.
struct PendingUpdate {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string download_url;
    std::string signature;                      // Base64 of the minisign signature file
    std::chrono::milliseconds timeout{20'000};  // the time limit of the check that found it
};

}  // namespace corvanite::launcher
