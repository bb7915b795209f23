#pragma once
// The workspace settings document `workspace.json`: the workspace roots and the default root.
// Every list of roots is validated and canonicalized by `normalize` before it is used or stored.
// `load` recovers from the backup or from the defaults and says so in the settings' warning;
// `save` copies the previous file to the backup first. Files are replaced atomically.
#include <optional>
#include <string>

#include "models.hpp"
#include "result.hpp"
#include "storage.hpp"

namespace quillbox::workspace_settings {

/// What the default workspace folder is derived from: `BUILDS_DIR` and the home directory.
struct Environment {
  std::optional<std::string> builds_dir;  ///< the variable's value, unchanged
  std::optional<std::string> home;        ///< none when the home directory cannot be determined
  /// The running process's `BUILDS_DIR`, and `HOME` or else the user database's home directory.
  static Environment from_process();
};

inline constexpr std::uint32_t SCHEMA_VERSION = 1;
inline constexpr std::size_t MAX_ROOTS = 32;

/// The default workspace folder: `BUILDS_DIR` as given, else `Tembrook/Builds` in the home directory.
[[nodiscard]] Result<std::string> default_builds_dir(const Environment& env);

/// Validates and canonicalizes settings. With `current`, a root that is not unchanged must resolve.
[[nodiscard]] Result<models::WorkspaceSettings> normalize(models::WorkspaceSettings settings,
                                                          const models::WorkspaceSettings* current = nullptr);

/// Loads `workspace.json` at `path`, writing defaults on a first start and recovering an unusable file.
[[nodiscard]] Result<models::WorkspaceSettings> load(const std::string& path, const Environment& env,
                                                     const storage::Failpoint& failpoint = {});

/// Normalizes `settings` against `current`, copies the previous file to `workspace.backup.json`
/// and writes the new primary. Returns the settings written (without a warning).
[[nodiscard]] Result<models::WorkspaceSettings> save(const std::string& path, models::WorkspaceSettings settings,
                                                     const models::WorkspaceSettings* current = nullptr,
                                                     const storage::Failpoint& failpoint = {});

}  // namespace quillbox::workspace_settings
