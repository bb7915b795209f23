#pragma once
// Stand-in for opening a terminal window that runs a coding agent: a detected terminal emulator
// (see launcher.hpp) is started in the project folder and given the program and its arguments as
// separate entries, so no line is ever typed into a shell.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/launcher.hpp"
#include "result.hpp"

namespace quillbox::platform::terminal {

/// The detected terminals that can be handed a program as a list, in order of preference: an
/// emulator whose words are known, or the system's `x-terminal-emulator` when its links end at
/// one (never at a wrapper).
[[nodiscard]] std::vector<launcher::DetectedTerminal> program_terminals(const launcher::Desktop& desktop);

/// The invocation that opens `terminal` in `folder` running `program` with `args`; none for an
/// emulator that cannot be handed a program as a list (a Debian `x-terminal-emulator` that is a
/// wrapper re-splitting its command line, for instance). The system's default runs as the emulator
/// it resolves to.
[[nodiscard]] std::optional<launcher::Invocation> run_in_terminal(const launcher::DetectedTerminal& terminal,
                                                                  const std::filesystem::path& folder,
                                                                  std::string_view program,
                                                                  const std::vector<std::string>& args);

/// Starts the invocation and returns once it runs; "{context}: {reason}" when it cannot start.
[[nodiscard]] Result<void> open(const launcher::Invocation& invocation, std::string_view context);

}  // namespace quillbox::platform::terminal
