/*
 * Holds credentials in memory, keyed by service and account, with one mutex guarding every
 * operation. After set_unavailable(true), every read, write and delete fails with the same error
 * until the flag is cleared. Reading a missing key gives an empty optional, not an error. A write
 * replaces any earlier secret for its key, and deleting a missing key still succeeds.
 */
#include "corvanite/launcher/memory_credential_store.hpp"

namespace corvanite::launcher {

namespace {

Error unavailable_error() { return Error::message("the credential store is not available"); }

}  // namespace

Result<std::optional<std::string>> MemoryCredentialStore::read_secret(std::string_view service,
                                                                      std::string_view account) {
    std::lock_guard lock(mutex_);
    if (unavailable_) return unavailable_error();
    auto it = entries_.find(Key(service, account));
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
}

Result<void> MemoryCredentialStore::write_secret(std::string_view service, std::string_view account,
                                                 std::string_view secret) {
    std::lock_guard lock(mutex_);
    if (unavailable_) return unavailable_error();
    entries_[Key(service, account)] = std::string(secret);
    return {};
}

Result<void> MemoryCredentialStore::delete_secret(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    if (unavailable_) return unavailable_error();
    entries_.erase(Key(service, account));
    return {};
}

void MemoryCredentialStore::set_unavailable(bool unavailable) {
    std::lock_guard lock(mutex_);
    unavailable_ = unavailable;
}

}  // namespace corvanite::launcher
