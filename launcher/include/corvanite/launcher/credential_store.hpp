#pragma once
// The operating system's credential store: secrets kept by service and account.

#include <optional>
#include <string>
#include <string_view>

#include "corvanite/result.hpp"

namespace corvanite::launcher {

// The service of the stored session; its account is the client's base URL.
inline constexpr std::string_view session_service = "Corvanite Launcher";

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The secret, none when no entry exists, or the store's error.
    virtual Result<std::optional<std::string>> read_secret(std::string_view service, std::string_view account) = 0;
    virtual Result<void> write_secret(std::string_view service, std::string_view account, std::string_view secret) = 0;
    // Removing an entry that does not exist succeeds.
    virtual Result<void> delete_secret(std::string_view service, std::string_view account) = 0;
};

}  // namespace corvanite::launcher
