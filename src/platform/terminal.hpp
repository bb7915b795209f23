#pragma once
// Stand-in for opening a terminal window that runs a program: a terminal emulator found on PATH is
// started in the project folder and given the program and its arguments as a list, so no line is
// ever typed into a shell. The emulator is left running (a detached thread waits for it, as for
// any desktop application the program starts).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace quillbox::platform::terminal {

/// A terminal emulator program found on PATH.
struct Emulator {
  std::string name;     ///< its program name, e.g. "gnome-terminal"
  std::string program;  ///< absolute path
  bool operator==(const Emulator&) const = default;
};

/// The known emulators present in the folders of `path_env`, in order of preference.
[[nodiscard]] std::vector<Emulator> detect(std::string_view path_env);

/// The emulator's arguments that open a window in `folder` running `program` with `args`.
[[nodiscard]] std::vector<std::string> arguments(std::string_view emulator_name, const std::filesystem::path& folder,
                                                 std::string_view program, const std::vector<std::string>& args);

/// Starts the emulator in `folder` (its own process group, standard streams on /dev/null) and
/// returns once it runs. The message is the system's reason when it cannot be started.
[[nodiscard]] Result<void> open(const Emulator& emulator, const std::filesystem::path& folder,
                                std::string_view program, const std::vector<std::string>& args);

}  // namespace quillbox::platform::terminal
