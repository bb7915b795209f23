#pragma once
// The user's GitHub token, kept only in the system credential store: read afresh by every operation that
// needs it, never cached, logged or returned to the page.
#include <optional>
#include <string>
#include <string_view>

#include "platform/credentials.hpp"
#include "result.hpp"

namespace quillbox::github {
class GitHubClient;
}

namespace quillbox::auth {

inline constexpr std::string_view kService = "com.tarvane.quillbox";
inline constexpr std::string_view kAccount = "github-token";

/// The stored token, or none when no entry exists.
[[nodiscard]] Result<std::optional<std::string>> load_token(platform::CredentialStore& store);
/// Creates the entry or replaces its secret.
[[nodiscard]] Result<void> store_token(platform::CredentialStore& store, std::string_view token);
/// Deletes the entry; a missing entry counts as deleted.
[[nodiscard]] Result<void> clear_token(platform::CredentialStore& store);
/// The stored token, or "No GitHub access token is configured".
[[nodiscard]] Result<std::string> require_token(platform::CredentialStore& store);

// Command bodies.

/// Verifies the trimmed token with GitHub, then stores it; answers the login of its user. A token GitHub
/// refuses leaves the stored one as it was.
[[nodiscard]] Result<std::string> save_github_token(const github::GitHubClient& client,
                                                    platform::CredentialStore& store, std::string_view token);
[[nodiscard]] Result<void> clear_github_token(platform::CredentialStore& store);
/// True when a token is stored; a store that cannot be read is an error, never false.
[[nodiscard]] Result<bool> has_github_token(platform::CredentialStore& store);

}  // namespace quillbox::auth
