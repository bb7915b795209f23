#pragma once
// Workspace rules shared by the commands.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "git.hpp"
#include "models.hpp"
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
  /// A clone that has not finished by then is killed: a hung connection must not hold a pool
  /// thread and the destination's claim for ever.
  std::chrono::milliseconds time_limit = std::chrono::minutes(30);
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

}  // namespace quillbox::workspace
