/*
 * Keeps the project catalog as a JSON document with a backup beside it, and applies edits to its
 * links, protections, activity log, discoveries and agent sessions. Loading decodes, parses and
 * validates the main file and turns to the backup when that file is missing or unusable; save
 * validates again and writes the backup before the main file. The edit functions change only the
 * ProjectCatalog in memory, so a caller has to call save to keep the change. Links, protections
 * and discoveries compare folders without regard to case, while agent sessions compare them
 * exactly.
 */
#include "catalog.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <unordered_map>

#include <unicode/utf8.h>

#include "paths.hpp"
#include "platform/fs.hpp"
#include "text.hpp"
#include "workspace.hpp"

namespace quillbox::catalog {
namespace fs = platform::fs;
using models::LocalProjectRequest;
using models::RepoRequest;

// Second half of an activity id, so that two entries made in the same millisecond of one run still
// differ. It starts at 0 again in each process.
std::atomic<std::uint64_t> ACTIVITY_SEQUENCE{0};

namespace {

constexpr std::string_view INVALID_LOCAL = "The project catalog contains an invalid local project reference";
constexpr std::string_view INVALID_SESSION = "The project catalog contains an invalid coding-agent session";
constexpr std::string_view TOO_MANY_DISCOVERIES = "The project catalog contains too many discovery records";
// Takes the place of the repository name when a link has none, so that validate_repo_coordinate
// can still check the owner. It is never stored.
constexpr std::string_view PLACEHOLDER_NAME = "placeholder";
// Counted in code points. Two error texts below spell out 500 and have to change together with
// this value.
constexpr std::size_t MAX_REASON_CHARS = 500;

bool ascii_iequal(std::string_view a, std::string_view b) { return text::equal_ignoring_ascii_case(a, b); }

bool same_github(const RepoRequest& a, const RepoRequest& b) {
  return ascii_iequal(a.owner, b.owner) && ascii_iequal(a.name, b.name);
}

// Lower-cases both parts, so Octo/App and octo/app both give octo/app and validate sees them as
// the same repository.
std::string repository_key(std::string_view owner, std::string_view name) {
  return text::to_lower(owner) + "/" + text::to_lower(name);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// True for an empty text as well, so callers check the length first: 32 for a simple UUID, 64 for
// a folder identity.
bool all_hex(std::string_view s) { return std::all_of(s.begin(), s.end(), is_hex); }

// The standard UUID text forms: simple, hyphenated, braced and URN.
bool is_uuid(std::string_view s) {
  if (s.size() == 32) return all_hex(s);
  // Both wrappers are cut down to the 36-character hyphenated form: 38 minus two braces, or 45
  // minus the 9 characters of the prefix. A wrapped UUID without hyphens has another length and is
  // refused.
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() == 45 && s.starts_with("urn:uuid:")) s = s.substr(9);
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Hyphens at these positions split the 32 digits into groups of 8, 4, 4, 4 and 12.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

// Decodes the character at `i` and moves past it; negative for an invalid sequence.
UChar32 next_char(std::string_view s, std::size_t& i) {
  UChar32 c;
  int32_t pos = static_cast<int32_t>(i);
  // U8_NEXT moves pos on by at least one byte even for an invalid sequence, which is what lets the
  // loops over next_char end. It needs a position below the length, so callers test i against the
  // size first.
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  return c;
}

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view truncate_bytes(std::string_view s, std::size_t max_bytes) {
  // The cut moves forward only after a whole character has fitted. With max_bytes 4, three ASCII
  // letters followed by a two-byte character take i from 3 to 5, so the result ends at 3.
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    next_char(s, i);
    if (i > max_bytes) break;
    end = i;
  }
  return s.substr(0, end);
}

// The prefix of at most `max_chars` characters.
std::string_view truncate_chars(std::string_view s, std::size_t max_chars) {
  std::size_t i = 0;
  // An invalid sequence counts as one character here, and a text shorter than max_chars is
  // returned whole.
  for (std::size_t n = 0; n < max_chars && i < s.size(); ++n) next_char(s, i);
  return s.substr(0, i);
}

// Covers the C0 range 0 to 31, DEL at 127 and the C1 range 128 to 159.
bool is_control(char32_t c) { return c <= 31 || (c >= 127 && c <= 159); }

bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const UChar32 c = next_char(s, i);
    // A negative value marks an invalid sequence rather than a control character, so it is passed
    // over before the cast to an unsigned type.
    if (c >= 0 && is_control(static_cast<char32_t>(c))) return true;
  }
  return false;
}

// The NUL separators keep neighbouring fields apart: without them root "a" with folder "bc" and
// root "ab" with folder "c" would share a key. The folder keeps its case, in line with the exact
// comparison in register_agent_session.
std::string session_count_key(const AgentSessionRecord& s) {
  std::string key = s.local.rootId;
  key += '\0';
  key += s.local.folder;
  key += '\0';
  key += s.agent;
  return key;
}

