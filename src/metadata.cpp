/*
 * Validates the organization document and moves it between memory and its file. Loading goes from
 * a bounded read through a UTF-8 check, parsing and the version 1 upgrade to validation; saving
 * validates and serializes first, so a rejected document leaves the disk untouched. Validation
 * takes the definition lists before the projects, because project references are checked against
 * the id sets those lists yield. The only state kept between calls is a per-thread cache of URL
 * verdicts.
 */
#include "metadata.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "platform/fs.hpp"
#include "text.hpp"
#include "url.hpp"

namespace quillbox::metadata {
namespace {

// The label error messages spell this limit out as "1-80", so a change here needs one there too.
constexpr std::size_t max_label = 80;

constexpr std::array resource_kinds{"website",    "domain",        "dns",    "hosting", "database", "analytics",
                                    "monitoring", "documentation", "design", "store",   "admin",    "other"};
constexpr std::array environments{"production", "staging", "development"};
constexpr std::array sources{"manual", "detected", "github"};

template <std::size_t N>
bool one_of(const std::array<const char*, N>& values, std::string_view value) {
  // Comparing a string_view with a C string compares the text, not the pointers; the match is
  // exact and case-sensitive.
  return std::any_of(values.begin(), values.end(), [&](const char* v) { return value == v; });
}

// Accepts 1 to 100 ASCII letters, digits, "_" or "-". Explicit ranges keep the answer independent
// of the locale.
bool identifier(std::string_view id) {
  if (id.empty() || id.size() > 100) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool hex_color(std::string_view color) {
  // The length test comes first so that color[0] and begin() + 1 are valid even for an empty
  // string. "#1a2B3c" passes; "#fff" fails with 4 characters instead of 7.
  if (color.size() != 7 || color[0] != '#') return false;
  return std::all_of(color.begin() + 1, color.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::size_t chars(std::string_view text) { return text::code_point_count(text); }

bool label_fits(std::string_view label) {
  // Surrounding white space does not count: a blank label measures 0 and fails, while 80 letters
  // with a space on either side still fit.
  std::size_t n = chars(text::trim_white_space(label));
  return n >= 1 && n <= max_label;
}

enum class UrlVerdict : std::uint8_t { Fine, Invalid, NotPlainHttp };

UrlVerdict judge_url(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return UrlVerdict::Invalid;
  // A URL that parses can still be refused here. The host is optional, so its presence is tested
  // before it is dereferenced.
  if ((parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host || parsed->host->empty() ||
      !parsed->username.empty() || !parsed->password.empty()) {
    return UrlVerdict::NotPlainHttp;
  }
  return UrlVerdict::Fine;
}

/// Revisions of one history repeat most of their links, and parsing them took much of validating
/// a history: each thread remembers the verdicts it has reached, up to a bound.
UrlVerdict url_verdict(std::string_view text) {
  constexpr std::size_t remembered = 4096;
  // Being thread_local, the map needs no lock when histories are validated on several threads. A
  // verdict depends on the text alone, so an entry cannot go stale.
  thread_local std::unordered_map<std::string, UrlVerdict> verdicts;
  if (auto found = verdicts.find(std::string(text)); found != verdicts.end()) return found->second;
  const UrlVerdict verdict = judge_url(text);
  // Bounds the memory without tracking age: with 4096 verdicts held, the next new text empties the
  // map and is then stored alone.
  if (verdicts.size() >= remembered) verdicts.clear();
  verdicts.emplace(std::string(text), verdict);
  return verdict;
}

Result<void> validate_resource(const std::string& key, const ProjectResource& resource,
                               std::set<std::string>& resource_ids) {
  // The insert doubles as the duplicate test, and an invalid id is refused before it is inserted.
  // The set belongs to one project, so two projects may use the same resource id.
  if (!identifier(resource.id) || !resource_ids.insert(resource.id).second) {
    return fail("Project " + key + " contains an invalid or duplicate resource id");
  }
  if (!label_fits(resource.label)) return fail("Project " + key + " resource labels must contain 1-80 characters");
  const std::string prefix = "Project " + key + " resource " + std::string(text::trim_white_space(resource.label)) + " ";
  if (!one_of(resource_kinds, resource.kind)) return fail(prefix + "has an invalid type");
  if (chars(resource.provider) > 80) return fail(prefix + "provider exceeds 80 characters");
  if (resource.environment && !one_of(environments, *resource.environment)) {
    return fail(prefix + "has an invalid environment");
  }
  if (chars(resource.notes) > 500) return fail(prefix + "notes exceed 500 characters");
  if (!one_of(sources, resource.source)) return fail(prefix + "has an invalid source");
  if (resource.sourceKey && chars(*resource.sourceKey) > 200) return fail(prefix + "source key is too long");
  if (resource.evidence && chars(*resource.evidence) > 500) return fail(prefix + "evidence is too long");
  // The length counts surrounding white space, although the verdict below is on the trimmed text.
  // Checking it first keeps overlong text away from the parser and the verdict cache.
  if (chars(resource.url) > 2048) return fail(prefix + "URL is too long");
  switch (url_verdict(text::trim_white_space(resource.url))) {
    case UrlVerdict::Invalid: return fail(prefix + "has an invalid URL");
    case UrlVerdict::NotPlainHttp: return fail(prefix + "must use an HTTP(S) URL without embedded credentials");
    case UrlVerdict::Fine: break;
  }
  // Equal timestamps pass, as for a resource not changed since it was created.
  if (resource.updatedAt < resource.createdAt) return fail(prefix + "has invalid timestamps");
  return {};
}

Result<void> validate_project(const std::string& key, const ProjectMetadata& project,
                              const std::array<std::set<std::string>, 4>& known) {
  // These names must follow the order in which validate fills the array: categories, tags, roles,
  // pillars. All four sets have the same type, so a swap would compile and check ids against the
  // wrong list.
  const auto& [categories, tags, roles, pillars] = known;
  // The key limit counts bytes, unlike the note and label limits, which go through chars.
  if (text::trim_white_space(key).empty() || key.size() > 500) {
    return fail("Project metadata contains an invalid project key");
  }
  if (project.categoryId && !categories.contains(*project.categoryId)) {
    return fail("Project " + key + " refers to unknown category " + *project.categoryId);
  }
  if (project.roleId && !roles.contains(*project.roleId)) {
    return fail("Project " + key + " refers to unknown role " + *project.roleId);
  }
  QB_TRY(validate_references(key, "tag", project.tagIds, tags));
  QB_TRY(validate_references(key, "pillar", project.pillarIds, pillars));
  // An unset priority is allowed; 0 and 6 fail, 1 and 5 pass.
  if (project.priority && (*project.priority < 1 || *project.priority > 5)) {
    return fail("Project " + key + " has priority " + std::to_string(*project.priority) + "; expected 1-5");
  }
  if (chars(project.notes) > 2000) return fail("Project " + key + " notes exceed 2,000 characters");
  if (project.resources.size() > 100) return fail("Project " + key + " contains too many resources");
  std::set<std::string> resource_ids;
  for (const ProjectResource& resource : project.resources) QB_TRY(validate_resource(key, resource, resource_ids));
  return {};
}

std::string limit_text() { return std::to_string(size_limit); }

Result<void> check_file_size(std::size_t bytes) {
  if (bytes > size_limit) return fail("Project metadata exceeds the " + limit_text() + "-byte safety limit");
  return {};
}

}  // namespace

// The returned ids are what project references are later checked against, so the set is complete
// only once the whole list has passed.
Result<std::set<std::string>> validate_definitions(std::string_view kind,
                                                   const std::vector<MetadataDefinition>& definitions,
                                                   std::size_t limit) {
  const std::string k(kind);
  if (definitions.size() > limit) return fail("Project metadata contains too many " + k + " definitions");
  std::set<std::string> ids;
  std::set<std::string> labels;
  for (const MetadataDefinition& d : definitions) {
    if (!identifier(d.id)) return fail("Invalid " + k + " id " + d.id);
    if (!ids.insert(d.id).second) return fail("Duplicate " + k + " id " + d.id);
    if (!label_fits(d.label)) return fail(k + " labels must contain 1-80 characters");
    std::string_view trimmed = text::trim_white_space(d.label);
    // Labels are compared trimmed and lower-cased, so "Web" and " web " collide, while the message
    // shows the label's own letter case.
    if (!labels.insert(text::to_lower(trimmed)).second) return fail("Duplicate " + k + " label " + std::string(trimmed));
    if (!hex_color(d.color)) return fail(k + " " + d.label + " has invalid color " + d.color + "; expected #RRGGBB");
    if (chars(d.description) > 500) return fail(k + " " + d.label + " description exceeds 500 characters");
  }
  return ids;
}

Result<void> validate_references(std::string_view key, std::string_view kind, const std::vector<std::string>& ids,
                                 const std::set<std::string>& known) {
  // Holds views into the strings of ids, which outlive this set, so no id is copied.
  std::set<std::string_view> seen;
  for (const std::string& id : ids) {
    // Being unknown is tested before being repeated: an unknown id listed twice is reported as
    // unknown.
    if (!known.contains(id)) return fail("Project " + std::string(key) + " refers to unknown " + std::string(kind) + " " + id);
    if (!seen.insert(id).second) return fail("Project " + std::string(key) + " repeats " + std::string(kind) + " " + id);
  }
  return {};
}

Result<void> validate(const MetadataStore& store) {
  // Checked first because the rules below describe the current schema only.
  if (store.schemaVersion != current_schema_version) {
    return fail("Unsupported project metadata schema version " + std::to_string(store.schemaVersion) + "; expected " +
                std::to_string(current_schema_version));
  }
  std::array<std::set<std::string>, 4> known;
  known[0] = QB_TRY(validate_definitions("category", store.categories, 200));
  known[1] = QB_TRY(validate_definitions("tag", store.tags, 1000));
  known[2] = QB_TRY(validate_definitions("role", store.roles, 200));
  known[3] = QB_TRY(validate_definitions("pillar", store.pillars, 200));
  if (store.projects.size() > 10000) return fail("Project metadata contains too many project assignments");
  // The map iterates in key order, so with several faulty projects the same one is reported each
  // time.
  for (const auto& [key, project] : store.projects) QB_TRY(validate_project(key, project, known));
  return {};
}

Result<LoadedStore> parse_store_document(std::string_view text, std::string_view label) {
  // Texts that do not come through load_existing, such as the seed, get their size check here.
  if (text.size() > size_limit) return fail(std::string(label) + " exceeds the " + limit_text() + "-byte safety limit");
  auto store = json::read_text<MetadataStore>(text);
  if (!store) return fail("Could not parse " + std::string(label) + ": " + store.error());
  LoadedStore loaded{std::move(*store), false};
  // The upgrade changes only the version number, and must precede validate, which accepts nothing
  // but the current version. A document with version 3 is left as it is and refused there.
  if (loaded.store.schemaVersion == 1) {
    loaded.store.schemaVersion = current_schema_version;
    loaded.upgraded = true;
  }
  QB_TRY(validate(loaded.store));
  return loaded;
}

Result<std::optional<LoadedStore>> load_existing(const std::string& path) {
  namespace fs = platform::fs;
  auto inspected = fs::stat_if_exists(path);
  if (!inspected) return fail("Could not inspect project metadata at " + path + ": " + inspected.error().reason());
  // An absent file is a success holding an empty optional, distinct from a failed inspection; load
  // relies on this to decide when to seed.
  if (!*inspected) return std::optional<LoadedStore>();
  const std::string too_large =
      "Project metadata at " + path + " exceeds the " + limit_text() + "-byte safety limit";
  if (static_cast<std::uint64_t>((*inspected)->size) > size_limit) return fail(too_large);

  // The file may change between the look and the read: read no more than one byte past the limit
  // whatever it claims, and never wait on something that is not a regular file.
  auto read = fs::read_file(path, size_limit);
  if (!read) return fail("Could not read project metadata at " + path + ": " + read.error().reason());
  std::string content = std::move(*read);
  // Content over the limit means the file holds more than the size inspected above, so the earlier
  // check did not catch it.
  if (content.size() > size_limit) return fail(too_large);
  if (!text::is_valid_utf8(content)) {
    return fail("Could not read project metadata at " + path + ": stream did not contain valid UTF-8");
  }
  auto loaded = QB_TRY(parse_store_document(content, "project metadata at " + path));
  return std::optional<LoadedStore>(std::move(loaded));
}

Result<std::string> materialized_contents(const MetadataStore& store) {
  QB_TRY(validate(store));
  std::string bytes = json::write_pretty(store);
  bytes += '\n';
  // Measured with the line feed included: pretty text of exactly 16777216 bytes is refused,
  // because the stored file would have 16777217.
  QB_TRY(check_file_size(bytes.size()));
  return bytes;
}

// Must stay in step with the layout materialized_contents writes, or a document could pass one
// check and fail the other. It does not validate, so the caller has to.
Result<void> check_materialized_size(std::string_view compact) {
  return check_file_size(json::pretty_size(compact) + 1);  // the final line feed
}

Result<void> save(const std::string& path, const MetadataStore& store, const storage::Failpoint& failpoint) {
  namespace fs = platform::fs;
  // Comes before any directory or file is touched, so an invalid or oversized document changes
  // nothing on disk.
  std::string bytes = QB_TRY(materialized_contents(store));
  auto parent = storage::parent_directory(path);
  if (!parent) return fail("The project metadata path has no parent directory");
  if (auto made = fs::create_directories(*parent); !made) {
    return fail("Could not create the project metadata directory: " + made.error().reason());
  }
  auto existing = fs::stat_if_exists(path);
  if (existing && *existing) {
    // The backup is taken before the file is replaced, and a failed copy ends the save with the
    // previous document still in place.
    QB_TRY(storage::copy_atomic(path, storage::sibling(path, "metadata.backup.json"), "project metadata backup",
                                failpoint));
  }
  return storage::write_atomic(path, bytes, "project metadata", failpoint);
}

Result<MetadataStore> load(const std::string& path, const storage::Failpoint& failpoint) {
  auto existing = QB_TRY(load_existing(path));
  if (!existing) {
    // The seed passes the same parsing and validation as a file, and a failure to store it fails
    // the load.
    LoadedStore seed = QB_TRY(parse_store_document(seed_text(), "the bundled portfolio seed"));
    QB_TRY(save(path, seed.store, failpoint));
    return seed.store;
  }
  // Goes through save, so the version 1 file is kept as the backup before version 2 replaces it. A
  // document already at the current version is not rewritten.
  if (existing->upgraded) QB_TRY(save(path, existing->store, failpoint));
  return std::move(existing->store);
}

std::string_view seed_text() {
  // The included file supplies the initializer, so its content must form a valid string expression
  // here. Static storage keeps the returned view valid for the life of the program.
  static constexpr std::string_view seed =
#include "metadata_seed.inc"
      ;
  return seed;
}

}  // namespace quillbox::metadata
