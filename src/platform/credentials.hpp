#pragma once
// The system credential store: one secret per (service, account). On Linux this is the Secret Service over
// D-Bus through libsecret; where no Secret Service answers, every operation fails (there is no fallback).
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox::platform {

/// Why a credential-store operation failed.
struct CredentialError {
  enum class Kind {
    Unavailable,  ///< the store could not be reached or opened at all
    Failed,       ///< the store answered, but the operation itself failed
  };
  Kind kind;
  std::string message;  ///< the store's own description
};

template <class T>
using CredentialResult = std::expected<T, CredentialError>;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  /// The secret, or none when no entry exists.
  [[nodiscard]] virtual CredentialResult<std::optional<std::string>> get(std::string_view service,
                                                                         std::string_view account) = 0;
  /// Creates the entry or replaces its secret.
  [[nodiscard]] virtual CredentialResult<void> set(std::string_view service, std::string_view account,
                                                   std::string_view secret) = 0;
  /// Deletes the entry; answers false when there was none.
  [[nodiscard]] virtual CredentialResult<bool> remove(std::string_view service, std::string_view account) = 0;
};

/// The Secret Service of the current D-Bus session (DBUS_SESSION_BUS_ADDRESS), reached afresh per call.
[[nodiscard]] std::shared_ptr<CredentialStore> secret_service_store();

}  // namespace quillbox::platform