// Compares the project and the agent as well as the id, so a request that pairs a known id with
// another project or agent finds nothing.
bool same_session(const AgentSessionRecord& s, const LocalProjectRequest& local, std::string_view agent,
                  std::string_view id) {
  return s.id == id && s.agent == agent && s.local.rootId == local.rootId && s.local.folder == local.folder;
}

// Orders by root id, then by folder without regard to case, then by the exact folder to settle
// ties. Lower-casing is done once per record instead of in each comparison. Indexes are sorted
// rather than records, so that keys[i] keeps belonging to discoveries[i] during the sort.
void sort_discoveries(std::vector<ProjectDiscovery>& discoveries) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(discoveries.size());
  for (std::size_t i = 0; i < discoveries.size(); ++i) keys.emplace_back(text::to_lower(discoveries[i].local.folder), i);
  std::vector<std::size_t> order(discoveries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto& x = discoveries[a].local;
    const auto& y = discoveries[b].local;
    if (x.rootId != y.rootId) return x.rootId < y.rootId;
    if (keys[a].first != keys[b].first) return keys[a].first < keys[b].first;
    return x.folder < y.folder;
  });
  std::vector<ProjectDiscovery> sorted;
  sorted.reserve(discoveries.size());
  // The order list holds each index once, so no record is moved from twice.
  for (std::size_t i : order) sorted.push_back(std::move(discoveries[i]));
  discoveries = std::move(sorted);
}

}  // namespace

// Readable target text for the activity log, such as r1:Notes. The folder keeps its case, so
// duplicate checks use local_key instead.
std::string local_target(const LocalProjectRequest& local) { return local.rootId + ":" + local.folder; }

// --- Validation ---

std::string local_key(const LocalProjectRequest& local) {
  // Only the folder is lower-cased: with root r1, Notes and notes give the same key, while root R1
  // gives a different one. The duplicate checks and the discovery index rely on this key.
  std::string key = local.rootId;
  key += '\0';
  key += text::to_lower(local.folder);
  return key;
}

// Measures the trimmed texts, the root id in bytes (at most 100) and the folder in code points (at
// most 255). Every failure gives the same message, whichever field caused it.
Result<void> validate_local(const LocalProjectRequest& local) {
  const auto root_id = text::trim_white_space(local.rootId);
  const auto folder = text::trim_white_space(local.folder);
  if (root_id.empty() || root_id.size() > 100) return fail(std::string(INVALID_LOCAL));
  if (folder.empty() || text::code_point_count(folder) > 255) return fail(std::string(INVALID_LOCAL));
  if (!paths::is_single_name(folder)) return fail(std::string(INVALID_LOCAL));
  return {};
}

Result<void> validate_agent_session_fields(std::string_view id, std::string_view agent, std::string_view name,
                                           std::uint64_t created_at, std::uint64_t last_opened_at) {
  const auto invalid = [] { return fail(std::string(INVALID_SESSION)); };
  if (!is_uuid(id)) return invalid();
  if (agent != "claude" && agent != "copilot") return invalid();
  const auto trimmed = text::trim_white_space(name);
  // A change in size means that trimming took something off. Such a name is refused rather than
  // quietly corrected.
  if (trimmed.empty() || trimmed.size() != name.size()) return invalid();
  if (text::code_point_count(name) > 120 || has_control(name)) return invalid();
  // Equal times are allowed, and registration depends on that because it passes the same moment
  // for both.
  if (last_opened_at < created_at || created_at > MAX_TIME || last_opened_at > MAX_TIME) return invalid();
  return {};
}

