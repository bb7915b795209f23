#pragma once
// Where the organization document lives and how its history is kept.
//
// The history is a journal of content-addressed revision files in the folder `revisions` beside
// the authoritative metadata.json (local app data, or a cloud folder that delivers files late,
// twice or out of order). A revision's id is the SHA-256 of its parents and of the canonical
// form of its document, so a revision file is written once and never changed; two devices that
// make the same change write the same file. Nothing here ever deletes or overwrites a revision.
//
// Guarantees:
// - a save is accepted only when the journal's head is still the revision the page loaded; it
//   writes the revision first, then metadata.json, then (cloud) the local mirror, so a crash at
//   any point leaves a history the next load reads without loss;
// - heads that hold different saves are reported as a conflict that blocks editing; no side is
//   dropped. A head that adds nothing to another is merged like identical heads: a root a
//   device recorded because metadata.json arrived before its revision, and the head whose
//   document such a root took up when the device saved on it. Which revision a root recorded is
//   read from documents alone, so where the files allow more than one reading (a revert to the
//   root's text looks like the revision the root recorded) and the readings would keep different
//   heads, the heads are a conflict;
// - paths that only read (recovery, an unavailable cloud) never write.
//
// Locks of one storage, in the only order they are taken: the handle's resolution mutex (released
// before anything else), `operation_lock` (a whole load or save), `revision_lock` (only to read or
// replace the state, never across file work). The warning lock is taken alone.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "metadata.hpp"
#include "owning_lock.hpp"
#include "result.hpp"
#include "storage.hpp"

namespace quillbox::metadata_storage {

namespace fs = std::filesystem;
using metadata::MetadataStore;

inline constexpr std::uint64_t revision_file_limit = 25165824;
inline constexpr std::uint64_t history_byte_limit = 268435456;
inline constexpr std::size_t revision_count_limit = 2048;

/// Test seams; the program uses the defaults.
struct Seams {
  /// The listing program.
  std::string find_program = "/usr/bin/find";
  /// A listing is stopped once more than this many whole seconds have elapsed.
  std::chrono::seconds listing_limit{4};
  std::chrono::milliseconds poll_interval{20};
  /// Handed to every atomic write and copy.
  storage::Failpoint failpoint;
  /// Called at named points of a save ("checked": the head matched the loaded revision;
  /// "revision-written"; "document-written").
  std::function<void(std::string_view point)> save_point;
};

// ---- the revision journal --------------------------------------------------------------------

struct CloudRevision {
  std::uint32_t schemaVersion = 1;
  std::string id;
  std::vector<std::string> parents;
  MetadataStore store;
};

struct RevisionGraph {
  std::map<std::string, CloudRevision> revisions;
  std::vector<std::string> heads;  ///< ascending
};

struct ListingEntry {
  fs::path path;
  std::uint64_t size = 0;
};

/// Whether `text` is 64 characters of 0-9 and a-f.
[[nodiscard]] bool is_revision_id(std::string_view text);
/// The first 12 characters of an id.
[[nodiscard]] std::string short_id(std::string_view id);

/// The compact form of a valid document; `expected_size` reserves room for it.
[[nodiscard]] Result<std::string> canonical_store(const MetadataStore& store, std::size_t expected_size = 0);
/// The id of a revision; parents in any order, repeats ignored.
[[nodiscard]] Result<std::string> cloud_revision_id(std::vector<std::string> parents, const MetadataStore& store);

/// The revision files of `folder` (created when missing), sorted by path. Files whose names are
/// not revision ids (a cloud drive's conflict copies) are passed over with a warning.
[[nodiscard]] Result<std::vector<ListingEntry>> list_revision_paths(const fs::path& folder, const Seams& seams = {});
/// One revision file, read and verified.
[[nodiscard]] Result<CloudRevision> read_cloud_revision(const fs::path& path);
/// The whole history, every file verified.
[[nodiscard]] Result<std::map<std::string, CloudRevision>> load_revision_files(const fs::path& folder,
                                                                                const Seams& seams = {});
[[nodiscard]] Result<RevisionGraph> build_revision_graph(std::map<std::string, CloudRevision> revisions);
[[nodiscard]] Result<RevisionGraph> load_revision_graph(const fs::path& folder, const Seams& seams = {});
/// Writes a revision once; an identical existing file is accepted without writing. Answers the id.
[[nodiscard]] Result<std::string> write_cloud_revision(const fs::path& folder, std::vector<std::string> parents,
                                                       const MetadataStore& store, const Seams& seams = {});

// ---- head inspection -------------------------------------------------------------------------

struct CloudHead {
  std::string id;
  MetadataStore store;
  std::optional<std::string> conflict;
};

/// Reconciles metadata.json with its journal and answers the current head (see the source).
[[nodiscard]] Result<CloudHead> inspect_cloud_head(const fs::path& metadata_path, bool seed_if_missing,
                                                   const Seams& seams = {});

// ---- storage location ------------------------------------------------------------------------

enum class StorageProvider { Local, ICloud, OneDrive };

[[nodiscard]] std::string_view provider_id(StorageProvider provider);
[[nodiscard]] std::string_view provider_label(StorageProvider provider);

struct StorageMarker {
  std::uint32_t schemaVersion = 1;
  std::string provider;
  std::string rootPath;
};

/// Writes the storage marker.
[[nodiscard]] Result<void> save_marker(const fs::path& marker_path, StorageProvider provider, const fs::path& root,
                                       const Seams& seams = {});
/// Adds `addition` to `target`, separated by one space.
void append_warning(std::optional<std::string>& target, const std::optional<std::string>& addition);

/// The iCloud Drive root under a home directory.
[[nodiscard]] fs::path icloud_root(const fs::path& home);

struct MetadataStorageStatus {
  std::string provider;
  std::string label;
  std::string path;
  std::string localMirrorPath;
  bool syncEnabled = false;
  bool available = false;
  bool readOnly = true;
  std::optional<std::string> warning;
};

/// The revision the page holds. A state a failure for want of space brought about keeps that
/// failure, so the saves it refuses say what no reload can mend.
struct NotLoaded {
  std::optional<std::string> no_space;
};
struct Loaded {
  std::string id;
};
struct Conflict {
  std::optional<std::string> no_space;
};
using RevisionState = std::variant<NotLoaded, Loaded, Conflict>;

/// One resolved storage, shared by the handle and every operation in progress.
class MetadataStorage {
 public:
  MetadataStorage(fs::path metadata_path, fs::path mirror_path, std::optional<std::string> storage_warning,
                  bool read_only, StorageProvider provider, Seams seams);

