#pragma once
// The update commands: the channel check through GitHub's REST API and the updater's check
// (`check_app_update`), and the verified installation with progress events (`install_app_update`).
// The token goes to the API host, to the configured update endpoint and to a vetted package address only.
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "github.hpp"
#include "models.hpp"
#include "platform/credentials.hpp"
#include "result.hpp"
#include "updater.hpp"

namespace quillbox::commands {

/// What the update commands know of the application: its updater configuration and version, where the
/// running program lives, and the API base the download must come from. The program passes the built-in
/// values; tests a loopback server's.
struct UpdateEnvironment {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string current_version;
  std::filesystem::path install_path;
  std::string api_base{github::kApiBase};
  std::optional<std::filesystem::path> ca_file;
  std::string target = updater::platform_target();
};

/// Hands one event with its compact JSON payload to the page.
using EventEmitter = std::function<Result<void>(std::string_view event, std::string_view payload_json)>;

/// The stored token; "Connect GitHub before checking updates from Quillbox's private release repository"
/// when there is none or the store fails.
[[nodiscard]] Result<std::string> updater_token(platform::CredentialStore& store);

/// An updater that sends Authorization "Bearer {token}" and Accept "application/octet-stream".
[[nodiscard]] Result<updater::Updater> authenticated_updater(const UpdateEnvironment& environment, std::string_view token);

/// The offered package must be an HTTPS release asset of the release repository on the API host.
[[nodiscard]] Result<void> validate_update_download(const updater::Update& update, std::string_view api_base);

[[nodiscard]] Result<models::AppUpdateCheckResult> check_app_update(const github::GitHubClient& client,
                                                                    platform::CredentialStore& store,
                                                                    const UpdateEnvironment& environment);

/// Progress of one download: one event per piece, then one when the download has ended.
class UpdateProgress {
 public:
  explicit UpdateProgress(EventEmitter emit) : emit_(std::move(emit)) {}
  void piece(std::uint64_t length, std::optional<std::uint64_t> total);
  void finished();

 private:
  EventEmitter emit_;
  std::atomic<std::uint64_t> downloaded_{0};
};

[[nodiscard]] Result<void> install_app_update(platform::CredentialStore& store, const UpdateEnvironment& environment,
                                              const models::AppUpdateInstallRequest& request, const EventEmitter& emit);

}  // namespace quillbox::commands