// Checks the whole catalog without changing it and reports the first broken rule. parse runs it on
// what was read and save runs it before touching the disk, so a rule added here affects both: an
// existing file that breaks it no longer loads.
Result<void> validate(const ProjectCatalog& catalog) {
  if (catalog.schemaVersion != SCHEMA_VERSION) {
    return fail("Unsupported project catalog schema version " + std::to_string(catalog.schemaVersion) +
                "; expected " + std::to_string(SCHEMA_VERSION));
  }
  // The list sizes are checked before the loops, which bounds the work done per record below.
  if (catalog.links.size() > MAX_LINKS) return fail("The project catalog contains too many links");
  if (catalog.protections.size() > MAX_PROTECTIONS) {
    return fail("The project catalog contains too many protected projects");
  }
  if (catalog.activity.size() > MAX_ACTIVITY) return fail("The project catalog contains too many activity entries");
  if (catalog.discoveries.size() > MAX_DISCOVERIES) return fail(std::string(TOO_MANY_DISCOVERIES));
  if (catalog.agentSessions.size() > MAX_AGENT_SESSIONS) {
    return fail("The project catalog contains too many coding-agent sessions");
  }
  if (catalog.discoveryTrackingStartedAt && *catalog.discoveryTrackingStartedAt > MAX_TIME) {
    return fail("The project catalog contains an invalid discovery timestamp");
  }

  // A local project may appear in one link only, and so may a repository. Links without a
  // repository skip the second check, so several projects of one owner can have automatic matching
  // disabled.
  std::unordered_set<std::string> linked_locals, linked_repos;
  for (const auto& link : catalog.links) {
    if (auto ok = validate_local(link.local); !ok) return ok;
    if (auto ok = workspace::validate_repo_coordinate(link.owner, link.repository.value_or(std::string(PLACEHOLDER_NAME)));
        !ok) {
      return ok;
    }
    if (!linked_locals.insert(local_key(link.local)).second) {
      return fail("The project catalog links one local project more than once");
    }
    if (link.repository && !linked_repos.insert(repository_key(link.owner, *link.repository)).second) {
      return fail("The project catalog links one GitHub repository more than once");
    }
  }

  // Local projects and repositories are tracked separately, since one record may cover either or
  // both. As each target occurs at most once, the lookups further down can stop at the first
  // match.
  std::unordered_set<std::string> protected_locals, protected_repos;
  for (const auto& protection : catalog.protections) {
    if (protection.local) {
      if (auto ok = validate_local(*protection.local); !ok) return ok;
      if (!protected_locals.insert(local_key(*protection.local)).second) {
        return fail("The project catalog protects one local project more than once");
      }
    }
    if (!protection.local && !protection.github) return fail("A project protection has no target");
    if (protection.github) {
      if (auto ok = workspace::validate_repo_coordinate(protection.github->owner, protection.github->name); !ok) {
        return ok;
      }
      if (!protected_repos.insert(repository_key(protection.github->owner, protection.github->name)).second) {
        return fail("The project catalog protects one GitHub repository more than once");
      }
    }
    if (protection.reason && text::code_point_count(*protection.reason) > MAX_REASON_CHARS) {
      return fail("A project protection reason exceeds 500 characters");
    }
  }

  for (const auto& entry : catalog.activity) {
    // The four required texts are measured in bytes and must not be empty, while the optional
    // message is measured in code points. One entry outside these limits makes the whole catalog
    // fail to load or save.
    const auto within = [](const std::string& s, std::size_t max) { return !s.empty() && s.size() <= max; };
    if (!within(entry.id, 100) || !within(entry.action, 80) || !within(entry.target, MAX_ACTIVITY_TARGET_BYTES) ||
        !within(entry.outcome, 40) ||
        (entry.message && text::code_point_count(*entry.message) > MAX_ACTIVITY_MESSAGE_CHARS)) {
      return fail("The project catalog contains an invalid activity entry");
    }
  }

  std::unordered_set<std::string> discovered;
  for (const auto& discovery : catalog.discoveries) {
    if (auto ok = validate_local(discovery.local); !ok) return ok;
    if (!discovered.insert(local_key(discovery.local)).second) {
      return fail("The project catalog tracks one local project more than once");
    }
    // The optional fields are checked only when present. The two source values are the ones
    // reconcile_discoveries writes.
    const bool valid =
        discovery.discoveredAt <= MAX_TIME && (!discovery.folderCreatedAt || *discovery.folderCreatedAt <= MAX_TIME) &&
        (!discovery.folderIdentity || (discovery.folderIdentity->size() == 64 && all_hex(*discovery.folderIdentity))) &&
        (discovery.source == "first-seen" || discovery.source == "folder-created");
    if (!valid) return fail("The project catalog contains an invalid discovery record");
  }

  std::unordered_set<std::string> session_ids;
  std::unordered_map<std::string, std::size_t> per_project;
  for (const auto& session : catalog.agentSessions) {
    if (auto ok = validate_local(session.local); !ok) return ok;
    if (auto ok = validate_agent_session_fields(session.id, session.agent, session.name, session.createdAt,
                                                session.lastOpenedAt);
        !ok) {
      return ok;
    }
    if (!session_ids.insert(session.id).second) {
      return fail("The project catalog contains a duplicate coding-agent session");
    }
    // The count rises before the test, so a project may hold exactly the maximum. The key includes
    // the agent, so sessions of claude and copilot in one project are counted apart.
    if (++per_project[session_count_key(session)] > MAX_SESSIONS_PER_PROJECT_AGENT) {
      return fail("The project catalog contains too many coding-agent sessions for one project");
    }
  }
  return {};
}

// --- Reading and writing ---

Result<Parsed> parse(std::string_view text, std::string_view label) {
  auto read = json::read_text<ProjectCatalog>(text);
  if (!read) return fail("Could not parse " + std::string(label) + ": " + read.error());
  Parsed parsed{std::move(*read), false};
  // Versions 1 and 2 are read with the current structure and need only their number raised. This
  // has to happen before validate, which accepts SCHEMA_VERSION alone. The flag tells load to
  // write the result back.
  if (parsed.catalog.schemaVersion == 1 || parsed.catalog.schemaVersion == 2) {
    parsed.catalog.schemaVersion = SCHEMA_VERSION;
    parsed.upgraded = true;
  } else if (parsed.catalog.schemaVersion != SCHEMA_VERSION) {
    return fail("Unsupported project catalog schema version " + std::to_string(parsed.catalog.schemaVersion) +
                "; expected " + std::to_string(SCHEMA_VERSION));
  }
  if (auto ok = validate(parsed.catalog); !ok) return fail(ok.error());
  return parsed;
}

