#pragma once
// The safety scan's review of a project: looks for credentials in everything a publish would
// upload. For a folder with a commit it lists every blob and commit message reachable from HEAD
// and the paths of its history; for a folder without one it stages the working tree into a
// temporary index and object store. Each object goes to the content rules (secret_rules.hpp) once,
// read by the object readers (object_reading.hpp). Before either, the repository is checked: the
// publish-repository checks, no history overrides, no local settings that run programs, redirect
// Git or leave objects missing.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "models.hpp"
#include "object_reading.hpp"
#include "object_store.hpp"
#include "result.hpp"
#include "secret_rules.hpp"

namespace quillbox::secrets {

/// The largest Git index the scan copies and the publish keeps a backup of (about two million
/// paths); a larger one fails the operation instead of being held in memory.
inline constexpr std::size_t kIndexFileLimit = 256u << 20;
/// The largest global ignore file the scan reads; a larger one adds no rules, as an unreadable one.
inline constexpr std::size_t kIgnoreFileLimit = 1u << 20;

/// The default `.gitignore` (146 bytes), staged into a snapshot when a folder has none.
inline constexpr std::string_view DEFAULT_GITIGNORE =
    "node_modules/\ndist/\nbuild/\nout/\n.next/\n.nuxt/\n.cache/\ncoverage/\ntarget/\nPods/\n.DS_Store\n"
    ".env\n.env.*\n!.env.example\n*.log\n__pycache__/\nvenv/\n.venv/\n";

/// Label of the repository check inside the scan and the publish preparation.
inline constexpr std::string_view kVerifyLabel = "Could not verify the project Git repository";

/// The safety scan of a project folder (blocking).
[[nodiscard]] Result<models::PublishScanResult> scan_publish(const std::filesystem::path& project,
                                                             const ScanOptions& options = {});

/// Refuses repositories whose local configuration runs programs, redirects Git or may leave
/// objects missing.
[[nodiscard]] Result<void> reject_executable_local_config(const std::filesystem::path& project);

/// True when the project has no `.gitignore` entry of any kind.
[[nodiscard]] Result<bool> needs_default_gitignore(const std::filesystem::path& project);

/// Names of the local and worktree configuration keys matching `pattern`, sorted, unique.
[[nodiscard]] Result<std::vector<std::string>> local_config_keys(const std::filesystem::path& project,
                                                                 std::string_view pattern);

}  // namespace quillbox::secrets
