#pragma once
// The organization document (`MetadataStore`): definitions of categories, tags, roles and
// pillars, and one organization entry per project key; its validation and its file.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "result.hpp"
#include "storage.hpp"

namespace quillbox::metadata {

struct MetadataDefinition {
  std::string id;
  std::string label;
  std::string color;
  std::string description;
  std::uint32_t order = 0;
  bool operator==(const MetadataDefinition&) const = default;
};

struct ProjectResource {
  std::string id;
  std::string label;
  std::string url;
  std::string kind;
  std::string provider;
  std::optional<std::string> environment;
  std::string notes;
  bool pinned = false;
  std::string source;
  std::optional<std::string> sourceKey;
  std::optional<std::string> evidence;
  std::uint64_t createdAt = 0;
  std::uint64_t updatedAt = 0;
  bool operator==(const ProjectResource&) const = default;
};

struct ProjectMetadata {
  std::optional<std::string> categoryId;
  std::vector<std::string> tagIds;
  std::optional<std::string> roleId;
  std::optional<std::uint8_t> priority;
  std::vector<std::string> pillarIds;
  std::string notes;
  std::vector<ProjectResource> resources;
  bool operator==(const ProjectMetadata&) const = default;
};

struct MetadataStore {
  std::uint32_t schemaVersion = 0;
  std::vector<MetadataDefinition> categories;
  std::vector<MetadataDefinition> tags;
  std::vector<MetadataDefinition> roles;
  std::vector<MetadataDefinition> pillars;
  std::map<std::string, ProjectMetadata> projects;  // byte order of the keys
  bool operator==(const MetadataStore&) const = default;
};

inline constexpr std::uint32_t current_schema_version = 2;
/// For files, parsed texts and written bytes alike.
inline constexpr std::size_t size_limit = 16777216;

// ---- validation ------------------------------------------------------------------------------

/// Checks every rule in its fixed order; the first failure is the message. Never changes the document.
[[nodiscard]] Result<void> validate(const MetadataStore& store);

/// Checks one definition list (`kind` is "category", "tag", "role" or "pillar") and answers its ids.
[[nodiscard]] Result<std::set<std::string>> validate_definitions(std::string_view kind,
                                                                 const std::vector<MetadataDefinition>& definitions,
                                                                 std::size_t limit);

/// Checks a project's tag or pillar ids against the ids of that list.
[[nodiscard]] Result<void> validate_references(std::string_view key, std::string_view kind,
                                               const std::vector<std::string>& ids, const std::set<std::string>& known);

// ---- the file --------------------------------------------------------------------------------

struct LoadedStore {
  MetadataStore store;
  bool upgraded = false;  // the text had schema version 1 and was raised to 2
};

/// Reads, upgrades and validates the document at `path`; none when the file does not exist.
/// Never writes.
[[nodiscard]] Result<std::optional<LoadedStore>> load_existing(const std::string& path);

/// Parses a document text; `label` names it in messages ("project metadata at /x/metadata.json").
[[nodiscard]] Result<LoadedStore> parse_store_document(std::string_view text, std::string_view label);

/// The bytes to store: the validated document pretty-printed with a final line feed.
[[nodiscard]] Result<std::string> materialized_contents(const MetadataStore& store);

/// The size check of `materialized_contents` for a document whose compact text is `compact`: the
/// pretty text is measured, not written.
[[nodiscard]] Result<void> check_materialized_size(std::string_view compact);

/// The document at `path`; a missing file is created from the built-in seed, an upgraded one is
/// written back.
[[nodiscard]] Result<MetadataStore> load(const std::string& path, const storage::Failpoint& failpoint = {});

/// Validates and writes the document, after copying the previous file to "metadata.backup.json"
/// beside it. `failpoint` is a test seam handed to the atomic write and copy.
[[nodiscard]] Result<void> save(const std::string& path, const MetadataStore& store,
                                const storage::Failpoint& failpoint = {});

/// The built-in seed document text.
std::string_view seed_text();

}  // namespace quillbox::metadata

template <>
struct quillbox::json::Describe<quillbox::metadata::MetadataDefinition> {
  using R = metadata::MetadataDefinition;
  static constexpr std::string_view name = "MetadataDefinition";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("label", &R::label), field("color", &R::color),
                      field("description", &R::description, default_when_missing), field("order", &R::order));
};

template <>
struct quillbox::json::Describe<quillbox::metadata::ProjectResource> {
  using R = metadata::ProjectResource;
  static constexpr std::string_view name = "ProjectResource";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("label", &R::label), field("url", &R::url), field("kind", &R::kind),
      field("provider", &R::provider, default_when_missing), field("environment", &R::environment, default_when_missing),
      field("notes", &R::notes, default_when_missing), field("pinned", &R::pinned, default_when_missing),
      field("source", &R::source), field("sourceKey", &R::sourceKey, default_when_missing),
      field("evidence", &R::evidence, default_when_missing), field("createdAt", &R::createdAt),
      field("updatedAt", &R::updatedAt));
};

template <>
struct quillbox::json::Describe<quillbox::metadata::ProjectMetadata> {
  using R = metadata::ProjectMetadata;
  static constexpr std::string_view name = "ProjectMetadata";
  static constexpr auto fields = std::make_tuple(
      field("categoryId", &R::categoryId, default_when_missing), field("tagIds", &R::tagIds, default_when_missing),
      field("roleId", &R::roleId, default_when_missing), field("priority", &R::priority, default_when_missing),
      field("pillarIds", &R::pillarIds, default_when_missing), field("notes", &R::notes, default_when_missing),
      field("resources", &R::resources, default_when_missing));
};

template <>
struct quillbox::json::Describe<quillbox::metadata::MetadataStore> {
  using R = metadata::MetadataStore;
  static constexpr std::string_view name = "MetadataStore";
  static constexpr auto fields =
      std::make_tuple(field("schemaVersion", &R::schemaVersion), field("categories", &R::categories),
                      field("tags", &R::tags), field("roles", &R::roles), field("pillars", &R::pillars),
                      field("projects", &R::projects));
};
