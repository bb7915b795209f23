/*
 * Turns credential-store results into error texts for the page and puts GitHub's check of a new
 * token in front of the write. All reads go through load_token: require_token turns a missing
 * entry into an error, while has_github_token turns it into false. All calls name the same service
 * and account, so there is one entry to read, replace or delete.
 */
#include "auth.hpp"

#include "github.hpp"
#include "text.hpp"

namespace quillbox::auth {
namespace {

using Kind = platform::CredentialError::Kind;

// A store that cannot be reached gets the same wording for every operation. Other failures keep
// the operation's own prefix, which must end in a colon and a space because the detail is appended
// directly.
std::string message_for(const platform::CredentialError& error, std::string_view operation_text) {
  if (error.kind == Kind::Unavailable) return "Could not access the system credential store: " + error.message;
  return std::string(operation_text) + error.message;
}

}  // namespace

Result<std::optional<std::string>> load_token(platform::CredentialStore& store) {
  auto token = store.get(kService, kAccount);
  if (!token) return fail(message_for(token.error(), "Could not read the GitHub token from the system credential store: "));
  return std::move(*token);
}

Result<void> store_token(platform::CredentialStore& store, std::string_view token) {
  auto stored = store.set(kService, kAccount, token);
  if (!stored) return fail(message_for(stored.error(), "Could not save the GitHub token in the system credential store: "));
  return {};
}

Result<void> clear_token(platform::CredentialStore& store) {
  auto removed = store.remove(kService, kAccount);
  if (!removed)
    return fail(message_for(removed.error(), "Could not remove the GitHub token from the system credential store: "));
  return {};
}

Result<std::string> require_token(platform::CredentialStore& store) {
  auto token = QB_TRY(load_token(store));
  if (!token) return fail("No GitHub access token is configured");
  return std::move(*token);
}

Result<std::string> save_github_token(const github::GitHubClient& client, platform::CredentialStore& store,
                                      std::string_view token) {
  const std::string_view trimmed = text::trim_white_space(token);
  if (trimmed.empty()) return fail("Enter a GitHub access token");
  // This must come before store_token, since its early return on failure is what keeps the
  // existing entry.
  std::string login = QB_TRY(client.current_user(trimmed));
  QB_TRY(store_token(store, trimmed));
  return login;
}

Result<void> clear_github_token(platform::CredentialStore& store) { return clear_token(store); }

Result<bool> has_github_token(platform::CredentialStore& store) {
  auto token = QB_TRY(load_token(store));
  return token.has_value();
}

}  // namespace quillbox::auth
