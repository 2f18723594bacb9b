/*
 * Opens the launcher's credential store, which is backed by Secret Service.
 */
#include "corvanite/platform/credential_store_factory.hpp"

#include "secret_service_store.hpp"

namespace corvanite::platform {

std::shared_ptr<launcher::CredentialStore> open_credential_store() { return open_secret_service_store(); }

}  // namespace corvanite::platform