namespace {

// Text of valid UTF-8, or the decoder's description of the first invalid byte.
Result<std::string> decode(std::string bytes) {
  // An offset equal to the size means the whole text is valid.
  if (const std::size_t at = text::valid_utf8_end(bytes); at < bytes.size()) {
    return fail("invalid utf-8 sequence at byte " + std::to_string(at));
  }
  return bytes;
}

}  // namespace

// A usable main file is returned as it is. A missing or unusable one is replaced from the backup,
// and when both are missing an empty catalog is created. If the main file is missing and the
// backup's content is unusable, an empty catalog is started after the backup has been kept under
// another name. The remaining cases are errors, as is any failed write along the way.
Result<ProjectCatalog> load(const std::string& path, const Io& io) {
  const std::string backup_path = storage::sibling(path, "catalog.backup.json");
  auto st = fs::stat_if_exists(path);
  if (!st) return fail("Could not read project catalog at " + path + ": " + st.error().reason());

  std::optional<std::string> rejected;  // the unusable primary's bytes; none when it is missing
  std::string primary_error;
  std::optional<storage::FoundDocument> backup;
  if (!st->has_value()) {
    backup = storage::find_document(backup_path);
    // Only a backup that is really missing makes this a first start. One that exists but cannot be
    // read goes on to the error below, so the empty catalog does not overwrite it.
    if (backup->missing()) {
      // First start: neither the catalog nor its backup exists.
      ProjectCatalog empty;
      if (auto saved = save(path, empty, io); !saved) return fail(saved.error());
      return empty;
    }
    // The main file is gone, so its error text is built from ENOENT. From here on primary_error is
    // set whichever way the main file failed.
    primary_error = "Could not read project catalog at " + path + ": " + fs::Error{"", ENOENT}.reason();
  } else {
    auto bytes = fs::read_file(path);
    // A file that exists but cannot be read ends the load instead of starting a restoration: its
    // content may be good, and restoring would replace it.
    if (!bytes) return fail("Could not read project catalog at " + path + ": " + bytes.error().reason());
    const std::string label = "project catalog at " + path;
    if (auto decoded = decode(*bytes); !decoded) {
      primary_error = "Could not decode " + label + ": " + decoded.error();
    } else if (auto parsed = parse(*decoded, label); !parsed) {
      primary_error = parsed.error();
    } else {
      // The raised version is written back at once, to the backup as well. If that fails, so does
      // the load, although the catalog itself was readable.
      if (parsed->upgraded) {
        if (auto saved = save(path, parsed->catalog, io); !saved) return fail(saved.error());
      }
      return std::move(parsed->catalog);
    }
    // decode worked on a copy, so the original bytes are still complete here and can be preserved
    // before save replaces the file.
    rejected = std::move(*bytes);
    backup = storage::find_document(backup_path);
  }

  const std::string unavailable = primary_error + "; the project catalog backup at " + backup_path +
                                  " is also unavailable: ";
  // Without bytes the backup is either unreadable, which carries its own error, or missing, which
  // is reported as ENOENT.
  if (!backup->bytes) {
    return fail(unavailable + (backup->error ? *backup->error : fs::Error{"", ENOENT}).reason());
  }
  std::optional<std::string> backup_error;
  std::optional<ProjectCatalog> restored;
  if (auto backup_text = decode(*backup->bytes); !backup_text) {
    backup_error = unavailable + "stream did not contain valid UTF-8";
  } else if (auto parsed = parse(*backup_text, "project catalog backup at " + backup_path); !parsed) {
    backup_error = primary_error + "; " + parsed.error();
  } else {
    restored = std::move(parsed->catalog);
  }
  // Two unusable files end start-up with both left as they are.
  if (backup_error && rejected) return fail(*backup_error);

  // The file about to be replaced is kept first: the rejected primary, or, with the primary gone,
  // the unusable backup that the next save would overwrite. A copy kept by an earlier restoration
  // in the same millisecond (or with a clock stuck before the epoch) is never replaced: the next
  // free number is used.
  std::uint64_t stamp = io.clock();
  std::string invalid_name;
  for (;; ++stamp) {
    invalid_name = "catalog.invalid-" + std::to_string(stamp) + ".json";
    // Links are not followed, so a symbolic link with a missing target still counts as a taken
    // name. With 1000 taken, the next try is catalog.invalid-1001.json. The search also ends when
    // a name cannot be examined, and at the largest number, where another step would wrap to 0.
    auto taken = fs::stat_if_exists(storage::sibling(path, invalid_name), fs::Follow::No);
    if (!taken || !taken->has_value() || stamp == std::numeric_limits<std::uint64_t>::max()) break;
  }
  auto keep = [&](const std::string& bytes) {
    return storage::write_atomic(storage::sibling(path, invalid_name), bytes, "invalid project catalog preservation",
                                 io.failpoint);
  };

  // Reaching this branch means the main file was missing: an unusable backup next to a rejected
  // main file has already returned an error. The backup's bytes are present too, because their
  // absence was handled above.
  if (!restored) {
    // The catalog is gone and its backup unusable: start empty, with the backup kept and the log
    // saying where.
    if (auto kept = keep(*backup->bytes); !kept) return fail(kept.error());
    ProjectCatalog fresh;
    append_activity(fresh, "catalog-recovery", "project catalog", "success",
                    "The project catalog was missing and its backup could not be read; the backup was preserved "
                    "as " + invalid_name,
                    io.clock);
    if (auto saved = save(path, fresh, io); !saved) return fail(saved.error());
    return fresh;
  }

  append_activity(*restored, "catalog-recovery", "project catalog", "success",
                  std::string("Recovered the project catalog from its backup"), io.clock);
  // Nothing needs preserving when the main file was missing. Otherwise its bytes must be on disk
  // before the save below, which replaces the file they came from.
  if (rejected) {
    if (auto kept = keep(*rejected); !kept) return fail(kept.error());
  }
  if (auto saved = save(path, *restored, io); !saved) return fail(saved.error());
  return std::move(*restored);
}

