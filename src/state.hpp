#pragma once
// The one shared state of the running application.
//
// Guarantee: memory and file never disagree. Every stored document (workspace settings, project
// catalog, agent-tool settings) lives under its own reader-writer lock; readers get copies, and a
// writer copies the value, changes the copy, saves it to its file and replaces the value in memory
// only when the save succeeded, all under the write lock, so two writers of one document never
// interleave and a failed save changes nothing.
//
// Locks (each owns what it guards, see owning_lock.hpp) and the text a taker gets when a failed
// holder left it unusable:
//   settings_          WorkspaceSettings        "The workspace settings lock is unavailable"
//   catalog_           ProjectCatalog           "The project catalog lock is unavailable"
//   agent_tools_       AgentToolSettings        "The agent tool settings lock is unavailable"
//   watcher_           the running watcher      "The workspace watcher lock is unavailable"
//   scan_generation_   newest scan begun        "The local scan generation lock is unavailable"
//   active_operations_ leased project paths     "The project operation lock is unavailable"
// Locks are taken one at a time, with one exception: reconciling a scan holds scan_generation_
// and takes catalog_ inside it; nothing takes them the other way round.
//
// Watcher configurations run one at a time (configure_mutex_): each takes its copy of the roots,
// its generation and its place in the watcher slot in the same order, so a configuration that
// began earlier can never install its watcher after a later one.
#include "agent_tools.hpp"
#include "catalog.hpp"
#include "metadata_storage.hpp"
#include "github.hpp"
#include "models.hpp"
#include "owning_lock.hpp"
#include "result.hpp"
#include "scanner.hpp"
#include "platform/credentials.hpp"
#include "storage.hpp"
#include "update_commands.hpp"
#include "workspace.hpp"
#include "workspace_settings.hpp"
#include "watcher.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quillbox::state {

/// Receives the backend's events with their compact JSON payload text.
using EventSink = std::function<void(std::string_view event, std::string_view payload_json)>;

/// What the state is built from. The program fills it from its environment; tests and the test
/// host fill it with their own folders and seams.
struct Inputs {
  /// The per-user data folder ($XDG_DATA_HOME or ~/.local/share); none when there is no home.
  std::optional<std::filesystem::path> user_data_dir;
  /// The per-user configuration folder ($XDG_CONFIG_HOME or ~/.config).
  std::optional<std::filesystem::path> user_config_dir;
  std::filesystem::path home;
  /// The value of BUILDS_DIR, when set.
  std::optional<std::string> builds_dir;
  /// The value of PATH; none when it is unset.
  std::optional<std::string> path_env;
  std::string git_program = "/usr/bin/git";
  /// Git's SSH program for clones and GitHub's SSH host (tests: a stand-in serving local repositories).
  std::string ssh_program = "/usr/bin/ssh";
  std::string github_ssh_host = "github.com";
  std::string github_api_url{github::kApiBase};
  /// Extra trust anchors for the GitHub client (tests' loopback server); none in the program.
  std::optional<std::filesystem::path> github_ca_file;
  /// Where the GitHub token is kept; none takes the Secret Service of the session.
  std::shared_ptr<platform::CredentialStore> credentials;
  /// The program file a self-update replaces.
  std::filesystem::path program_path;
  /// The update manifest's addresses and the release key (Base64 of the minisign public-key file);
  /// none keeps the built-in ones (tests: a loopback channel and a key made at run time).
  std::optional<std::vector<std::string>> update_endpoints;
  std::optional<std::string> update_pubkey;

  // Test seams; the program leaves them empty.
  catalog::Io catalog_io;
  storage::Failpoint settings_failpoint;
  watcher::Seams watcher_seams;
  /// The walk bounds of scans; the Git program is taken from `git_program`.
  scanner::WalkLimits scan_walk;
  /// The listing program and failpoints of the metadata storage.
  metadata_storage::Seams metadata_seams;
};

class AppState;

/// A claim on one project folder for an exclusive operation; destroying it releases the claim.
class OperationLease {
 public:
  OperationLease(OperationLease&& other) noexcept;
  OperationLease& operator=(OperationLease&&) = delete;
  OperationLease(const OperationLease&) = delete;
  ~OperationLease();
  const std::filesystem::path& path() const { return path_; }

 private:
  friend class AppState;
  OperationLease(AppState* state, std::filesystem::path path) : state_(state), path_(std::move(path)) {}
  AppState* state_;
  std::filesystem::path path_;
};

class AppState {
 public:
  static constexpr std::string_view kDataDirName = "com.tarvane.quillbox";

