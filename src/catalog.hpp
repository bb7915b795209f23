#pragma once
// The project catalog `catalog.json`: explicit links, protections, the activity log, discovery
// records and coding-agent sessions. `load` and `save` are the only way it reaches and leaves
// the disk; every save validates the whole catalog first and writes the backup before the
// primary. Every changing operation works on the caller's copy, which the caller saves and
// commits only after the save succeeded, so no operation undoes its own partial changes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "clock.hpp"
#include "json/record.hpp"
#include "models.hpp"
#include "result.hpp"
#include "storage.hpp"

namespace quillbox::catalog {

inline constexpr std::uint32_t SCHEMA_VERSION = 3;
/// The largest time the catalog accepts: 100,000,000 days after the epoch, in milliseconds.
inline constexpr std::uint64_t MAX_TIME = 8'640'000'000'000'000ULL;
inline constexpr std::size_t MAX_LINKS = 5000;
inline constexpr std::size_t MAX_PROTECTIONS = 5000;
inline constexpr std::size_t MAX_ACTIVITY = 500;
inline constexpr std::size_t MAX_DISCOVERIES = 20000;
inline constexpr std::size_t MAX_AGENT_SESSIONS = 2000;
inline constexpr std::size_t MAX_SESSIONS_PER_PROJECT_AGENT = 20;
inline constexpr std::size_t MAX_ACTIVITY_TARGET_BYTES = 500;
inline constexpr std::size_t MAX_ACTIVITY_MESSAGE_CHARS = 1000;

/// An explicit link (with `repository`) or explicit unlink (`repository` null) of a local project.
struct ProjectLinkRecord {
  std::string owner;  ///< stored lower-cased
  models::LocalProjectRequest local;
  std::optional<std::string> repository;
  std::uint64_t updatedAt = 0;
  bool operator==(const ProjectLinkRecord&) const = default;
};

/// A protection against destructive actions of a local project, a repository or both.
struct ProjectProtection {
  std::optional<models::LocalProjectRequest> local;
  std::optional<models::RepoRequest> github;
  std::optional<std::string> reason;
  std::uint64_t updatedAt = 0;
  bool operator==(const ProjectProtection&) const = default;
};

/// One entry of the activity log, newest first in the catalog.
struct ActivityEntry {
  std::string id;  ///< "{timestamp}-{sequence}"
  std::uint64_t timestamp = 0;
  std::string action;
  std::string target;
  std::string outcome;
  std::optional<std::string> message;  ///< null when the action had nothing to say
  bool operator==(const ActivityEntry&) const = default;
};

/// Since when a local project is known, and how that time was found.
struct ProjectDiscovery {
  models::LocalProjectRequest local;
  std::uint64_t discoveredAt = 0;
  std::string source;  ///< "first-seen" or "folder-created"
  std::optional<std::uint64_t> folderCreatedAt;
  std::optional<std::string> folderIdentity;
  bool operator==(const ProjectDiscovery&) const = default;
};

/// A coding-agent session started for a local project.
struct AgentSessionRecord {
  std::string id;  ///< a UUID
  models::LocalProjectRequest local;
  std::string agent;  ///< "claude" or "copilot"
  std::string name;
  std::uint64_t createdAt = 0;
  std::uint64_t lastOpenedAt = 0;
  bool operator==(const AgentSessionRecord&) const = default;
};

/// The document.
struct ProjectCatalog {
  std::uint32_t schemaVersion = SCHEMA_VERSION;
  std::vector<ProjectLinkRecord> links;
  std::vector<ProjectProtection> protections;
  std::vector<ActivityEntry> activity;
  std::vector<ProjectDiscovery> discoveries;
  std::optional<std::uint64_t> discoveryTrackingStartedAt;
  std::vector<AgentSessionRecord> agentSessions;
  bool operator==(const ProjectCatalog&) const = default;
};

/// The result of registering a session: the new record and the sessions removed to make room.
struct AgentSessionRegistration {
  AgentSessionRecord record;
  std::vector<AgentSessionRecord> evicted;
};

/// Milliseconds since the Unix epoch; a seam so tests can fix the time.
using Clock = clock::Source;

/// Process-wide sequence number of activity entries; starts at 0, never stored.
extern std::atomic<std::uint64_t> ACTIVITY_SEQUENCE;

// --- The document (catalog.json) ---

struct Parsed {
  ProjectCatalog catalog;
  bool upgraded = false;  ///< the text held schema version 1 or 2
};

/// Reads, upgrades and validates catalog text; `label` names the source in messages.
[[nodiscard]] Result<Parsed> parse(std::string_view text, std::string_view label);
[[nodiscard]] Result<void> validate(const ProjectCatalog& catalog);
[[nodiscard]] Result<void> validate_local(const models::LocalProjectRequest& local);
[[nodiscard]] Result<void> validate_agent_session_fields(std::string_view id, std::string_view agent,
                                                         std::string_view name, std::uint64_t created_at,
                                                         std::uint64_t last_opened_at);
/// `rootId`, a NUL character and the folder lower-cased by Unicode rules.
[[nodiscard]] std::string local_key(const models::LocalProjectRequest& local);

/// The activity-log target of a local project: "{rootId}:{folder}" as received.
[[nodiscard]] std::string local_target(const models::LocalProjectRequest& local);

/// Seams of `load` and `save`: the clock and a failpoint for every file write.
struct Io {
  Clock clock = clock::now_millis;
  storage::Failpoint failpoint;
};

/// Loads the catalog at `path`, creating it on a first start and restoring it from the backup
/// when the primary cannot be decoded, parsed or validated.
[[nodiscard]] Result<ProjectCatalog> load(const std::string& path, const Io& io = {});
/// Validates, then writes `catalog.backup.json` and then `path`.
[[nodiscard]] Result<void> save(const std::string& path, const ProjectCatalog& catalog, const Io& io = {});

// --- Links and protections ---

/// Same project for links and protections: equal `rootId`, `folder` equal ignoring ASCII case.
[[nodiscard]] bool same_local(const models::LocalProjectRequest& a, const models::LocalProjectRequest& b);
[[nodiscard]] Result<void> set_link(ProjectCatalog& catalog, std::string_view owner,
                                    const models::LocalProjectRequest& local,
                                    const std::optional<std::string>& repository, const Clock& clock = clock::now_millis);
void clear_link(ProjectCatalog& catalog, std::string_view owner, const models::LocalProjectRequest& local);
[[nodiscard]] Result<void> set_protection(ProjectCatalog& catalog, const std::optional<models::LocalProjectRequest>& local,
                                          const std::optional<models::RepoRequest>& github, bool is_protected,
                                          const std::optional<std::string>& reason, const Clock& clock = clock::now_millis);
[[nodiscard]] std::optional<ProjectProtection> local_protection(const ProjectCatalog& catalog,
                                                                const models::LocalProjectRequest& local);
[[nodiscard]] std::optional<ProjectProtection> github_protection(const ProjectCatalog& catalog,
                                                                 const models::RepoRequest& github);

// --- Activity log ---

/// Puts a new entry at the head of the log, keeping at most 500. An overlong target or message
/// is cut to its limit on a character boundary, so the catalog stays valid.
void append_activity(ProjectCatalog& catalog, std::string_view action, std::string_view target,
                     std::string_view outcome, const std::optional<std::string>& message,
                     const Clock& clock = clock::now_millis);

// --- Discovery reconciliation ---

/// Applies a scan's entries to the discovery records and fills each entry's discovery fields.
/// `completed_roots` is given by a full scan (roots listed completely), absent for a delta scan.
/// Returns whether the catalog changed.
[[nodiscard]] Result<bool> reconcile_discoveries(ProjectCatalog& catalog, std::vector<models::ScanEntry>& entries,
                                                 const std::vector<models::LocalProjectRequest>& removed,
                                                 const std::unordered_set<std::string>& configured_roots,
                                                 const std::unordered_set<std::string>* completed_roots,
                                                 const Clock& clock = clock::now_millis);

// --- Agent sessions ---

void sort_agent_sessions(std::vector<AgentSessionRecord>& sessions);
[[nodiscard]] Result<AgentSessionRegistration> register_agent_session(ProjectCatalog& catalog,
                                                                      const models::LocalProjectRequest& local,
                                                                      std::string_view agent, std::string_view id,
                                                                      std::string_view name,
                                                                      const Clock& clock = clock::now_millis);
[[nodiscard]] Result<AgentSessionRecord> touch_agent_session(ProjectCatalog& catalog,
                                                             const models::LocalProjectRequest& local,
                                                             std::string_view agent, std::string_view id,
                                                             const Clock& clock = clock::now_millis);
[[nodiscard]] Result<void> rollback_agent_session_registration(ProjectCatalog& catalog,
                                                               const AgentSessionRegistration& registration);
[[nodiscard]] std::optional<AgentSessionRecord> agent_session(const ProjectCatalog& catalog,
                                                              const models::LocalProjectRequest& local,
                                                              std::string_view agent, std::string_view id);

}  // namespace quillbox::catalog