  const fs::path& metadata_path() const { return metadata_path_; }
  const fs::path& mirror_path() const { return mirror_path_; }
  const std::optional<std::string>& storage_warning() const { return storage_warning_; }
  bool read_only() const { return read_only_; }
  StorageProvider provider() const { return provider_; }
  bool cloud() const { return provider_ != StorageProvider::Local; }

  /// True when the cloud folder exists or could be created under an existing provider root.
  [[nodiscard]] bool ensure_cloud_directory() const;
  /// The id of the loaded revision, or why saving must wait.
  [[nodiscard]] Result<std::string> loaded_journal_revision();
  [[nodiscard]] Result<CloudHead> inspect_before_save() const;
  void set_runtime_warning(std::optional<std::string> warning);
  [[nodiscard]] Result<std::optional<std::string>> runtime_warning() const;
  [[nodiscard]] Result<void> set_state(RevisionState state);
  [[nodiscard]] Result<RevisionState> state();

  [[nodiscard]] Result<MetadataStore> load();
  [[nodiscard]] Result<void> save(const MetadataStore& store);
  [[nodiscard]] MetadataStorageStatus status();

 private:
  Result<MetadataStore> read_mirror_while_unavailable();

  fs::path metadata_path_;
  fs::path mirror_path_;
  std::optional<std::string> storage_warning_;
  SharedOwningLock<std::optional<std::string>> runtime_warning_{std::nullopt, "runtime warning lock unavailable"};
  OwningMutex<std::monostate> operation_lock_{{}, "The project metadata operation lock is unavailable"};
  OwningMutex<RevisionState> revision_lock_{NotLoaded{}, "The project metadata revision lock is unavailable"};
  bool read_only_;
  StorageProvider provider_;
  Seams seams_;
};

/// The process's one way to the storage. Creating it touches nothing on disk; the location is
/// worked out on the first request and kept for the life of the process.
class MetadataStorageHandle {
 public:
  /// `home`: the user's home folder, none when there is none.
  MetadataStorageHandle(fs::path data_dir, std::optional<fs::path> home, Seams seams = {});

  [[nodiscard]] Result<std::shared_ptr<MetadataStorage>> resolve();
  [[nodiscard]] Result<MetadataStore> load();
  [[nodiscard]] Result<void> save(const MetadataStore& store);
  [[nodiscard]] MetadataStorageStatus status();

  const fs::path& data_dir() const { return data_dir_; }

 private:
  std::shared_ptr<MetadataStorage> resolve_now();

  fs::path data_dir_;
  std::optional<fs::path> home_;
  Seams seams_;
  using Resolution = std::variant<std::monostate, std::shared_ptr<MetadataStorage>, std::string>;
  OwningMutex<Resolution> resolution_{{}, "The portfolio data initialization lock is unavailable"};
};

}  // namespace quillbox::metadata_storage

template <>
struct quillbox::json::Describe<quillbox::metadata_storage::CloudRevision> {
  using R = metadata_storage::CloudRevision;
  static constexpr std::string_view name = "CloudRevision";
  static constexpr auto fields = std::make_tuple(field("schemaVersion", &R::schemaVersion), field("id", &R::id),
                                                 field("parents", &R::parents), field("store", &R::store));
};

template <>
struct quillbox::json::Describe<quillbox::metadata_storage::StorageMarker> {
  using R = metadata_storage::StorageMarker;
  static constexpr std::string_view name = "StorageMarker";
  static constexpr auto fields = std::make_tuple(field("schemaVersion", &R::schemaVersion),
                                                 field("provider", &R::provider), field("rootPath", &R::rootPath));
};

template <>
struct quillbox::json::Describe<quillbox::metadata_storage::MetadataStorageStatus> {
  using R = metadata_storage::MetadataStorageStatus;
  static constexpr std::string_view name = "MetadataStorageStatus";
  static constexpr auto fields = std::make_tuple(
      field("provider", &R::provider), field("label", &R::label), field("path", &R::path),
      field("localMirrorPath", &R::localMirrorPath), field("syncEnabled", &R::syncEnabled),
      field("available", &R::available), field("readOnly", &R::readOnly), field("warning", &R::warning));
};
