/*
 * Defines the data records and, for each, the table of JSON keys that the code in `quillbox::json`
 * looks up through `Describe`. A struct and its table are separate: a new member also needs a
 * `field` entry further down, or it stays out of the JSON form. Enums have tables of their own
 * that pair each value with its text, and release dates go through a pair of conversion functions.
 * The tables specialise a template, so they must be visible before any code first uses `Describe`
 * for these types.
 */
#pragma once
// The plain records that cross the command boundary or are embedded in stored documents.
// They carry no behaviour: what a text may hold is checked by the module that uses it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace quillbox::models {

// ---- projects, repositories and workspace settings ------------------------------------------

struct LocalProjectRequest {
  // With `folder` this makes the pair that `ScanEntry` also holds, so a list of these can name
  // entries without carrying the rest of them.
  std::string rootId;
  std::string folder;
  bool operator==(const LocalProjectRequest&) const = default;
};

// `ArchiveRequest` and `VisibilityRequest` spell out the same two members instead of nesting this
// type, which keeps their JSON flat.
struct RepoRequest {
  std::string owner;
  std::string name;
  bool operator==(const RepoRequest&) const = default;
};

struct WorkspaceRoot {
  std::string id;
  std::string label;
  std::string path;
  bool operator==(const WorkspaceRoot&) const = default;
};

struct WorkspaceSettings {
  // Zero until filled in, so a default-constructed value shows no real version.
  std::uint32_t schemaVersion = 0;
  // Plain text beside `roots`: nothing in the type makes it match the id of a listed root, so a
  // lookup has to cope with finding none.
  std::string defaultRootId;
  std::vector<WorkspaceRoot> roots;
  // The only member in these records whose key is marked `default_when_missing`.
  std::optional<std::string> warning;
  bool operator==(const WorkspaceSettings&) const = default;
};

// ---- scan records ----------------------------------------------------------------------------

struct GitHealth {
  // An absent value differs from an empty string, here and in the other optional texts, also under
  // `==`.
  std::optional<std::string> branch;
  std::optional<std::string> upstream;
  // Zero is also the starting value, so a zero here does not by itself show that there is an
  // upstream to compare with.
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  bool dirty = false;
  bool detached = false;
  bool unborn = false;
  std::optional<std::string> error;
  bool operator==(const GitHealth&) const = default;
};

struct ProjectResourceSuggestion {
  std::string key;
  std::string label;
  std::optional<std::string> url;
  // Free text, not an enum: no value table lists what it may hold, so code that branches on it
  // needs a case for unknown text.
  std::string kind;
  std::string provider;
  std::optional<std::string> environment;
  std::string source;
  std::string evidence;
  bool operator==(const ProjectResourceSuggestion&) const = default;
};

struct ScanEntry {
  std::string rootId;
  std::string rootLabel;
  std::string folder;
  bool isGit = false;
  std::optional<std::string> remote;
  // Independent of `isGit` as far as the type goes: test the optional itself before reading it.
  std::optional<GitHealth> gitHealth;
  bool hasReadme = false;
  std::optional<std::string> language;
  std::optional<std::string> languageColor;
  std::uint64_t sourceSizeBytes = 0;
  // Kept beside the byte count because the number alone cannot show that it is partial.
  bool sizeIncomplete = false;
  std::vector<ProjectResourceSuggestion> resourceSuggestions;
  std::optional<std::uint64_t> discoveredAt;
  std::optional<std::string> discoverySource;
  // Kept in memory for the discovery records; never written to JSON.
  std::optional<std::uint64_t> folderCreatedAt;
  std::optional<std::string> folderIdentity;
  // Compares the two memory-only members as well, so entries that give identical JSON can still be
  // unequal.
  bool operator==(const ScanEntry&) const = default;
};

struct WorkspaceRootError {
  std::string rootId;
  std::string label;
  std::string message;
  bool operator==(const WorkspaceRootError&) const = default;
};

// Entries and root errors lie side by side, so a result can report a failed root and still carry
// what the others gave.
struct ScanResult {
  std::vector<WorkspaceRoot> roots;
  std::string revision;
  std::vector<ScanEntry> entries;
  std::vector<WorkspaceRootError> rootErrors;
  // Vectors compare in order: the same entries listed in another order make an unequal result.
  bool operator==(const ScanResult&) const = default;
};

