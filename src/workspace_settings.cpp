/*
 * Loads, validates, recovers and writes the workspace settings document. Loading and saving both
 * pass through normalize: load_document runs it without a current document, while save runs it
 * against the caller's. load tries the primary, then the backup, then the defaults, and tells of a
 * recovery through the settings' warning instead of failing. Writes end in write_bytes, so the
 * primary, the backup and the preserved invalid copy share one atomic writer and one set of error
 * texts. save has to copy the old primary to the backup before replacing it, since load falls back
 * on that copy.
 */
#include "workspace_settings.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <unordered_map>
#include <vector>

#include "json/record.hpp"
#include "paths.hpp"
#include "platform/fs.hpp"
#include "text.hpp"

namespace quillbox::workspace_settings {
namespace fs = platform::fs;
using models::WorkspaceRoot;
using models::WorkspaceSettings;

namespace {

// default_settings uses this both as the root's id and as defaultRootId, which is what lets
// normalize find the default root.
constexpr std::string_view DEFAULT_ROOT_ID = "tembrook-builds";
// Bytes equal characters here, because valid_id admits ASCII only.
constexpr std::size_t MAX_ID_BYTES = 100;
// Counted in code points, so 80 accented letters still fit. The error text in normalize spells out
// 1-80 and has to change along with this.
constexpr std::size_t MAX_LABEL_CHARS = 80;
constexpr std::string_view NO_PARENT = "The workspace settings path has no parent directory";

const storage::Wording& wording() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const storage::Wording w{
      std::string(NO_PARENT),
      "Could not create temporary workspace settings",
      "Could not write workspace settings safely",
      "Could not replace workspace settings atomically",
      "Could not finalize workspace settings",
  };
  return w;
}

// Compares explicit ASCII ranges, so the locale has no say and bytes of multi-byte characters are
// refused: "my_root-1" passes, "my root" fails at the space.
bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > MAX_ID_BYTES) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Result<void> write_bytes(const std::string& path, std::string_view bytes, const storage::Failpoint& failpoint) {
  return storage::write_atomic_worded(path, bytes, wording(), failpoint);
}

// Creates the parent folder before the atomic write, which lets a first start work in an empty
// home directory.
Result<void> write_primary(const std::string& path, const WorkspaceSettings& settings,
                           const storage::Failpoint& failpoint) {
  auto parent = storage::parent_directory(path);
  if (!parent) return fail(std::string(NO_PARENT));
  if (auto made = fs::create_directories(*parent); !made) {
    return fail("Could not create the workspace settings directory: " + made.error().reason());
  }
  // The warning describes one load and must not come back on the next, so it is dropped from a
  // copy; the caller's settings keep theirs.
  WorkspaceSettings stored = settings;
  stored.warning.reset();
  return write_bytes(path, json::write_pretty(stored) + "\n", failpoint);
}

std::string read_failure(const std::string& path, const std::string& reason) {
  return "Could not read workspace settings at " + path + ": " + reason;
}

// Parses, normalizes and checks for moved roots the bytes read from `path`.
Result<WorkspaceSettings> load_document(const std::string& path, const std::string& bytes) {
  // Tested before parsing, so that bad encoding is reported with the file's path and not as a JSON
  // error.
  if (!text::is_valid_utf8(bytes)) return fail(read_failure(path, "stream did not contain valid UTF-8"));
  auto parsed = json::read_text<WorkspaceSettings>(bytes);
  if (!parsed) return fail("Could not parse workspace settings: " + parsed.error());
  std::unordered_map<std::string, std::string> stored_paths;
  // Noted before normalize overwrites the paths with canonical ones, and trimmed the same way, so
  // that surrounding white space alone does not look like a move.
  for (const auto& root : parsed->roots) stored_paths[root.id] = std::string(text::trim_white_space(root.path));
  auto settings = QB_TRY(normalize(std::move(*parsed)));
  for (const auto& root : settings.roots) {
    auto noted = stored_paths.find(root.id);
    // A stored /work/a that now resolves to /data/a is refused, not silently followed. A root that
    // cannot be resolved keeps its stored text in normalize and therefore passes, so an absent
    // folder does not invalidate the document.
    if (noted != stored_paths.end() && !paths::equal(noted->second, root.path)) {
      return fail("Workspace root " + root.label + " changed location; reselect it in workspace settings");
    }
  }
  return settings;
}

