/*
 * Reads, stores and deletes secrets in the Secret Service through libsecret's blocking calls. Each
 * operation opens its own service proxy, builds an attribute table, makes one call and releases
 * the proxy, so no state is kept between operations. Failing to get the proxy is reported as
 * Unavailable, and an error from the call that follows as Failed.
 */
#include "platform/credentials.hpp"

#include <libsecret/secret.h>

namespace quillbox::platform {
namespace {

// Items are found by service and account only, so entries written by other Secret Service tools with the
// same two attributes are found too.
const SecretSchema kSchema = {
    "com.tarvane.quillbox.Credential",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Takes ownership of the error and frees it, so callers must not touch it afterwards. A null
// error, or one without a message, still gives a usable text.
std::string take_message(GError* error) {
  std::string message = error && error->message ? error->message : "unknown Secret Service error";
  if (error) g_error_free(error);
  return message;
}

CredentialError failed(CredentialError::Kind kind, GError* error) { return {kind, take_message(error)}; }

/// The Secret Service proxy with an open session, or why it cannot be reached.
CredentialResult<SecretService*> open_service() {
  GError* error = nullptr;
  // Asking for the session here makes a failed session setup count as Unavailable instead of
  // surfacing in the later operation. The caller owns the returned reference and must unref it.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) return std::unexpected(failed(CredentialError::Kind::Unavailable, error));
  if (error) g_error_free(error);
  return service;
}

// The lookup table libsecret expects, together with the strings it points into. The table stores
// bare pointers and frees neither keys nor values, so both strings must live as long as it does.
// Copying the views into strings also supplies the terminating zero that the table's readers need.
struct Attributes {
  std::string service;
  std::string account;
  GHashTable* table;
  Attributes(std::string_view s, std::string_view a)
      : service(s), account(a), table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>("service"), service.data());
    g_hash_table_insert(table, const_cast<char*>("account"), account.data());
  }
  ~Attributes() { g_hash_table_unref(table); }
  // A copy would unref the same table twice and keep pointing into the other object's strings.
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

class SecretServiceStore final : public CredentialStore {
 public:
  CredentialResult<std::optional<std::string>> get(std::string_view service_name, std::string_view account) override {
    auto service = open_service();
    if (!service) return std::unexpected(service.error());
    Attributes attributes(service_name, account);
    GError* error = nullptr;
    SecretValue* value = secret_service_lookup_sync(*service, &kSchema, attributes.table, nullptr, &error);
    // The blocking call has finished with the proxy, so releasing it here covers every return
    // below.
    g_object_unref(*service);
    if (error) {
      if (value) secret_value_unref(value);
      return std::unexpected(failed(CredentialError::Kind::Failed, error));
    }
    // A null value means "no entry" only because the error was ruled out first.
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The bytes belong to the value, so they are copied before it is released. Using the length
    // keeps any zero bytes inside the secret.
    std::string secret(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(secret));
  }

  CredentialResult<void> set(std::string_view service_name, std::string_view account,
                             std::string_view secret) override {
    auto service = open_service();
    if (!service) return std::unexpected(service.error());
    Attributes attributes(service_name, account);
    // The explicit length matters because a string_view need not end in a zero byte.
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    // Account "alice" and service "mail" give the label "alice (mail)"; lookups go by the
    // attributes, not by this text.
    const std::string label = attributes.account + " (" + attributes.service + ")";
    GError* error = nullptr;
    const gboolean stored = secret_service_store_sync(*service, &kSchema, attributes.table, SECRET_COLLECTION_DEFAULT,
                                                      label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    g_object_unref(*service);
    if (!stored || error) return std::unexpected(failed(CredentialError::Kind::Failed, error));
    return {};
  }

  CredentialResult<bool> remove(std::string_view service_name, std::string_view account) override {
    auto service = open_service();
    if (!service) return std::unexpected(service.error());
    Attributes attributes(service_name, account);
    GError* error = nullptr;
    const gboolean removed = secret_service_clear_sync(*service, &kSchema, attributes.table, nullptr, &error);
    g_object_unref(*service);
    if (error) return std::unexpected(failed(CredentialError::Kind::Failed, error));
    // FALSE without an error means that nothing was deleted, which is an answer and not a failure.
    return removed != FALSE;
  }
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace quillbox::platform
