/*
 * Checks for and installs program updates. Both commands load the stored token, build an updater
 * that sends it, ask for the offered update and refuse a download address that is not a release
 * asset on the API host. The check first asks GitHub for the channel status and stops unless it is
 * Published; the installation skips that question but looks the update up anew and compares it
 * with the version its caller expects. One process-wide flag keeps installations from overlapping,
 * and progress leaves as events whose delivery failures are only logged.
 */
#include "update_commands.hpp"

#include <atomic>
#include <limits>

#include "auth.hpp"
#include "json/record.hpp"
#include "log.hpp"
#include "url.hpp"

namespace quillbox::commands {
namespace {

constexpr std::string_view kLogTarget = "quillbox_lib::commands";
constexpr std::string_view kUntrustedDownload = "The update manifest contains an untrusted download URL";

/// One installation at a time: a second one would race the first for the program file.
std::atomic<bool> installing{false};

// Claims the flag for one scope. The exchange sets it and tells in the same step whether it was
// free, so of two concurrent calls just one is held. The destructor clears the flag only for that
// holder; a refused claim that cleared it would let a third call in during the first installation.
struct InstallClaim {
  bool held = !installing.exchange(true);
  ~InstallClaim() {
    if (held) installing.store(false);
  }
};

// A failed event is logged and dropped, so it does not abort a running download.
void emit_progress(const EventEmitter& emit, const models::AppUpdateProgress& progress, std::string_view warning) {
  auto emitted = emit("app-update-progress", json::write_compact(progress));
  if (!emitted) log::warn(kLogTarget, std::string(warning) + emitted.error());
}

}  // namespace

Result<std::string> updater_token(platform::CredentialStore& store) {
  auto token = auth::load_token(store);
  if (!token || !*token) return fail("Connect GitHub before checking updates from Quillbox's private release repository");
  return std::move(**token);
}

Result<updater::Updater> authenticated_updater(const UpdateEnvironment& environment, std::string_view token) {
  updater::Settings settings;
  settings.endpoints = environment.endpoints;
  settings.pubkey = environment.pubkey;
  settings.current_version = environment.current_version;
  settings.target = environment.target;
  settings.install_path = environment.install_path;
  settings.ca_file = environment.ca_file;
  settings.headers = {{"Authorization", "Bearer " + std::string(token)}, {"Accept", "application/octet-stream"}};
  auto built = updater::Updater::create(std::move(settings));
  if (!built) return fail("Could not initialize the Quillbox updater: " + built.error());
  return built;
}

Result<void> validate_update_download(const updater::Update& update, std::string_view api_base) {
  auto address = url::parse(update.download_url);
  auto api = url::parse(api_base);
  // Both addresses are parsed first, so scheme, host and port are compared as separate parts and
  // not as text prefixes. Credentials, query and fragment are refused because the path check below
  // would not notice them.
  if (!address || !api || address->scheme != "https" || !address->host || address->host != api->host ||
      address->port != api->port || !address->username.empty() || !address->password.empty() || address->query ||
      address->fragment)
    return fail(std::string(kUntrustedDownload));
  // The asset number follows the prefix directly: a repeated prefix is refused as well.
  std::string_view path = address->path;
  if (!path.starts_with(github::kReleaseAssetPrefix)) return fail(std::string(kUntrustedDownload));
  path.remove_prefix(github::kReleaseAssetPrefix.size());
  if (path.starts_with('+')) path.remove_prefix(1);
  const bool digits = !path.empty() && std::ranges::all_of(path, [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return fail(std::string(kUntrustedDownload));
  // The largest unsigned 64-bit number. Without leading zeros a shorter text is the smaller
  // number, and texts of equal length sort like numbers, so nothing has to be converted and
  // nothing can overflow: "007" becomes "7" and passes, while "18446744073709551616" also has 20
  // digits but sorts higher and is refused.
  const std::string_view max = "18446744073709551615";
  while (path.size() > 1 && path.front() == '0') path.remove_prefix(1);
  if (path.size() > max.size() || (path.size() == max.size() && path > max)) return fail(std::string(kUntrustedDownload));
  return {};
}

Result<models::AppUpdateCheckResult> check_app_update(const github::GitHubClient& client,
                                                      platform::CredentialStore& store,
                                                      const UpdateEnvironment& environment) {
  const std::string token = QB_TRY(updater_token(store));
  models::AppUpdateCheckResult result;
  result.channelStatus = QB_TRY(client.updater_manifest_status(token));
  // Any other status goes back without an update, before an updater is built or an endpoint asked.
  if (result.channelStatus != models::AppUpdateChannelStatus::Published) return result;
  auto updater = QB_TRY(authenticated_updater(environment, token));
  auto offered = updater.check();
  if (!offered) return fail("Could not check for Quillbox updates: " + offered.error());
  if (!*offered) return result;
  // The same test runs before installation, so an update that would be refused there is not
  // offered here.
  QB_TRY(validate_update_download(**offered, environment.api_base));
  const auto& update = **offered;
  result.update = models::AppUpdateInfo{update.current_version, update.version, update.body, update.date};
  return result;
}

void UpdateProgress::piece(std::uint64_t length, std::optional<std::uint64_t> total) {
  const std::uint64_t before = downloaded_.fetch_add(length);
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  // Tested by subtraction because the sum itself could wrap: with 5 left below the limit and a
  // piece of 10, the event reports the limit.
  const std::uint64_t downloaded = before > limit - length ? limit : before + length;
  emit_progress(emit_, {downloaded, total, false}, "Could not emit Quillbox update progress: ");
}

void UpdateProgress::finished() {
  // The received count is sent as the total too, so the last event reads as complete even when no
  // length was announced. It is sent before the signature check and does not mean that the program
  // was replaced.
  const std::uint64_t downloaded = downloaded_.load();
  emit_progress(emit_, {downloaded, downloaded, true}, "Could not emit Quillbox update completion: ");
}

Result<void> install_app_update(platform::CredentialStore& store, const UpdateEnvironment& environment,
                                const models::AppUpdateInstallRequest& request, const EventEmitter& emit) {
  // Lives until the function returns, so each early exit, those inside QB_TRY included, releases
  // the flag.
  InstallClaim claim;
  if (!claim.held) return fail("Another Quillbox update is already being installed");
  const std::string token = QB_TRY(updater_token(store));
  auto updater = QB_TRY(authenticated_updater(environment, token));
  auto offered = updater.check();
  if (!offered) return fail("Could not recheck the Quillbox update: " + offered.error());
  if (!*offered) return fail("No Quillbox update is currently available");
  updater::Update update = std::move(**offered);
  QB_TRY(validate_update_download(update, environment.api_base));
  // Download exactly the address that was vetted, in its normalized form.
  update.download_url = url::parse(update.download_url)->href();
  // Compared as text, build metadata included: with 1.2.0+a expected, an offered 1.2.0+b counts as
  // changed.
  if (update.version != request.expectedVersion)
    return fail("The available update changed from " + request.expectedVersion + " to " + update.version +
                "; review it before installing");
  UpdateProgress progress(emit);
  auto installed = updater.download_and_install(
      update, [&](std::uint64_t length, std::optional<std::uint64_t> total) { progress.piece(length, total); },
      [&] { progress.finished(); });
  if (!installed) return fail("Could not install the Quillbox update: " + installed.error());
  return {};
}

}  // namespace quillbox::commands