  /// Builds the state: finds the data directory and loads the documents.
  [[nodiscard]] static Result<std::unique_ptr<AppState>> create(Inputs inputs);
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const Inputs& inputs() const { return inputs_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& agent_tools_path() const { return agent_tools_path_; }
  const std::filesystem::path& catalog_path() const { return catalog_path_; }
  const std::filesystem::path& workspace_settings_path() const { return workspace_settings_path_; }

  /// A new reference to the process's one metadata storage handle.
  std::shared_ptr<metadata_storage::MetadataStorageHandle> metadata_storage() const { return metadata_storage_; }

  /// The one GitHub client.
  const github::GitHubClient& github() const { return *github_; }
  platform::CredentialStore& credentials() const { return *credentials_; }
  /// What the project actions need of the user's session.
  workspace::Host host() const;
  /// What the update commands need of the application.
  commands::UpdateEnvironment update_environment() const;

  // ---- readers: copies taken under the read lock ----
  [[nodiscard]] Result<models::WorkspaceSettings> workspace_settings() const;
  [[nodiscard]] Result<catalog::ProjectCatalog> project_catalog() const;
  [[nodiscard]] Result<agent_tools::AgentToolSettings> agent_tool_settings() const;
  /// The root whose id equals `id` byte for byte, or "Unknown workspace root: {}".
  [[nodiscard]] Result<models::WorkspaceRoot> workspace_root(std::string_view id) const;
  /// The root named by `defaultRootId`, or "The default workspace root is unavailable".
  [[nodiscard]] Result<models::WorkspaceRoot> default_workspace_root() const;
  [[nodiscard]] Result<std::optional<catalog::ProjectProtection>> local_protection(
      const models::LocalProjectRequest& local) const;
  [[nodiscard]] Result<std::optional<catalog::ProjectProtection>> github_protection(
      const models::RepoRequest& github) const;

  // ---- writers: change a copy, save it, commit it only after the save succeeded ----
  /// Normalizes, saves and commits new settings; answers them as saved (without a warning).
  [[nodiscard]] Result<models::WorkspaceSettings> save_workspace_settings(models::WorkspaceSettings settings);
  /// Saves new developer-tool settings and commits them; answers them as saved.
  [[nodiscard]] Result<agent_tools::AgentToolSettings> save_agent_tool_settings(
      agent_tools::AgentToolSettings settings);
  /// A change of the catalog; its error stops the update before anything is saved.
  using CatalogChange = std::function<Result<void>(catalog::ProjectCatalog&)>;
  [[nodiscard]] Result<catalog::ProjectCatalog> update_catalog(const CatalogChange& change);
  /// Puts one activity entry at the head of the log and saves the catalog.
  [[nodiscard]] Result<catalog::ProjectCatalog> record_activity(std::string_view action, std::string_view target,
                                                                std::string_view outcome,
                                                                std::optional<std::string> message);

  // ---- scans ----
  /// Applies a scan's discoveries when `generation` is still the newest scan begun, else fails with
  /// "The local scan was superseded by a newer request" and changes nothing. Fills the entries'
  /// discovery fields. `completed_roots` is given by a full scan only.
  [[nodiscard]] Result<void> reconcile_project_discoveries(std::uint64_t generation,
                                                           std::vector<models::ScanEntry>& entries,
                                                           const std::vector<models::LocalProjectRequest>& removed,
                                                           const std::unordered_set<std::string>& all_roots,
                                                           const std::unordered_set<std::string>* completed_roots);
  /// How scans run: the Git program and walk bounds of the inputs.
  scanner::ScanOptions scan_options() const;

  // ---- the watcher ----
  /// Replaces the running watcher by one for the roots now in effect, numbered by the next watcher
  /// generation. Its reports reach the event sink as "local-fs-changed".
  [[nodiscard]] Result<void> configure_workspace_watcher();

  /// "Another operation is already using this project folder" while the path is leased.
  [[nodiscard]] Result<OperationLease> acquire_operation(const std::filesystem::path& project_path);

  /// Raises the scan generation (saturating) and returns it; the first scan gets 1.
  [[nodiscard]] Result<std::uint64_t> begin_project_scan();

  /// The generation of the installed watcher; none before the first configuration succeeded.
  [[nodiscard]] Result<std::optional<std::uint64_t>> running_watcher_generation();

  /// Number of watcher configurations begun so far.
  std::uint64_t watcher_generation() const { return watcher_generation_.load(); }

  /// Installs where events go (the shell's page, the test host's stream); replaces the previous sink.
  void set_event_sink(EventSink sink);
  /// Delivers one event to the installed sink; dropped when none is installed.
  void emit(std::string_view event, std::string_view payload_json) const;

 private:
  explicit AppState(Inputs inputs);
  friend class OperationLease;
  void release_operation(const std::filesystem::path& path);

  Inputs inputs_;
  std::filesystem::path data_dir_;
  std::filesystem::path agent_tools_path_;
  std::filesystem::path catalog_path_;
  std::filesystem::path workspace_settings_path_;
  std::shared_ptr<metadata_storage::MetadataStorageHandle> metadata_storage_;
  std::shared_ptr<github::GitHubClient> github_;
  std::shared_ptr<platform::CredentialStore> credentials_;

  SharedOwningLock<models::WorkspaceSettings> settings_{{}, "The workspace settings lock is unavailable"};
  SharedOwningLock<catalog::ProjectCatalog> catalog_{{}, "The project catalog lock is unavailable"};
  SharedOwningLock<agent_tools::AgentToolSettings> agent_tools_{{}, "The agent tool settings lock is unavailable"};

  std::atomic<std::uint64_t> watcher_generation_{0};
  OwningMutex<std::uint64_t> scan_generation_{0, "The local scan generation lock is unavailable"};
  OwningMutex<std::set<std::filesystem::path>> active_operations_{{}, "The project operation lock is unavailable"};

  mutable std::mutex sink_mutex_;
  std::shared_ptr<const EventSink> sink_;

  // Declared last so it is destroyed first: its worker emits through the sink above.
  std::mutex configure_mutex_;
  OwningMutex<std::optional<watcher::WorkspaceWatcher>> watcher_{std::nullopt,
                                                                 "The workspace watcher lock is unavailable"};
};

}  // namespace quillbox::state
