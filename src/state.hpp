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
#include "owning_lock.hpp"
#include "result.hpp"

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
  /// The value of PATH.
  std::string path_env;
  std::string git_program = "/usr/bin/git";
  std::string github_api_url = "https://api.github.com";
  /// Extra trust anchors for the GitHub client (tests' loopback server); none in the program.
  std::optional<std::filesystem::path> github_ca_file;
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

  /// "Another operation is already using this project folder" while the path is leased.
  [[nodiscard]] Result<OperationLease> acquire_operation(const std::filesystem::path& project_path);

  /// Raises the scan generation (saturating) and returns it; the first scan gets 1.
  [[nodiscard]] Result<std::uint64_t> begin_project_scan();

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

  std::atomic<std::uint64_t> watcher_generation_{0};
  OwningMutex<std::uint64_t> scan_generation_{0, "The local scan generation lock is unavailable"};
  OwningMutex<std::set<std::filesystem::path>> active_operations_{{}, "The project operation lock is unavailable"};

  mutable std::mutex sink_mutex_;
  std::shared_ptr<const EventSink> sink_;
};

}  // namespace quillbox::state
