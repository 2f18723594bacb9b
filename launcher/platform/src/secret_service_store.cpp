#include "secret_service_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "corvanite/c_handle.hpp"

namespace corvanite::platform {
namespace {

using launcher::CredentialStore;

using Attributes = CHandle<GHashTable, g_hash_table_unref>;

// The failure of a libsecret call.
Error secret_service_error(const GError& error, std::string_view doing) {
    const char* text = error.message != nullptr ? error.message : "unknown error";
    return Error::message(text).context("Secret Service: could not " + std::string(doing));
}

// The schema name is matched too: an item another program made with the same two attributes
// is neither read nor replaced, so a store never leaves two items that a read might mix up.
SecretSchema make_schema() {
    SecretSchema schema{};
    schema.name = "com.corvanite.launcher.Credential";
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
}

const SecretSchema& credential_schema() {
    static const SecretSchema schema = make_schema();
    return schema;
}

// A view's bytes for GLib, which refuses a null pointer even for no bytes.
const char* bytes_of(std::string_view text) { return text.empty() ? "" : text.data(); }

// D-Bus strings are UTF-8 without NUL; libsecret would cut a value at a NUL and so name
// another entry.
bool is_attribute_text(std::string_view text) { return g_utf8_validate_len(bytes_of(text), text.size(), nullptr); }

// UTF-8 in which U+0000 is allowed (GLib's check stops at the first NUL).
bool is_secret_text(std::string_view text) {
    for (;;) {
        const auto nul = text.find('\0');
        const auto part = text.substr(0, nul);
        if (!g_utf8_validate_len(bytes_of(part), part.size(), nullptr)) return false;
        if (nul == std::string_view::npos) return true;
        text.remove_prefix(nul + 1);
    }
}

Result<Attributes> entry_attributes(std::string_view service, std::string_view account) {
    if (!is_attribute_text(service))
        return Error::message("Secret Service: the service name is not UTF-8 text without NUL");
    if (!is_attribute_text(account))
        return Error::message("Secret Service: the account name is not UTF-8 text without NUL");
    Attributes attributes(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"), g_strndup(bytes_of(service), service.size()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"), g_strndup(bytes_of(account), account.size()));
    return attributes;
}

class SecretServiceStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> read_secret(std::string_view service, std::string_view account) override {
        CV_TRY_ASSIGN(Attributes attributes, entry_attributes(service, account));
        g_autoptr(GError) error = nullptr;
        g_autoptr(SecretValue) value =
            secret_password_lookupv_binary_sync(&credential_schema(), attributes.get(), nullptr, &error);
        if (error != nullptr) return secret_service_error(*error, "read the credential");
        if (value == nullptr) return std::optional<std::string>();
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::string secret(bytes, length);
        if (!is_secret_text(secret)) return Error::message("Secret Service: the stored secret is not UTF-8 text");
        return std::optional<std::string>(std::move(secret));
    }

    Result<void> write_secret(std::string_view service, std::string_view account, std::string_view secret) override {
        if (!is_secret_text(secret)) return Error::message("Secret Service: the secret is not UTF-8 text");
        CV_TRY_ASSIGN(Attributes attributes, entry_attributes(service, account));
        const std::string label = std::string(service) + " (" + std::string(account) + ")";
        g_autoptr(SecretValue) value =
            secret_value_new(bytes_of(secret), static_cast<gssize>(secret.size()), "text/plain");
        g_autoptr(GError) error = nullptr;
        const gboolean stored = secret_password_storev_binary_sync(
            &credential_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error);
        if (error != nullptr) return secret_service_error(*error, "store the credential");
        if (!stored) return Error::message("Secret Service: the credential was not stored");
        return {};
    }

    Result<void> delete_secret(std::string_view service, std::string_view account) override {
        CV_TRY_ASSIGN(Attributes attributes, entry_attributes(service, account));
        g_autoptr(GError) error = nullptr;
        // False without an error: there was nothing to delete.
        (void)secret_password_clearv_sync(&credential_schema(), attributes.get(), nullptr, &error);
        if (error != nullptr) return secret_service_error(*error, "delete the credential");
        return {};
    }
};

}  // namespace

std::shared_ptr<launcher::CredentialStore> open_secret_service_store() {
    return std::make_shared<SecretServiceStore>();
}

}  // namespace corvanite::platform