// Builds settings with one root. Failing to create the folder is not fatal, because normalize
// without a current document accepts a path it cannot resolve.
Result<WorkspaceSettings> default_settings(const Environment& env) {
  auto folder = QB_TRY(default_builds_dir(env));
  auto created = fs::create_directories(folder);
  auto components = paths::components(folder);
  std::string label = "Projects";
  // /home/u/Tembrook/Builds gives the label "Builds"; a path such as "/", with no ordinary last
  // name, keeps "Projects".
  if (!components.empty() && components.back().kind == paths::Kind::Normal &&
      text::is_valid_utf8(components.back().text)) {
    label = std::string(components.back().text);
  }
  WorkspaceSettings defaults;
  defaults.schemaVersion = SCHEMA_VERSION;
  defaults.defaultRootId = std::string(DEFAULT_ROOT_ID);
  defaults.roots.push_back(WorkspaceRoot{std::string(DEFAULT_ROOT_ID), label, folder});
  auto settings = QB_TRY(normalize(std::move(defaults)));
  // Reported only now because normalize clears the warning.
  if (!created) {
    settings.warning = "The default workspace could not be created at " + folder + ": " + created.error().reason();
  }
  return settings;
}

}  // namespace

Environment Environment::from_process() {
  Environment env;
  // An empty BUILDS_DIR still counts as set, whereas an empty HOME falls through to the user
  // database.
  if (const char* builds = std::getenv("BUILDS_DIR")) env.builds_dir = builds;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    env.home = home;
  } else {
    struct passwd entry {};
    struct passwd* found = nullptr;
    // Holds the strings that entry points to, so pw_dir has to be copied into env.home before this
    // goes out of scope.
    std::vector<char> buffer(16384);
    // getpwuid_r also returns 0 when the user has no entry; found is then null and home stays
    // unset.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0') {
      env.home = found->pw_dir;
    }
  }
  return env;
}

Result<std::string> default_builds_dir(const Environment& env) {
  if (env.builds_dir) return *env.builds_dir;
  if (!env.home) return fail("Could not determine the home directory");
  std::string home = *env.home;
  // Avoids a doubled slash: "/home/u" gains one, while "/" yields "/Tembrook/Builds".
  if (home.empty() || home.back() != '/') home += '/';
  return home + "Tembrook/Builds";
}

