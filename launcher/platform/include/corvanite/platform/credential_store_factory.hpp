#pragma once
// The credential store of the running program.

#include <memory>

#include "corvanite/launcher/credential_store.hpp"

namespace corvanite::platform {

// The desktop's Secret Service.
std::shared_ptr<launcher::CredentialStore> open_credential_store();

}  // namespace corvanite::platform
