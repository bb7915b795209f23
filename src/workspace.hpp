#pragma once
// Workspace rules shared by the commands.
#include <string_view>

#include "result.hpp"

namespace quillbox::workspace {

// ---- repository coordinates ------------------------------------------------------------------

/// Checks that `owner` and `name` may name a GitHub repository: an owner of 1 to 39 ASCII
/// letters, digits and hyphens not starting with a hyphen, a name of 1 to 100 ASCII letters,
/// digits, `_`, `.` and `-` other than "." and "..". Purely syntactic; the texts are not changed.
/// Callers holding only an owner pass the name "placeholder".
[[nodiscard]] Result<void> validate_repo_coordinate(std::string_view owner, std::string_view name);

}  // namespace quillbox::workspace
