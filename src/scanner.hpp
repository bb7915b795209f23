#pragma once
// The workspace scanner: which configured roots and project folders may be used, the revision
// fingerprint of the roots' top level, the full scan (one listing per root, then up to 8 workers
// inspecting the project folders), the delta scan of named folders, and the bounded inspection
// of one project folder (size, language, README, suggested links).
//
// Everything here is a blocking function without state. Inside a root, symbolic links are never
// followed when deciding what a folder or file is; only `.git` is tested following links, and the
// root path itself is canonicalized.
//
// Threads of a full scan: the calling thread lists every root, then starts the workers and joins
// them all before it returns. The workers share the candidate list (read-only), an atomic index
// of the next candidate, and the result list under one mutex held only for an append.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "git.hpp"
#include "models.hpp"
#include "result.hpp"

namespace quillbox::scanner {

/// Bounds of the walk of one project folder.
struct WalkLimits {
  std::size_t max_entries = 50'000;
  std::chrono::milliseconds time_limit{750};
};

/// How a scan runs: the Git program and the walk bounds (tests shrink both), the worker cap.
struct ScanOptions {
  std::string git_program = std::string(git::kProgram);
  WalkLimits walk;
  std::size_t max_workers = 8;
};

/// One project folder found while listing, waiting for inspection.
struct Candidate {
  std::optional<std::uint64_t> folder_created_at;  ///< birth time, ms since the epoch
  std::string root_id;
  std::string root_label;
  std::string folder;           ///< the file name as text (invalid UTF-8 as U+FFFD)
  std::filesystem::path path;   ///< canonical root joined with the exact file name
  std::optional<std::string> identity;
  std::size_t root_index = 0;
  bool is_git = false;
};

/// What the inspection of one project folder finds; copied unchanged into its ScanEntry.
struct LocalProjectFacts {
  std::optional<std::string> language;
  std::optional<std::string> language_color;
  std::uint64_t source_size_bytes = 0;
  bool size_incomplete = false;
  bool has_readme = false;
  std::vector<models::ProjectResourceSuggestion> resource_suggestions;
};

// ---- roots and folders ----

/// The root's canonical path, or "Workspace {} is unavailable at {}: {}", "Workspace {} is not a
/// directory at {}", "Workspace {} changed location; reselect it in workspace settings".
[[nodiscard]] Result<std::filesystem::path> resolve_workspace_root(const models::WorkspaceRoot& root);

/// True when `folder` names exactly one entry directly inside a root: not empty, not "." or "..",
/// no separator (a trailing one included, so "app/" never names a second project beside "app"),
/// no NUL byte.
[[nodiscard]] bool is_single_folder_name(std::string_view folder);

/// The project path of `folder` inside the canonical `root`, or "Invalid folder name", "No such
/// local project folder: {}", "Project folders must be real directories inside the builds
/// directory", "Hidden project folders must be Git repositories".
[[nodiscard]] Result<std::filesystem::path> resolve_folder(const std::filesystem::path& root, std::string_view folder);

/// 64 hex digits of SHA-256("unix-inode" NUL inode-LE64), the inode read following links; none
/// when the path's metadata cannot be read.
[[nodiscard]] std::optional<std::string> folder_identity(const std::filesystem::path& path);

/// Each byte as two lowercase hexadecimal digits.
[[nodiscard]] std::string hex_digest(std::span<const std::uint8_t> bytes);

// ---- revision, scans ----

/// 16 hex digits of SipHash-1-3 (zero keys) over the roots and their top-level directories.
[[nodiscard]] std::string workspace_revision(const std::vector<models::WorkspaceRoot>& roots);

/// Lists every root and inspects every project folder on up to `options.max_workers` workers.
[[nodiscard]] Result<models::ScanResult> scan_workspace(const std::vector<models::WorkspaceRoot>& roots,
                                                        const ScanOptions& options = {});

/// Re-inspects the named folders: an upsert for each that is a project, a removal otherwise.
[[nodiscard]] Result<models::ScanDelta> scan_delta(const std::vector<models::WorkspaceRoot>& roots,
                                                   const std::vector<models::LocalProjectRequest>& changes,
                                                   const ScanOptions& options = {});

// ---- inspection of one project ----

/// Size, language, README and suggestions of the folder at `path`. Never fails.
[[nodiscard]] LocalProjectFacts inspect_local_project(const std::filesystem::path& path, const WalkLimits& limits = {});

/// Suggested links from package.json, CNAME and hosting configuration files.
[[nodiscard]] std::vector<models::ProjectResourceSuggestion> detect_resource_suggestions(
    const std::filesystem::path& path);

/// The README file at the top level of `folder`, if there is one.
[[nodiscard]] std::optional<std::filesystem::path> find_readme(const std::filesystem::path& folder);

/// The hosting provider whose default domain serves `url`, or the empty text.
[[nodiscard]] std::string provider_for_url(std::string_view url);

/// The language and colour of a file extension (lower-cased), if the table names one.
struct Language {
  std::string_view name;
  std::string_view color;
};
[[nodiscard]] std::optional<Language> language_for_extension(std::string_view lowercase_extension);

/// Folder names lower-cased, compared as UTF-8 bytes (a prefix first); the sort key of scans.
[[nodiscard]] std::string folder_sort_key(std::string_view folder);

}  // namespace quillbox::scanner