// Works on its own copy and returns it only when every check passes. Each root is cleaned and
// canonicalized first, because the duplicate and overlap checks compare the final paths.
Result<WorkspaceSettings> normalize(WorkspaceSettings settings, const WorkspaceSettings* current) {
  settings.warning.reset();
  if (settings.schemaVersion != SCHEMA_VERSION) {
    return fail("Unsupported workspace settings schema version " + std::to_string(settings.schemaVersion) +
                "; expected " + std::to_string(SCHEMA_VERSION));
  }
  // Also bounds the pairwise overlap check below to 32 * 31 / 2 = 496 comparisons.
  if (settings.roots.empty() || settings.roots.size() > MAX_ROOTS) {
    return fail("Configure between 1 and " + std::to_string(MAX_ROOTS) + " workspace roots");
  }
  for (auto& root : settings.roots) {
    if (!valid_id(root.id)) return fail("Invalid workspace root id " + root.id);
    // Trimmed before counting, so a label of spaces counts as 0 characters and is refused.
    root.label = std::string(text::trim_white_space(root.label));
    const std::size_t label_chars = text::code_point_count(root.label);
    if (label_chars < 1 || label_chars > MAX_LABEL_CHARS) {
      return fail("Workspace root labels must contain 1-80 characters");
    }
    const std::string trimmed(text::trim_white_space(root.path));
    if (!trimmed.starts_with('/')) return fail("Workspace root " + root.label + " must use an absolute path");
    for (const auto& component : paths::components(trimmed)) {
      // Has to precede canonicalize, which would resolve ".." away unnoticed.
      if (component.kind == paths::Kind::Parent) {
        return fail("Workspace root " + root.label + " must not contain . or .. path components");
      }
    }
    bool unchanged = false;
    if (current != nullptr) {
      for (const auto& old : current->roots) {
        // Compares the text as stored, before resolution; a root given a new id counts as changed
        // even at the same path.
        if (old.id == root.id && old.path == trimmed) unchanged = true;
      }
    }
    auto canonical = fs::canonicalize(trimmed);
    if (!canonical) {
      // While saving, a new or edited root must exist. An unchanged one may be temporarily absent,
      // so it does not block edits to the others.
      if (current != nullptr && !unchanged) {
        return fail("Could not resolve workspace root " + root.label + " at " + trimmed + ": " +
                    canonical.error().reason());
      }
      root.path = trimmed;
      // Skips the checks that need an existing folder; the path still takes part in the duplicate
      // and overlap checks.
      continue;
    }
    auto st = fs::stat(*canonical);
    if (!st || !st->is_directory()) return fail("Workspace root " + root.label + " is not a directory");
    // The text is the same but the folder behind it is not, for instance after /work became a link
    // to /data/work.
    if (unchanged && !paths::equal(*canonical, trimmed)) {
      return fail("Workspace root " + root.label + " changed location; reselect it before saving");
    }
    root.path = *canonical;
  }
  std::set<std::string> ids;
  std::set<std::string> paths;
  for (const auto& root : settings.roots) {
    // Ids differing only in case, such as "Main" and "main", count as duplicates; the paths below
    // are treated alike.
    if (!ids.insert(text::to_lower(root.id)).second) return fail("Duplicate workspace root id " + root.id);
    if (!paths.insert(text::to_lower(root.path)).second) return fail("Duplicate workspace root path " + root.path);
  }
  for (std::size_t i = 0; i < settings.roots.size(); ++i) {
    for (std::size_t j = i + 1; j < settings.roots.size(); ++j) {
      const auto& a = settings.roots[i].path;
      const auto& b = settings.roots[j].path;
      // Tested both ways because either root of the pair may be the outer one.
      if (paths::starts_with(a, b) || paths::starts_with(b, a)) {
        return fail("Workspace roots cannot overlap: " + a + " and " + b);
      }
    }
  }
  bool has_default = false;
  // An exact match, unlike the duplicate check: "Main" does not select a root called "main".
  for (const auto& root : settings.roots) has_default = has_default || root.id == settings.defaultRootId;
  if (!has_default) return fail("The default workspace root is missing");
  return settings;
}

