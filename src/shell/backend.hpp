#pragma once
#include <filesystem>

#include "shell/shell.hpp"

namespace quillbox::shell {

/// The setup step of the real program: builds the shared state from the user's environment and
/// answers its command dispatcher. `program` is the program's file a self-update replaces.
[[nodiscard]] SetupStep backend_setup(std::filesystem::path program);

}  // namespace quillbox::shell
