#pragma once
// A credential store held in memory, for tests and for machines without a store.

#include <map>
#include <mutex>
#include <utility>

#include "corvanite/launcher/credential_store.hpp"

namespace corvanite::launcher {

class MemoryCredentialStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> read_secret(std::string_view service, std::string_view account) override;
    Result<void> write_secret(std::string_view service, std::string_view account, std::string_view secret) override;
    Result<void> delete_secret(std::string_view service, std::string_view account) override;

    // While set, every operation fails as an unreachable store would.
    void set_unavailable(bool unavailable);

private:
    using Key = std::pair<std::string, std::string>;
    std::mutex mutex_;
    std::map<Key, std::string, std::less<>> entries_;
    bool unavailable_ = false;
};

}  // namespace corvanite::launcher