// An upsert carries the whole entry, while a removal needs only the root id and folder that
// identify it.
struct ScanDelta {
  std::vector<ScanEntry> upserts;
  std::vector<LocalProjectRequest> removed;
  std::string revision;
  bool operator==(const ScanDelta&) const = default;
};

struct ScanDeltaRequest {
  // The same element type as `LocalFsChanged::changes`, so such a list can be passed on without
  // conversion.
  std::vector<LocalProjectRequest> changes;
  bool operator==(const ScanDeltaRequest&) const = default;
};

struct LocalFsChanged {
  std::uint64_t generation = 0;
  std::vector<LocalProjectRequest> changes;
  // Separate from `changes`, so the list may be empty while this is set; an empty list alone does
  // not mean there is nothing to do.
  bool fullRescan = false;
  bool operator==(const LocalFsChanged&) const = default;
};

// ---- command requests ------------------------------------------------------------------------

struct ExternalUrlRequest {
  std::string url;
  bool operator==(const ExternalUrlRequest&) const = default;
};

struct ProjectLinkMutation {
  std::string owner;
  LocalProjectRequest local;
  // Optional, so a request can name no repository without using an empty string for it.
  std::optional<std::string> repository;
  bool operator==(const ProjectLinkMutation&) const = default;
};

// Both targets are optional, and the type permits neither, either or both; the code that handles
// the request has to settle each case.
struct ProjectProtectionMutation {
  std::optional<LocalProjectRequest> local;
  std::optional<RepoRequest> github;
  bool isProtected = false;
  std::optional<std::string> reason;
  bool operator==(const ProjectProtectionMutation&) const = default;
};

struct ProjectEditorRequest {
  LocalProjectRequest local;
  std::string editor;
  bool operator==(const ProjectEditorRequest&) const = default;
};

// Has the same members as `ProjectEditorRequest` but is a type of its own, so the compiler keeps
// the two requests apart.
struct ProjectTodoRequest {
  LocalProjectRequest local;
  std::string editor;
  bool operator==(const ProjectTodoRequest&) const = default;
};

struct AppUpdateInstallRequest {
  std::string expectedVersion;
  bool operator==(const AppUpdateInstallRequest&) const = default;
};

struct ArchiveRequest {
  std::string owner;
  std::string name;
  bool archived = false;
  bool operator==(const ArchiveRequest&) const = default;
};

struct VisibilityRequest {
  std::string owner;
  std::string name;
  // Starts as false, which describes a public repository, so code that builds a request should set
  // it explicitly.
  bool isPrivate = false;
  bool operator==(const VisibilityRequest&) const = default;
};

struct PublishRequest {
  std::string rootId;
  std::string folder;
  std::string name;
  std::string description;
  bool isPrivate = false;
  // This and `overrideRisks` start as false, so each has to be asked for.
  bool useExistingRepository = false;
  bool overrideRisks = false;
  std::string scanSnapshot;
  bool operator==(const PublishRequest&) const = default;
};

// ---- command answers -------------------------------------------------------------------------

struct Repo {
  std::string name;
  std::optional<std::string> description;
  bool isPrivate = false;
  bool isArchived = false;
  bool isFork = false;
  // The type records no unit for this number.
  std::uint64_t diskUsage = 0;
  std::uint64_t stargazerCount = 0;
  // Plain text, unlike `AppUpdateInfo::date`: it is neither parsed nor normalised by the date
  // functions here.
  std::string pushedAt;
  std::string url;
  std::optional<std::string> homepageUrl;
  std::optional<std::string> language;
  std::optional<std::string> languageColor;
  bool operator==(const Repo&) const = default;
};

struct RepoList {
  std::string login;
  std::vector<Repo> repos;
  bool operator==(const RepoList&) const = default;
};