// Writes the same bytes to the backup and then to the main file. If the backup write fails, the
// main file is not touched. If the second write fails, the backup already holds the new catalog,
// while load still prefers the main file as long as that one is usable.
Result<void> save(const std::string& path, const ProjectCatalog& catalog, const Io& io) {
  if (auto ok = validate(catalog); !ok) return ok;
  auto parent = storage::parent_directory(path);
  if (!parent) return fail("The project catalog path has no parent directory");
  if (auto made = fs::create_directories(*parent); !made) {
    return fail("Could not create the project catalog directory: " + made.error().reason());
  }
  std::string bytes;
  // Serialization reports trouble by exception. It is turned into an error result here, before
  // either catalog file is written.
  try {
    bytes = json::write_pretty(catalog) + "\n";
  } catch (const std::exception&) {
    return fail(std::string("Could not serialize the project catalog: ") + exception_detail(std::current_exception()));
  }
  if (auto backed_up = storage::write_atomic(storage::sibling(path, "catalog.backup.json"), bytes, "project catalog backup",
                                             io.failpoint);
      !backed_up) {
    return backed_up;
  }
  return storage::write_atomic(path, bytes, "project catalog", io.failpoint);
}

// --- Links and protections ---

bool same_local(const LocalProjectRequest& a, const LocalProjectRequest& b) {
  // Pairwise form of the comparison behind local_key: root ids must match exactly, folders may
  // differ in ASCII case.
  return a.rootId == b.rootId && ascii_iequal(a.folder, b.folder);
}

// A link without a repository is a record with its own meaning: it disables automatic matching for
// the project, whereas clear_link removes the record and restores matching. All checks come before
// the first change, so a failure leaves the catalog as it was.
Result<void> set_link(ProjectCatalog& catalog, std::string_view owner, const LocalProjectRequest& local,
                      const std::optional<std::string>& repository, const Clock& clock) {
  if (auto ok = workspace::validate_repo_coordinate(owner, repository.value_or(std::string(PLACEHOLDER_NAME))); !ok) {
    return ok;
  }
  if (repository) {
    for (const auto& link : catalog.links) {
      // The project's own link is left out of the search, so linking it again to the same
      // repository succeeds.
      if (!same_local(link.local, local) && link.repository && ascii_iequal(link.owner, owner) &&
          ascii_iequal(*link.repository, *repository)) {
        return fail(std::string(owner) + "/" + *repository + " is already linked to another local project");
      }
    }
  }
  // The old link goes whatever its owner was, because validate allows one link per local project.
  // The argument must not refer to a record inside catalog.links, since it is still used after
  // this removal.
  std::erase_if(catalog.links, [&](const ProjectLinkRecord& link) { return same_local(link.local, local); });
  // The owner is stored in lower case, while the log entry keeps the spelling that was passed in.
  catalog.links.push_back(ProjectLinkRecord{text::to_lower(owner), local, repository, clock()});
  if (repository) {
    append_activity(catalog, "link", local_target(local), "success",
                    "Linked to " + std::string(owner) + "/" + *repository, clock);
  } else {
    append_activity(catalog, "unlink", local_target(local), "success", std::string("Automatic matching disabled"),
                    clock);
  }
  return {};
}

// The owner has to match too, so a link of the same project under another owner stays. The log
// entry is written even when no link was removed.
void clear_link(ProjectCatalog& catalog, std::string_view owner, const LocalProjectRequest& local) {
  std::erase_if(catalog.links, [&](const ProjectLinkRecord& link) {
    return ascii_iequal(link.owner, owner) && same_local(link.local, local);
  });
  append_activity(catalog, "automatic-matching", local_target(local), "success",
                  std::string("Automatic matching restored"));
}

