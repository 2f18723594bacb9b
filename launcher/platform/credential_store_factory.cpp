#include "platform/credential_store_factory.hpp"

#include "corvanite/launcher/memory_credential_store.hpp"

namespace corvanite::shell {

// Until the Secret Service store is in, the session lives for one run only.
std::shared_ptr<launcher::CredentialStore> open_credential_store() {
    return std::make_shared<launcher::MemoryCredentialStore>();
}

}  // namespace corvanite::shell