// A new enumerator also needs a row in its `Describe` table at the end of this header.
enum class FindingSeverity { Critical, Warning };
// Has two spellings: `debug_name` gives "Worktree", the JSON table "worktree". They are not
// interchangeable. `debug_name` answers "History" for everything but `Worktree`, so a third
// enumerator needs a change there too.
enum class FindingLocation { Worktree, History };

/// "Worktree" or "History": the form used in the key that drops duplicate findings.
std::string_view debug_name(FindingLocation location);

struct SecretFinding {
  std::string file;
  // None where a finding has no line number, so no number has to stand for that.
  std::optional<std::uint64_t> line;
  std::string rule;
  std::string match;
  // The starting values lean to the strict side: critical, and not open to an override until
  // `canOverride` is set.
  FindingSeverity severity = FindingSeverity::Critical;
  FindingLocation where = FindingLocation::Worktree;
  bool canOverride = false;
  bool operator==(const SecretFinding&) const = default;
};

struct PublishScanResult {
  std::uint64_t files = 0;
  // A count of its own: nothing in the type ties it to the length of `skippedFiles`.
  std::uint64_t skipped = 0;
  std::vector<std::string> skippedFiles;
  bool historyScanned = false;
  std::vector<SecretFinding> findings;
  std::string snapshot;
  bool operator==(const PublishScanResult&) const = default;
};

struct PublishResult {
  bool ok = false;
  std::string url;
  std::vector<std::string> steps;
  bool operator==(const PublishResult&) const = default;
};

struct GitInitResult {
  bool initialized = false;
  bool operator==(const GitInitResult&) const = default;
};

struct TodoOpenResult {
  bool created = false;
  std::string editorLabel;
  bool operator==(const TodoOpenResult&) const = default;
};

struct EditorOption {
  std::string id;
  std::string label;
  bool operator==(const EditorOption&) const = default;
};

enum class AppUpdateChannelStatus { Published, NotPublished, PermissionRequired };

/// A point in time with the UTC offset it was given in (the publication time of a release).
struct OffsetDateTime {
  // The starting values form a valid date, 1970-01-01 at midnight UTC, which `format_date_text`
  // can write as it stands.
  std::int32_t year = 1970;
  std::uint8_t month = 1;   // 1..12
  std::uint8_t day = 1;     // 1..31
  std::uint8_t hour = 0;    // 0..23
  std::uint8_t minute = 0;  // 0..59
  // The parser accepts 60 in any minute, so code that turns this into a time elsewhere must be
  // ready for it.
  std::uint8_t second = 0;  // 0..60
  // Must stay below 1000000000: the text form has room for nine digits at most.
  std::uint32_t nanosecond = 0;
  // Negative to the west: -19800 is written "-05:30:00". The parser reads two digits of hours.
  std::int32_t offsetSeconds = 0;  // east of UTC
  // Compares members, not instants: 12:00 at +02:00 and 10:00 at +00:00 are the same moment but
  // unequal here.
  bool operator==(const OffsetDateTime&) const = default;
};

/// "2025-06-01 9:30:00.0 +00:00:00": date, hour without leading zero, fraction without trailing
/// zeros (at least one digit), offset as sign and hours, minutes, seconds.
std::string format_date_text(const OffsetDateTime& time);

/// The inverse of `format_date_text`; none for any other text or an impossible date.
std::optional<OffsetDateTime> parse_date_text(std::string_view text);

struct AppUpdateInfo {
  std::string currentVersion;
  std::string version;
  std::optional<std::string> body;
  std::optional<OffsetDateTime> date;
  bool operator==(const AppUpdateInfo&) const = default;
};

struct AppUpdateCheckResult {
  // A default-constructed result says that nothing is published and carries no update.
  AppUpdateChannelStatus channelStatus = AppUpdateChannelStatus::NotPublished;
  std::optional<AppUpdateInfo> update;
  bool operator==(const AppUpdateCheckResult&) const = default;
};

struct AppUpdateProgress {
  std::uint64_t downloaded = 0;
  // None while the full size is unknown, so a percentage cannot always be worked out; `finished`
  // tells the end without it.
  std::optional<std::uint64_t> total;
  bool finished = false;
  bool operator==(const AppUpdateProgress&) const = default;
};

