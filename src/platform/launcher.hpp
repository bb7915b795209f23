#pragma once
// Handing folders, files and web links to other desktop programs.
//
// Every program is started directly: the program path and each argument are separate entries of
// the argument vector, never a line for a shell. A folder name from the user's disk is therefore
// always one argument (the callers pass absolute paths, so it can never read as an option).
//
// Two forms live here. The macOS forms (`/usr/bin/open` with its flags) are built by pure
// functions so their argument lists can be checked; they are never run or probed on Linux, where
// `/usr/bin/open` may be an unrelated program. The desktop forms are what runs here: the
// desktop's opener (`xdg-open`, else `gio open`) for folders, files and links, the file manager's
// D-Bus interface (org.freedesktop.FileManager1) for a reveal, and terminal emulators and editor
// command-line programs found on PATH.
//
// Programs are looked up in a PATH value given by the caller; empty and relative entries are
// skipped, so the current directory never supplies a program.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace quillbox::platform::launcher {

/// A program with its arguments and, optionally, the directory it starts in.
struct Invocation {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  bool operator==(const Invocation&) const = default;
};

namespace macos {
inline constexpr std::string_view kOpen = "/usr/bin/open";
/// `open {target}`: a web address, or a folder such as the Trash.
Invocation open_target(std::string_view target);
/// `open -R {path}`: Finder shows the item selected.
Invocation reveal(std::string_view path);
/// `open -a {application} {path}`.
Invocation open_with_application(std::string_view application, std::string_view path);
/// `open -e {path}`: TextEdit.
Invocation open_in_text_editor(std::string_view path);
}  // namespace macos

/// The name of the platform the program runs on, as shown to the user.
std::string_view platform_name();

/// The first `{dir}/{name}` that is a regular file (symbolic links followed), over the absolute
/// entries of `path_value` in order. Does not test the execute permission.
std::optional<std::string> find_on_path(std::string_view name, std::string_view path_value);

/// The first `{dir}/{name}` that is an executable regular file, as `find_on_path` searches.
std::optional<std::string> find_executable_on_path(std::string_view name, std::string_view path_value);

/// Whether `path` names a regular file, following symbolic links.
bool is_regular_file(const std::string& path);
/// Whether `path` names a regular file with an execute permission bit, following symbolic links.
bool is_executable_file(const std::string& path);

/// Runs the invocation to completion with the program's own standard streams and judges the end:
/// "{context}: {system error}" when it cannot start or be waited for, "{context}: platform opener
/// exited with {status}" when it fails.
[[nodiscard]] Result<void> run_and_check(const Invocation& invocation, std::string_view context);

/// Starts the invocation and leaves it running; one thread per child waits for it and discards its
/// status. "{context}: {system error}" when it cannot start.
[[nodiscard]] Result<void> spawn_application(const Invocation& invocation, std::string_view context);

/// What the desktop forms need to know of the session.
struct Desktop {
  /// The PATH value programs are looked up in; none: no program is found.
  std::optional<std::string> path;
  /// Ask the file manager over the session bus to reveal items; off: open the folder instead.
  bool file_manager_bus = true;
};

/// The desktop's opener handing `target` (a path or URI) to its default application, or none.
std::optional<Invocation> opener(const Desktop& desktop, std::string_view target);

/// Shows `path` selected in the file manager and waits for the request; when no file manager
/// answers on the session bus, opens `path` itself with the opener and waits for it.
/// `bus_address` names the bus to ask (none: the user's session bus).
[[nodiscard]] Result<void> reveal(const Desktop& desktop, const std::string& path, std::string_view context,
                                  const std::optional<std::string>& bus_address = std::nullopt);

/// A terminal emulator that can be found on PATH.
struct TerminalProgram {
  std::string id;
  std::string label;
  std::string program;  ///< name looked up on PATH
  /// Option that takes the start folder as the next argument; empty: the folder is only the
  /// working directory.
  std::string directory_option;
};

/// Terminal emulators in order of preference (the system's chosen default first).
const std::vector<TerminalProgram>& terminal_programs();

/// A detected terminal: its table row and the program path found.
struct DetectedTerminal {
  const TerminalProgram* terminal;
  std::string program_path;
};
std::vector<DetectedTerminal> detect_terminals(const Desktop& desktop);

/// The terminal opened with a shell in `folder`.
Invocation terminal_in_folder(const DetectedTerminal& terminal, const std::string& folder);

}  // namespace quillbox::platform::launcher
