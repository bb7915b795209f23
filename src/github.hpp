#pragma once
// The one client for GitHub's REST and GraphQL APIs, and the repository commands built on it.
//
// The client holds no token: every operation is handed the token it is to send, read by the caller from
// the credential store just before. The token only ever goes to the API host (see http.hpp).
//
// Only the API's own origin answers for GitHub: a redirect within it (a renamed repository) is followed
// with the token, one to another scheme, host or port is refused before anything is sent there and fails
// the call, so a change another server acknowledges is never reported as made.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http.hpp"
#include "models.hpp"
#include "result.hpp"

namespace quillbox::github {

inline constexpr std::string_view kApiBase = "https://api.github.com";
inline constexpr std::string_view kUserAgent = "Quillbox/0.1";

/// Bounds of the GraphQL listing as a whole. 10,000 repositories take 100 pages: some 5 MB of answers
/// for usual ones, 22 MB for the largest GitHub describes (2.2 KB each: a 100-character name, 350
/// four-byte characters of description, a 255-character home page). So the answers together get the
/// 64 MiB that one answer of the client gets, and what the listing keeps stays within that. GitHub ends
/// a GraphQL query after 10 seconds and usually answers a page within a second or two: 10 minutes lets
/// those 100 pages take 6 seconds each, while pages that each stall just under the request's limit end
/// there instead of after 1,000 pages of 30 seconds.
inline constexpr std::uint64_t kMaxListingBytes = 64ull << 20;
inline constexpr std::chrono::milliseconds kListingTimeLimit = std::chrono::minutes(10);
/// A server that never ends its pages is cut off here.
inline constexpr std::size_t kMaxRepositoryPages = 1000;
/// The listing's page size, as its query asks; a page with more is not GitHub's answer.
inline constexpr std::size_t kRepositoriesPerPage = 100;

/// Where the client connects and whom it trusts. The program uses the defaults; tests pass a loopback server.
struct ClientOptions {
  std::string api_base{kApiBase};  ///< scheme and host (and port), no path
  std::string graphql_url;          ///< empty: the API base followed by "/graphql"
  std::optional<std::filesystem::path> ca_file;
  std::chrono::milliseconds timeout{30'000};
  std::function<void(std::string_view)> wire_observer;  ///< test seam, see http::Options
  std::uint64_t max_listing_bytes = kMaxListingBytes;
  std::chrono::milliseconds listing_time_limit = kListingTimeLimit;
};

/// Answer of POST /user/repos.
struct CreatedRepository {
  std::string html_url;
  std::string owner_login;
};

class GitHubClient {
 public:
  /// Fails with "Could not initialize the GitHub client: {}".
  [[nodiscard]] static Result<std::shared_ptr<GitHubClient>> create(ClientOptions options = {});

  /// A request (not sent) for the API base followed by `path`, with the standard REST headers.
  [[nodiscard]] http::Request authorized(std::string_view method, std::string_view path, std::string_view token) const;
  /// The same for a complete URL that the caller built.
  [[nodiscard]] http::Request authorized_url(std::string_view method, std::string url, std::string_view token) const;
  /// The API base followed by the path segments, each percent-encoded.
  [[nodiscard]] std::string segments_url(const std::vector<std::string>& segments) const;

  /// Sends once; an error means no answer arrived and holds the HTTP client's description, or that the
  /// answer was a redirect away from the API's origin: "GitHub redirected the request to another address, …".
  [[nodiscard]] Result<http::Response> send(const http::Request& request) const;
  [[nodiscard]] Result<http::Response> send(const http::Request& request, const http::BodySink& sink) const;

