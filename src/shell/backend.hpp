#pragma once
#include <filesystem>

#include "shell/shell.hpp"
#include "state.hpp"

namespace quillbox::shell {

/// The setup step of the real program: builds the shared state from the user's environment and
/// answers its command dispatcher. `program` is the program's file a self-update replaces.
[[nodiscard]] SetupStep backend_setup(std::filesystem::path program);

/// The same on the given inputs: the window benchmark's probe points GitHub at a local fake.
[[nodiscard]] SetupStep backend_setup(state::Inputs inputs);

}  // namespace quillbox::shell