// Handles protecting and unprotecting in one pass: the named targets are first released from
// existing records, then a new record is added if they are to be protected. The checks run before
// any record is changed.
Result<void> set_protection(ProjectCatalog& catalog, const std::optional<LocalProjectRequest>& local,
                            const std::optional<RepoRequest>& github, bool is_protected,
                            const std::optional<std::string>& reason, const Clock& clock) {
  if (!local && !github) return fail("Choose a local project or GitHub repository to protect");
  if (github) {
    if (auto ok = workspace::validate_repo_coordinate(github->owner, github->name); !ok) return ok;
  }
  std::optional<std::string> trimmed_reason;
  if (reason) {
    auto trimmed = text::trim_white_space(*reason);
    // A reason made only of white space counts as no reason.
    if (!trimmed.empty()) trimmed_reason = std::string(trimmed);
  }
  if (trimmed_reason && text::code_point_count(*trimmed_reason) > MAX_REASON_CHARS) {
    return fail("Project protection reasons cannot exceed 500 characters");
  }

  // Only the named targets lose their protection: a record that also covers another target keeps it.
  std::vector<ProjectProtection> kept;
  for (auto& record : catalog.protections) {
    if (local && record.local && same_local(*record.local, *local)) record.local.reset();
    if (github && record.github && same_github(*record.github, *github)) record.github.reset();
    // If a record covers r1:notes and octo/app and only r1:notes is named, the record stays for
    // octo/app with its reason and time. A record left without a target is dropped, as validate
    // would refuse it.
    if (record.local || record.github) kept.push_back(std::move(record));
  }
  catalog.protections = std::move(kept);
  // The targets were released above, so this new record is the only one that covers them, and
  // protecting again simply replaces the reason and the time.
  if (is_protected) catalog.protections.push_back(ProjectProtection{local, github, trimmed_reason, clock()});

  std::string target;
  if (local) target = local_target(*local);
  // With both targets given, the text reads r1:notes + octo/app.
  if (github) target += (target.empty() ? "" : " + ") + github->owner + "/" + github->name;
  append_activity(catalog, is_protected ? "protect" : "unprotect", target, "success",
                  std::string(is_protected ? "Destructive actions are blocked" : "Destructive actions are allowed"),
                  clock);
  return {};
}

// Returns a copy of the whole record, so the result may also name a repository protected along
// with the project.
std::optional<ProjectProtection> local_protection(const ProjectCatalog& catalog, const LocalProjectRequest& local) {
  for (const auto& record : catalog.protections) {
    if (record.local && same_local(*record.local, local)) return record;
  }
  return std::nullopt;
}

std::optional<ProjectProtection> github_protection(const ProjectCatalog& catalog, const RepoRequest& github) {
  for (const auto& record : catalog.protections) {
    if (record.github && same_github(*record.github, github)) return record;
  }
  return std::nullopt;
}

// --- Activity log ---

void append_activity(ProjectCatalog& catalog, std::string_view action, std::string_view target,
                     std::string_view outcome, const std::optional<std::string>& message, const Clock& clock) {
  const std::uint64_t now = clock();
  // The atomic step gives entries made at the same time on different threads different numbers.
  // With the clock at 1000 and seven entries made before, the id is 1000-7.
  const std::uint64_t sequence = ACTIVITY_SEQUENCE.fetch_add(1);
  ActivityEntry entry;
  entry.id = std::to_string(now) + "-" + std::to_string(sequence);
  entry.timestamp = now;
  entry.action = action;
  // Cut to the same byte limit that validate checks, so a long target cannot make the next save
  // fail. The message is cut in the same way, by code points.
  entry.target = truncate_bytes(target, MAX_ACTIVITY_TARGET_BYTES);
  entry.outcome = outcome;
  if (message) entry.message = std::string(truncate_chars(*message, MAX_ACTIVITY_MESSAGE_CHARS));
  // Newest entries stand first, so the resize below drops the oldest ones.
  catalog.activity.insert(catalog.activity.begin(), std::move(entry));
  if (catalog.activity.size() > MAX_ACTIVITY) catalog.activity.resize(MAX_ACTIVITY);
}

// --- Discovery reconciliation ---

