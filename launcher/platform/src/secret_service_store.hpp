#pragma once
// The credential store of the desktop session: the Secret Service (gnome-keyring, KWallet)
// through libsecret. An entry is an item with the attributes `service` and `account`; its
// secret is kept as UTF-8 text.

#include <memory>

#include "corvanite/launcher/credential_store.hpp"

namespace corvanite::platform {

// Connects lazily, on each operation: a session without a Secret Service still starts,
// and every operation then fails with the service's error.
std::shared_ptr<launcher::CredentialStore> open_secret_service_store();

}  // namespace corvanite::platform
