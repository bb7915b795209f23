#pragma once
#include "shell/shell.hpp"

namespace quillbox::shell {

/// The setup step of the real program: builds the shared state from the user's environment and
/// answers its command dispatcher.
[[nodiscard]] SetupStep backend_setup();

}  // namespace quillbox::shell