namespace detail {
// The two layers differ: a failed `Result` is a malformed value, a successful one holding none is
// a null date.
Result<std::optional<OffsetDateTime>> read_date(const nlohmann::json& value);
nlohmann::ordered_json write_date(const std::optional<OffsetDateTime>& date);
}  // namespace detail

}  // namespace quillbox::models

// ---- declarations of keys --------------------------------------------------------------------

namespace quillbox::json {

// The variable arguments let the commas between fields through, and `R` keeps each member pointer
// short. `QB_RECORD(RepoRequest, ...)` specialises `Describe<models::RepoRequest>` with the name
// "RepoRequest", so renaming a struct changes that name too. The keys are separate literals:
// renaming a member leaves its key alone. The macro ends without a semicolon, which each use
// supplies.
#define QB_RECORD(Type, ...)                                          \
  template <>                                                         \
  struct Describe<models::Type> {                                     \
    using R = models::Type;                                           \
    static constexpr std::string_view name = #Type;                   \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__);      \
  }

QB_RECORD(LocalProjectRequest, field("rootId", &R::rootId), field("folder", &R::folder));
QB_RECORD(RepoRequest, field("owner", &R::owner), field("name", &R::name));
QB_RECORD(WorkspaceRoot, field("id", &R::id), field("label", &R::label), field("path", &R::path));
QB_RECORD(WorkspaceSettings, field("schemaVersion", &R::schemaVersion), field("defaultRootId", &R::defaultRootId),
          field("roots", &R::roots), field("warning", &R::warning, default_when_missing));

QB_RECORD(GitHealth, field("branch", &R::branch), field("upstream", &R::upstream), field("ahead", &R::ahead),
          field("behind", &R::behind), field("dirty", &R::dirty), field("detached", &R::detached),
          field("unborn", &R::unborn), field("error", &R::error));
QB_RECORD(ProjectResourceSuggestion, field("key", &R::key), field("label", &R::label), field("url", &R::url),
          field("kind", &R::kind), field("provider", &R::provider), field("environment", &R::environment),
          field("source", &R::source), field("evidence", &R::evidence));
// Leaves out `folderCreatedAt` and `folderIdentity`, which is what keeps them out of the JSON.
QB_RECORD(ScanEntry, field("rootId", &R::rootId), field("rootLabel", &R::rootLabel), field("folder", &R::folder),
          field("isGit", &R::isGit), field("remote", &R::remote), field("gitHealth", &R::gitHealth),
          field("hasReadme", &R::hasReadme), field("language", &R::language),
          field("languageColor", &R::languageColor), field("sourceSizeBytes", &R::sourceSizeBytes),
          field("sizeIncomplete", &R::sizeIncomplete), field("resourceSuggestions", &R::resourceSuggestions),
          field("discoveredAt", &R::discoveredAt), field("discoverySource", &R::discoverySource));
QB_RECORD(WorkspaceRootError, field("rootId", &R::rootId), field("label", &R::label), field("message", &R::message));
QB_RECORD(ScanResult, field("roots", &R::roots), field("revision", &R::revision), field("entries", &R::entries),
          field("rootErrors", &R::rootErrors));
QB_RECORD(ScanDelta, field("upserts", &R::upserts), field("removed", &R::removed), field("revision", &R::revision));
QB_RECORD(ScanDeltaRequest, field("changes", &R::changes));
QB_RECORD(LocalFsChanged, field("generation", &R::generation), field("changes", &R::changes),
          field("fullRescan", &R::fullRescan));

QB_RECORD(ExternalUrlRequest, field("url", &R::url));
QB_RECORD(ProjectLinkMutation, field("owner", &R::owner), field("local", &R::local),
          field("repository", &R::repository));
QB_RECORD(ProjectProtectionMutation, field("local", &R::local), field("github", &R::github),
          field("isProtected", &R::isProtected), field("reason", &R::reason));
QB_RECORD(ProjectEditorRequest, field("local", &R::local), field("editor", &R::editor));
// The same keys as the entry above, so the JSON of these two requests does not show which one it
// is.
QB_RECORD(ProjectTodoRequest, field("local", &R::local), field("editor", &R::editor));
QB_RECORD(AppUpdateInstallRequest, field("expectedVersion", &R::expectedVersion));
QB_RECORD(ArchiveRequest, field("owner", &R::owner), field("name", &R::name), field("archived", &R::archived));
QB_RECORD(VisibilityRequest, field("owner", &R::owner), field("name", &R::name), field("isPrivate", &R::isPrivate));
QB_RECORD(PublishRequest, field("rootId", &R::rootId), field("folder", &R::folder), field("name", &R::name),
          field("description", &R::description), field("isPrivate", &R::isPrivate),
          field("useExistingRepository", &R::useExistingRepository), field("overrideRisks", &R::overrideRisks),
          field("scanSnapshot", &R::scanSnapshot));

QB_RECORD(Repo, field("name", &R::name), field("description", &R::description), field("isPrivate", &R::isPrivate),
          field("isArchived", &R::isArchived), field("isFork", &R::isFork), field("diskUsage", &R::diskUsage),
          field("stargazerCount", &R::stargazerCount), field("pushedAt", &R::pushedAt), field("url", &R::url),
          field("homepageUrl", &R::homepageUrl), field("language", &R::language),
          field("languageColor", &R::languageColor));
QB_RECORD(RepoList, field("login", &R::login), field("repos", &R::repos));
QB_RECORD(SecretFinding, field("file", &R::file), field("line", &R::line), field("rule", &R::rule),
          field("match", &R::match), field("severity", &R::severity), field("where", &R::where),
          field("canOverride", &R::canOverride));
QB_RECORD(PublishScanResult, field("files", &R::files), field("skipped", &R::skipped),
          field("skippedFiles", &R::skippedFiles), field("historyScanned", &R::historyScanned),
          field("findings", &R::findings), field("snapshot", &R::snapshot));
QB_RECORD(PublishResult, field("ok", &R::ok), field("url", &R::url), field("steps", &R::steps));
QB_RECORD(GitInitResult, field("initialized", &R::initialized));
QB_RECORD(TodoOpenResult, field("created", &R::created), field("editorLabel", &R::editorLabel));
QB_RECORD(EditorOption, field("id", &R::id), field("label", &R::label));
// The date uses its own pair of functions, so it appears as a single text or null and not as an
// object of numbers.
QB_RECORD(AppUpdateInfo, field("currentVersion", &R::currentVersion), field("version", &R::version),
          field("body", &R::body), field_with("date", &R::date, &models::detail::read_date, &models::detail::write_date));
QB_RECORD(AppUpdateCheckResult, field("channelStatus", &R::channelStatus), field("update", &R::update));
QB_RECORD(AppUpdateProgress, field("downloaded", &R::downloaded), field("total", &R::total),
          field("finished", &R::finished));

#undef QB_RECORD

template <>
struct Describe<models::FindingSeverity> {
  static constexpr std::string_view name = "FindingSeverity";
  // The array's length is deduced from its rows, so a new value needs only another row of the same
  // `EnumText` type.
  static constexpr std::array values{EnumText<models::FindingSeverity>{models::FindingSeverity::Critical, "critical"},
                                     EnumText<models::FindingSeverity>{models::FindingSeverity::Warning, "warning"}};
};

template <>
struct Describe<models::FindingLocation> {
  static constexpr std::string_view name = "FindingLocation";
  // Lower case, unlike the text of `debug_name`; changing these strings changes the JSON form.
  static constexpr std::array values{EnumText<models::FindingLocation>{models::FindingLocation::Worktree, "worktree"},
                                     EnumText<models::FindingLocation>{models::FindingLocation::History, "history"}};
};

template <>
struct Describe<models::AppUpdateChannelStatus> {
  using E = models::AppUpdateChannelStatus;
  static constexpr std::string_view name = "AppUpdateChannelStatus";
  // The texts are written out by hand and not derived from the enumerators, so renaming an
  // enumerator leaves the JSON as it was.
  static constexpr std::array values{EnumText<E>{E::Published, "published"},
                                     EnumText<E>{E::NotPublished, "notPublished"},
                                     EnumText<E>{E::PermissionRequired, "permissionRequired"}};
};

}  // namespace quillbox::json