  [[nodiscard]] Result<void> rest_empty(std::string_view method, std::string_view path, std::string_view token,
                                        const std::optional<nlohmann::ordered_json>& body) const;
  /// None when the repository does not exist (404), else its `archived` flag.
  [[nodiscard]] Result<std::optional<bool>> repo_state(std::string_view owner, std::string_view name,
                                                       std::string_view token) const;
  [[nodiscard]] Result<std::string> current_user(std::string_view token) const;
  [[nodiscard]] Result<CreatedRepository> create_repo(std::string_view name, std::string_view description,
                                                      bool is_private, std::string_view token) const;
  [[nodiscard]] Result<std::string> branch_head(std::string_view owner, std::string_view name,
                                                std::string_view branch, std::string_view token) const;
  /// None when the repository has no README (404).
  [[nodiscard]] Result<std::optional<std::string>> fetch_readme_html(std::string_view owner, std::string_view name,
                                                                     std::string_view token) const;
  [[nodiscard]] Result<void> set_private(std::string_view owner, std::string_view name, bool is_private,
                                         std::string_view token) const;
  [[nodiscard]] Result<void> set_archived(std::string_view owner, std::string_view name, bool archived,
                                          std::string_view token) const;
  [[nodiscard]] Result<void> delete_repo(std::string_view owner, std::string_view name, std::string_view token) const;
  /// Every repository the account owns, page by page over GraphQL, within the listing's bounds: its
  /// answers together at most `max_listing_bytes`, the whole listing at most `listing_time_limit`.
  [[nodiscard]] Result<models::RepoList> fetch_all_repos(std::string_view token) const;
  /// Whether the token sees the release repository and a complete manifest on its manifest branch.
  [[nodiscard]] Result<models::AppUpdateChannelStatus> updater_manifest_status(std::string_view token) const;

  [[nodiscard]] const std::string& api_base() const { return api_base_; }
  /// "https://host[:port]" of the API base: the one origin that receives the token.
  [[nodiscard]] const std::string& api_origin() const { return api_origin_; }
  [[nodiscard]] const std::string& graphql_url() const { return graphql_url_; }

 private:
  GitHubClient(std::shared_ptr<http::Client> http, std::string api_base, std::string graphql_url,
               std::uint64_t max_listing_bytes, std::chrono::milliseconds listing_time_limit);
  std::shared_ptr<http::Client> http_;
  std::string api_base_;
  std::string api_origin_;
  std::string graphql_url_;
  std::uint64_t max_listing_bytes_;
  std::chrono::milliseconds listing_time_limit_;
};

/// The answer itself when its status is 2xx, else "{label} failed ({status}): {detail}".
[[nodiscard]] Result<http::Response> ensure_success(http::Response response, std::string_view label);

/// The release repository of the self-update and where its manifest and packages live.
inline constexpr std::string_view kReleaseRepositoryPath = "/repos/kelvarin/quillbox";
inline constexpr std::string_view kUpdaterManifestPath = "/repos/kelvarin/quillbox/contents/latest.json?ref=updater-manifest";
inline constexpr std::string_view kReleaseAssetPrefix = "/repos/kelvarin/quillbox/releases/assets/";

/// Whether a manifest's text is one this system can use: a non-blank text "version" and a non-empty
/// object "platforms". Fails with the JSON reader's description when it is not JSON.
[[nodiscard]] Result<bool> valid_updater_manifest(std::string_view manifest);

/// Adds a compact JSON body with its content type.
void set_json_body(http::Request& request, const nlohmann::ordered_json& body);

// ---- Repository commands ------------------------------------------------------------------------------------

/// What the repository commands need of the application: the shared client and the token reader.
struct RepoCommandContext {
  const GitHubClient& client;
  /// `auth::require_token` against the credential store.
  std::function<Result<std::string>()> require_token;
};

/// The catalog's protection of a repository, as `delete_repo` uses it.
struct RepoProtection {
  std::optional<std::string> reason;
};
/// Looks the repository up among the catalog's protections (owner and name ignoring ASCII case).
using ProtectionLookup = std::function<Result<std::optional<RepoProtection>>(std::string_view owner,
                                                                             std::string_view name)>;
/// Appends one activity entry (action, target, outcome, message) to the catalog and saves it.
using ActivityRecorder = std::function<Result<void>(std::string_view action, std::string_view target,
                                                    std::string_view outcome, std::string_view message)>;

[[nodiscard]] Result<models::RepoList> fetch_all_repos_command(const RepoCommandContext& context);
[[nodiscard]] Result<std::optional<std::string>> fetch_readme_html_command(const RepoCommandContext& context,
                                                                           const models::RepoRequest& request);
[[nodiscard]] Result<void> set_private_command(const RepoCommandContext& context,
                                               const models::VisibilityRequest& request);
[[nodiscard]] Result<void> set_archived_command(const RepoCommandContext& context,
                                                const models::ArchiveRequest& request);
[[nodiscard]] Result<void> delete_repo_command(const RepoCommandContext& context, const models::RepoRequest& request,
                                               const ProtectionLookup& protection, const ActivityRecorder& record);

}  // namespace quillbox::github