// Fails only when default_settings fails; every other trouble ends in usable settings that carry a
// warning.
Result<WorkspaceSettings> load(const std::string& path, const Environment& env, const storage::Failpoint& failpoint) {
  const std::string backup_path = storage::sibling(path, "workspace.backup.json");
  const std::string invalid_path = storage::sibling(path, "workspace.invalid.json");
  const auto primary = storage::find_document(path);
  std::optional<storage::FoundDocument> backup;
  // A primary that exists but cannot be read is not missing, so it never counts as a first start.
  if (primary.missing()) {
    backup = storage::find_document(backup_path);
    if (backup->missing()) {
      // First start: neither the primary nor its backup exists.
      auto settings = QB_TRY(default_settings(env));
      if (auto written = write_primary(path, settings, failpoint); !written) {
        settings.warning = "Quillbox could not persist the initial workspace settings: " + written.error();
      }
      return settings;
    }
  }

  std::string primary_error;
  if (primary.bytes) {
    auto loaded = load_document(path, *primary.bytes);
    if (loaded) return loaded;
    primary_error = loaded.error();
  } else {
    // A missing file carries no error of its own, so the ENOENT text is supplied.
    primary_error = read_failure(path, primary.error ? primary.error->reason() : fs::Error{"", ENOENT}.reason());
  }
  if (!backup) backup = storage::find_document(backup_path);

  // What a recovery copies aside before it writes anything: the unusable primary, or, when the
  // primary is gone, the unusable backup (the next save would replace it).
  const storage::FoundDocument& unusable = primary.missing() ? *backup : primary;
  auto preserve = [&]() -> Result<void> {
    // Without bytes there is nothing to copy, and the read error becomes the reason. Both files
    // missing has already returned above, so unusable is a document that was found.
    if (!unusable.bytes) return fail(unusable.error->reason());
    return write_bytes(invalid_path, *unusable.bytes, failpoint);
  };

  std::string backup_error;
  if (backup->bytes) {
    auto restored = load_document(backup_path, *backup->bytes);
    if (restored) {
      WorkspaceSettings settings = std::move(*restored);
      std::string repair_error;
      // The copy comes first, and its failure skips the write, so an unpreserved primary is never
      // overwritten. With no primary there is nothing to set aside.
      if (auto kept = primary.missing() ? Result<void>() : preserve(); !kept) {
        repair_error = "The invalid settings file could not be preserved: " + kept.error();
      } else if (auto written = write_primary(path, settings, failpoint); !written) {
        repair_error = written.error();
      }
      settings.warning =
          repair_error.empty()
              ? "Recovered workspace settings from backup after the primary file failed validation: " + primary_error
              : "Recovered workspace settings from backup after the primary file failed validation (" +
                    primary_error + "), but could not repair the primary file: " + repair_error;
      return settings;
    }
    backup_error = restored.error();
  } else if (!backup->missing()) {
    backup_error = read_failure(backup_path, backup->error->reason());
  }
  // With the primary gone, say why its backup was not used either.
  if (primary.missing()) primary_error += "; the backup at " + backup_path + " is also unusable: " + backup_error;

  auto settings = QB_TRY(default_settings(env));
  std::string warning = "Workspace settings were invalid and Quillbox restored the default workspace: " + primary_error;
  // Must run before write_primary, which replaces the file being preserved.
  auto kept = preserve();
  if (!kept) {
    warning += ". The invalid settings file could not be preserved: " + kept.error();
    // Writing the defaults now would destroy the only copy of the user's file.
    warning += ". The replacement settings could not be persisted: the unreadable settings file was left in place";
  } else if (auto written = write_primary(path, settings, failpoint); !written) {
    warning += ". The replacement settings could not be persisted: " + written.error();
  } else {
    warning += ". The invalid file was preserved at " + invalid_path;
  }
  settings.warning = std::move(warning);
  return settings;
}

Result<WorkspaceSettings> save(const std::string& path, WorkspaceSettings settings, const WorkspaceSettings* current,
                               const storage::Failpoint& failpoint) {
  // Validated before the disk is touched, so rejected settings leave both files as they were.
  auto normalized = QB_TRY(normalize(std::move(settings), current));
  auto parent = storage::parent_directory(path);
  if (!parent) return fail(std::string(NO_PARENT));
  // Needed here already, because the backup is written before write_primary would create the
  // folder.
  if (auto made = fs::create_directories(*parent); !made) {
    return fail("Could not create the workspace settings directory: " + made.error().reason());
  }
  auto primary_stat = fs::stat_if_exists(path);
  if (!primary_stat) return fail("Could not read workspace settings for backup: " + primary_stat.error().reason());
  if (primary_stat->has_value()) {
    // Copied byte for byte without parsing; load validates the backup if it ever needs it.
    auto bytes = fs::read_file(path);
    if (!bytes) return fail("Could not read workspace settings for backup: " + bytes.error().reason());
    if (auto backed_up = write_bytes(storage::sibling(path, "workspace.backup.json"), *bytes, failpoint); !backed_up) {
      return fail(backed_up.error());
    }
  }
  // Reached only once the backup is safely written or there was no previous file.
  if (auto written = write_primary(path, normalized, failpoint); !written) return fail(written.error());
  return normalized;
}

}  // namespace quillbox::workspace_settings
