#pragma once
// Workspace rules shared by the commands.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git.hpp"
#include "models.hpp"
#include "platform/launcher.hpp"
#include "result.hpp"

namespace quillbox::workspace {

// ---- repository coordinates ------------------------------------------------------------------

/// Checks that `owner` and `name` may name a GitHub repository: an owner of 1 to 39 ASCII
/// letters, digits and hyphens not starting with a hyphen, a name of 1 to 100 ASCII letters,
/// digits, `_`, `.` and `-` other than "." and "..". Purely syntactic; the texts are not changed.
/// Callers holding only an owner pass the name "placeholder".
[[nodiscard]] Result<void> validate_repo_coordinate(std::string_view owner, std::string_view name);

// ---- repository checkout -----------------------------------------------------------------------
//
// A clone runs over SSH into a temporary ".quillbox-checkout-" folder inside the root, with hooks
// disabled and the user's and system's Git configuration ignored, and is then moved into place by
// an exclusive rename, so an existing folder is never overwritten or merged into. The temporary
// folder goes on every path.

/// Where and how a checkout clones. The program passes the defaults; tests point the SSH program
/// at a stand-in that serves local bare repositories.
struct CheckoutOptions {
  std::string git_program = std::string(git::kProgram);
  std::string ssh_program = "/usr/bin/ssh";
  std::string ssh_host = "github.com";
  /// A clone that makes no progress for this long is killed: a hung connection must not hold a
  /// pool thread and the destination's claim for ever; one that receives is never cut.
  std::chrono::milliseconds time_limit = git::kTransferStallLimit;
};

inline constexpr std::string_view CHECKOUT_TEMP_PREFIX = ".quillbox-checkout-";

/// "ssh://git@{host}/{owner}/{name}.git".
[[nodiscard]] std::string clone_address(std::string_view host, const models::RepoRequest& request);

/// The destination `root`/`name` after checking that no entry of the root has that name (ignoring
/// ASCII case) and no project folder of the root already has the repository as its origin.
[[nodiscard]] Result<std::filesystem::path> checkout_destination(const std::filesystem::path& root,
                                                                 const models::RepoRequest& request,
                                                                 std::string_view git_program = git::kProgram);

/// Clones the repository and moves it to `destination`; answers the repository name.
[[nodiscard]] Result<std::string> checkout_repo(const std::filesystem::path& root,
                                                const std::filesystem::path& destination,
                                                const models::RepoRequest& request,
                                                const CheckoutOptions& options = {});
// ---- opening projects, files and links -------------------------------------------------------

/// What the project actions need of the user's session, read afresh for each call.
struct Host {
  std::optional<std::string> path;  ///< PATH
  std::optional<std::string> home;  ///< HOME
  bool file_manager_bus = true;     ///< reveal through the file manager's D-Bus interface
  std::optional<std::string> bus_address;  ///< that bus; none: the user's session bus
  /// PATH and HOME of the program's environment now.
  static Host from_environment();
  [[nodiscard]] platform::launcher::Desktop desktop() const;
};

/// One row of the editor table.
struct EditorCandidate {
  std::string id;
  std::string label;
  std::vector<std::string> programs;  ///< absolute paths or bare names looked up on PATH
  bool open_with_application = false;  ///< opened through the macOS opener with the label
};

/// The fixed editor table: vscode, cursor, zed, xcode.
std::vector<EditorCandidate> editor_candidates();

/// The candidate's program on this machine, or none when the editor is not installed. Editors
/// opened through the macOS opener are never installed here.
std::optional<std::string> editor_program(const EditorCandidate& candidate, const Host& host);

/// The installed editors, in table order.
std::vector<models::EditorOption> available_project_editors(const Host& host);

/// Opens `path` in the editor `editor_id` and returns once it started. "Choose a supported
/// editor", "{} is not installed", "Could not open {}: {}".
[[nodiscard]] Result<void> open_project_editor(const std::string& path, std::string_view editor_id, const Host& host);

/// Opens a credential-free http(s) link in the browser and waits for the opener. "The external URL
/// is invalid", "Only credential-free HTTP and HTTPS URLs can be opened", "Could not open the
/// external URL: ...".
[[nodiscard]] Result<void> open_external_url(std::string_view text, const Host& host);

/// Validates `folder` inside the canonical root and shows it in the file manager.
[[nodiscard]] Result<void> open_local_folder(const std::filesystem::path& root, std::string_view folder,
                                             const Host& host);

/// Shows the user's Trash.
[[nodiscard]] Result<void> open_system_trash(const Host& host);

/// Opens a terminal in the validated folder. "Could not open Terminal: {}".
[[nodiscard]] Result<void> open_project_terminal(const std::string& folder, const Host& host);

/// The validated project path as text, or "The project path is not valid UTF-8".
[[nodiscard]] Result<std::string> project_path_text(const std::filesystem::path& path);

// ---- the project TODO file ---------------------------------------------------------------------

/// The installed TODO editors: vscode, zed, then the system text editor.
std::vector<models::EditorOption> available_todo_editors(const Host& host);

/// Opens a file in the system text editor. "No supported platform text editor is available".
[[nodiscard]] Result<void> open_system_todo_editor(const std::string& path, const Host& host);

/// Points inside `open_project_todo` where a test may act (change the disk) or fail a step.
enum class TodoStep { BeforeCreate, Write, Sync, AfterCreate, BeforeEditor };
/// Returns an errno to fail the step (only Write and Sync), 0 to go on.
using TodoProbe = std::function<int(TodoStep)>;

/// Creates `TODO.md` in the validated folder when missing (never overwriting anything), checks
/// that folder and file are still the objects it examined, and opens the file in the TODO editor.
[[nodiscard]] Result<models::TodoOpenResult> open_project_todo(const std::string& folder, std::string_view editor_id,
                                                               const Host& host, const TodoProbe& probe = {});

// ---- the local README --------------------------------------------------------------------------

/// The display limit of every README, local or from GitHub.
inline constexpr std::uint64_t kReadmeLimit = 2 * 1024 * 1024;

/// Why a README above the display limit is not shown; `source` is "local" or "GitHub".
[[nodiscard]] std::string readme_too_large(std::string_view source);

/// How deep blocks and inlines may nest in a rendered README; anything deeper shows as the text of
/// the container at the limit, so drawing the README costs no more than its length.
inline constexpr int kReadmeNestingLimit = 32;

/// The README of `folder` inside the canonical root as HTML, none when there is no README.
[[nodiscard]] Result<std::optional<std::string>> read_local_readme_html(const std::filesystem::path& root,
                                                                         std::string_view folder);

/// CommonMark with tables, footnotes, strikethrough and task lists to HTML, without raw HTML,
/// without script-bearing link targets and nested no deeper than `kReadmeNestingLimit`.
std::string render_readme_html(std::string_view markdown);

}  // namespace quillbox::workspace
