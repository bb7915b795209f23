#pragma once
// An in-memory credential store for tests, with failures that a test can switch on per operation.
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credentials.hpp"

namespace quillbox::testing {

class FakeCredentialStore final : public platform::CredentialStore {
 public:
  /// When set, the next operations of that kind fail with this error (until reset).
  std::optional<platform::CredentialError> get_failure, set_failure, remove_failure;

  platform::CredentialResult<std::optional<std::string>> get(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    ++gets;
    if (get_failure) return std::unexpected(*get_failure);
    auto found = entries_.find(key(service, account));
    if (found == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }
  platform::CredentialResult<void> set(std::string_view service, std::string_view account, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    if (set_failure) return std::unexpected(*set_failure);
    entries_[key(service, account)] = std::string(secret);
    return {};
  }
  platform::CredentialResult<bool> remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (remove_failure) return std::unexpected(*remove_failure);
    return entries_.erase(key(service, account)) > 0;
  }

  /// The stored secret, looked at directly.
  std::optional<std::string> entry(std::string_view service, std::string_view account) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key(service, account));
    return found == entries_.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  void put(std::string_view service, std::string_view account, std::string secret) {
    std::lock_guard lock(mutex_);
    entries_[key(service, account)] = std::move(secret);
  }

  void erase(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    entries_.erase(key(service, account));
  }
  /// Sets the failures under the store's lock, for a store shared with other threads.
  void set_failures(std::optional<platform::CredentialError> get, std::optional<platform::CredentialError> set,
                    std::optional<platform::CredentialError> remove) {
    std::lock_guard lock(mutex_);
    get_failure = std::move(get);
    set_failure = std::move(set);
    remove_failure = std::move(remove);
  }
  /// The failures as they are now, read under the lock.
  std::array<std::optional<platform::CredentialError>, 3> failures() const {
    std::lock_guard lock(mutex_);
    return {get_failure, set_failure, remove_failure};
  }

  int gets = 0;

 private:
  static std::pair<std::string, std::string> key(std::string_view service, std::string_view account) {
    return {std::string(service), std::string(account)};
  }
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace quillbox::testing
