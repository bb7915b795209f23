#pragma once
// Stand-in for moving a file or folder to the user's Trash: the freedesktop Trash through GIO, so
// the desktop's Trash can put it back.
#include <filesystem>

#include "result.hpp"

namespace quillbox::platform::trash {

/// Moves `path` to the current user's Trash. The message is the Trash facility's own error text.
[[nodiscard]] Result<void> move_to_trash(const std::filesystem::path& path);

}  // namespace quillbox::platform::trash