namespace quillbox::json {

template <>
struct Describe<catalog::ProjectLinkRecord> {
  using R = catalog::ProjectLinkRecord;
  static constexpr std::string_view name = "ProjectLinkRecord";
  static constexpr auto fields = std::make_tuple(field("owner", &R::owner), field("local", &R::local),
                                                 field("repository", &R::repository),
                                                 field("updatedAt", &R::updatedAt));
};

template <>
struct Describe<catalog::ProjectProtection> {
  using R = catalog::ProjectProtection;
  static constexpr std::string_view name = "ProjectProtection";
  static constexpr auto fields = std::make_tuple(field("local", &R::local), field("github", &R::github),
                                                 field("reason", &R::reason), field("updatedAt", &R::updatedAt));
};

template <>
struct Describe<catalog::ActivityEntry> {
  using R = catalog::ActivityEntry;
  static constexpr std::string_view name = "ActivityEntry";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("timestamp", &R::timestamp), field("action", &R::action),
                      field("target", &R::target), field("outcome", &R::outcome), field("message", &R::message));
};

template <>
struct Describe<catalog::ProjectDiscovery> {
  using R = catalog::ProjectDiscovery;
  static constexpr std::string_view name = "ProjectDiscovery";
  static constexpr auto fields =
      std::make_tuple(field("local", &R::local), field("discoveredAt", &R::discoveredAt), field("source", &R::source),
                      field("folderCreatedAt", &R::folderCreatedAt), field("folderIdentity", &R::folderIdentity));
};

template <>
struct Describe<catalog::AgentSessionRecord> {
  using R = catalog::AgentSessionRecord;
  static constexpr std::string_view name = "AgentSessionRecord";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("local", &R::local), field("agent", &R::agent),
                      field("name", &R::name), field("createdAt", &R::createdAt),
                      field("lastOpenedAt", &R::lastOpenedAt));
};

template <>
struct Describe<catalog::ProjectCatalog> {
  using R = catalog::ProjectCatalog;
  static constexpr std::string_view name = "ProjectCatalog";
  static constexpr auto fields = std::make_tuple(
      field("schemaVersion", &R::schemaVersion), field("links", &R::links, default_when_missing),
      field("protections", &R::protections, default_when_missing),
      field("activity", &R::activity, default_when_missing),
      field("discoveries", &R::discoveries, default_when_missing),
      field("discoveryTrackingStartedAt", &R::discoveryTrackingStartedAt),
      field("agentSessions", &R::agentSessions, default_when_missing));
};

}  // namespace quillbox::json