Result<bool> reconcile_discoveries(ProjectCatalog& catalog, std::vector<models::ScanEntry>& entries,
                                   const std::vector<LocalProjectRequest>& removed,
                                   const std::unordered_set<std::string>& configured_roots,
                                   const std::unordered_set<std::string>* completed_roots, const Clock& clock) {
  // Brings the discovery records in line with a scan and copies each folder's discovery time and
  // source into its entry. True means the catalog changed and needs saving. The clock is read
  // once, so all folders first seen in this pass share one time.
  const std::uint64_t now = clock();
  auto& records = catalog.discoveries;
  bool changed = false;

  const std::size_t before_roots = records.size();
  // Records of roots that are no longer configured are dropped, so a root that is added again
  // later starts with new records.
  std::erase_if(records, [&](const ProjectDiscovery& d) { return !configured_roots.contains(d.local.rootId); });
  changed = changed || records.size() != before_roots;

  // Removal comes before matching, so a folder that is listed as removed and also found by the
  // scan is recorded as new.
  if (!removed.empty()) {
    std::unordered_set<std::string> removed_keys;
    for (const auto& local : removed) removed_keys.insert(local_key(local));
    const std::size_t before = records.size();
    std::erase_if(records, [&](const ProjectDiscovery& d) { return removed_keys.contains(local_key(d.local)); });
    changed = changed || records.size() != before;
  }

  const bool tracking_started = catalog.discoveryTrackingStartedAt.has_value();
  // The index holds positions, so it can be built only after the two removals above, which shift
  // the records.
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < records.size(); ++i) index[local_key(records[i].local)] = i;

  for (auto& entry : entries) {
    const std::string key = local_key(LocalProjectRequest{entry.rootId, entry.folder});
    if (auto found = index.find(key); found != index.end()) {
      auto& record = records[found->second];
      // A difference counts only when both sides have a value, since a missing one proves nothing.
      // Either mismatch is taken to mean that another folder now has this name.
      const bool other_identity =
          record.folderIdentity && entry.folderIdentity && *record.folderIdentity != *entry.folderIdentity;
      const bool other_creation =
          record.folderCreatedAt && entry.folderCreatedAt && *record.folderCreatedAt != *entry.folderCreatedAt;
      if (other_identity || other_creation) {
        record.discoveredAt = now;
        record.source = "first-seen";
        // Both values are replaced even when the scan has none, so nothing of the former folder
        // stays on the record.
        record.folderCreatedAt = entry.folderCreatedAt;
        record.folderIdentity = entry.folderIdentity;
        changed = true;
      } else {
        // For the same folder only gaps are filled in; its discovery time and source stay as they
        // are.
        if (!record.folderCreatedAt && entry.folderCreatedAt) {
          record.folderCreatedAt = entry.folderCreatedAt;
          changed = true;
        }
        if (!record.folderIdentity && entry.folderIdentity) {
          record.folderIdentity = entry.folderIdentity;
          changed = true;
        }
      }
      entry.discoveredAt = record.discoveredAt;
      entry.discoverySource = record.source;
      continue;
    }
    // Changes made earlier in this pass are already in the catalog and the entries, so an error
    // here does not mean that they are untouched.
    if (records.size() >= MAX_DISCOVERIES) return fail(std::string(TOO_MANY_DISCOVERIES));
    ProjectDiscovery record;
    record.local = LocalProjectRequest{entry.rootId, entry.folder};
    // Before tracking has started nothing tells when a folder first appeared, so its creation time
    // is the best estimate. Afterwards a new folder counts as found now, even if it was created
    // long ago.
    if (!tracking_started && entry.folderCreatedAt) {
      record.source = "folder-created";
      // A creation time ahead of the clock is capped: with now at 1000, a folder created at 1500
      // gets 1000 and one created at 400 gets 400.
      record.discoveredAt = std::min(now, *entry.folderCreatedAt);
    } else {
      record.source = "first-seen";
      record.discoveredAt = now;
    }
    record.folderCreatedAt = entry.folderCreatedAt;
    record.folderIdentity = entry.folderIdentity;
    entry.discoveredAt = record.discoveredAt;
    entry.discoverySource = record.source;
    // The current size is the position the new record is about to take, so it has to be read
    // before the push. Indexing it lets a second entry with the same key reuse this record instead
    // of adding a duplicate that validate would refuse.
    index[key] = records.size();
    records.push_back(std::move(record));
    changed = true;
  }

  // Tracking starts once at least one root has been scanned completely. With a null or empty set
  // it stays unset, and later passes still date new folders by their creation time.
  if (completed_roots != nullptr && !completed_roots->empty() && !catalog.discoveryTrackingStartedAt) {
    catalog.discoveryTrackingStartedAt = now;
    changed = true;
  }
  // An unchanged list keeps its order and tells the caller that there is nothing to save.
  if (!changed) return false;
  sort_discoveries(records);
  return true;
}

// --- Agent sessions ---

void sort_agent_sessions(std::vector<AgentSessionRecord>& sessions) {
  // Most recently opened first, then most recently created. The id settles the remaining ties, and
  // as ids are unique the result does not depend on the earlier order.
  std::stable_sort(sessions.begin(), sessions.end(), [](const AgentSessionRecord& a, const AgentSessionRecord& b) {
    if (a.lastOpenedAt != b.lastOpenedAt) return a.lastOpenedAt > b.lastOpenedAt;
    if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
    return a.id < b.id;
  });
}

Result<AgentSessionRegistration> register_agent_session(ProjectCatalog& catalog, const LocalProjectRequest& local,
                                                        std::string_view agent, std::string_view id,
                                                        std::string_view name, const Clock& clock) {
  // Makes room before adding the session, first for its project and agent, then in the whole
  // catalog. Evicted records are handed back so that rollback_agent_session_registration can
  // restore them. Nothing is changed until the fields and the id have been checked.
  const std::uint64_t now = clock();
  if (auto ok = validate_local(local); !ok) return fail(ok.error());
  if (auto ok = validate_agent_session_fields(id, agent, name, now, now); !ok) return fail(ok.error());
  auto& sessions = catalog.agentSessions;
  for (const auto& s : sessions) {
    if (s.id == id) return fail("The generated coding-agent session ID already exists");
  }

  AgentSessionRegistration registration;
  std::vector<std::size_t> same_project;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const auto& s = sessions[i];
    if (s.local.rootId == local.rootId && s.local.folder == local.folder && s.agent == agent) same_project.push_back(i);
  }
  if (same_project.size() >= MAX_SESSIONS_PER_PROJECT_AGENT) {
    // Puts the sessions opened longest ago first; those opened at the same time keep their order
    // in the list.
    std::stable_sort(same_project.begin(), same_project.end(),
                     [&](std::size_t a, std::size_t b) { return sessions[a].lastOpenedAt < sessions[b].lastOpenedAt; });
    std::vector<bool> evict(sessions.size(), false);
    // Goes down to one below the limit to leave a place for the new session. If the limit were 20,
    // 20 sessions would lose one and 22 would lose three, leaving 19 either way.
    for (std::size_t n = 0; n < same_project.size() - (MAX_SESSIONS_PER_PROJECT_AGENT - 1); ++n) {
      evict[same_project[n]] = true;
    }
    std::vector<AgentSessionRecord> kept;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      (evict[i] ? registration.evicted : kept).push_back(std::move(sessions[i]));
    }
    sessions = std::move(kept);
  }
  // Runs after the eviction above, so sessions of other projects are spared when that already made
  // room. One removal is enough for a catalog that was within its limit.
  if (sessions.size() > MAX_AGENT_SESSIONS - 1) {
    auto oldest = std::min_element(sessions.begin(), sessions.end(), [](const auto& a, const auto& b) {
      if (a.lastOpenedAt != b.lastOpenedAt) return a.lastOpenedAt < b.lastOpenedAt;
      return a.createdAt < b.createdAt;
    });
    // Copied before the erase, which invalidates the iterator.
    registration.evicted.push_back(*oldest);
    sessions.erase(oldest);
  }

  registration.record = AgentSessionRecord{std::string(id), local, std::string(agent),
                                           std::string(text::trim_white_space(name)), now, now};
  sessions.push_back(registration.record);
  sort_agent_sessions(sessions);
  return registration;
}

Result<AgentSessionRecord> touch_agent_session(ProjectCatalog& catalog, const LocalProjectRequest& local,
                                               std::string_view agent, std::string_view id, const Clock& clock) {
  const std::uint64_t now = clock();
  for (auto& s : catalog.agentSessions) {
    if (same_session(s, local, agent, id)) {
      // A session registered while the clock ran ahead is never opened before it was made.
      s.lastOpenedAt = std::max(now, s.createdAt);
      // The copy must be taken before sorting: the sort moves records about, and s could then
      // refer to a different session.
      AgentSessionRecord copy = s;
      sort_agent_sessions(catalog.agentSessions);
      return copy;
    }
  }
  return fail("The selected coding-agent session is no longer available");
}

// Undoes register_agent_session when the session was not used: the new record goes and the evicted
// ones return. Other sessions changed in the meantime are left alone.
Result<void> rollback_agent_session_registration(ProjectCatalog& catalog,
                                                 const AgentSessionRegistration& registration) {
  auto& sessions = catalog.agentSessions;
  const auto removed =
      std::erase_if(sessions, [&](const AgentSessionRecord& s) { return s.id == registration.record.id; });
  // When the record is already gone, the evicted sessions are not put back and the catalog stays
  // as it is.
  if (removed == 0) return fail("The unused coding-agent session record is no longer available");
  for (const auto& evicted : registration.evicted) {
    // An evicted session that is back in the list already is not added twice, because validate
    // refuses duplicate ids.
    const bool present = std::any_of(sessions.begin(), sessions.end(),
                                     [&](const AgentSessionRecord& s) { return s.id == evicted.id; });
    if (!present) sessions.push_back(evicted);
  }
  sort_agent_sessions(sessions);
  return {};
}

// Returns a copy, so later changes to the catalog do not show in it, and looking a session up does
// not count as opening it.
std::optional<AgentSessionRecord> agent_session(const ProjectCatalog& catalog, const LocalProjectRequest& local,
                                                std::string_view agent, std::string_view id) {
  for (const auto& s : catalog.agentSessions) {
    if (same_session(s, local, agent, id)) return s;
  }
  return std::nullopt;
}

}  // namespace quillbox::catalog
