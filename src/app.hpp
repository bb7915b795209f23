#pragma once
// Start-up pieces that need no user interface, and the dispatch of the page's 39 named commands.
// The GTK shell and the test host both build the state through `setup` and route every call
// through one Dispatcher, so the two transports cannot disagree about what a command does.
#include "result.hpp"
#include "runtime.hpp"
#include "state.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox::app {

/// Answer of one command: compact JSON text of the answer, or the error text shown to the page.
/// Called exactly once, from any thread.
using Reply = std::function<void(Result<std::string>)>;
/// Receives the backend's events ("local-fs-changed", "app-update-progress") with compact JSON payload text.
using EventSink = state::EventSink;

/// Synchronous commands answer on the caller's thread; asynchronous ones from a task of the runtime.
enum class Mode { Sync, Async };

struct CommandEntry {
  std::string_view name;
  Mode mode;
  /// An asynchronous command that waits on GitHub or the update channel: it runs on the runtime's
  /// network pool, so that waiting never holds a worker that local commands need.
  bool network = false;
};

/// The 39 commands the page may call.
[[nodiscard]] std::span<const CommandEntry> command_table();

class Dispatcher {
 public:
  /// Also starts, as a task of `runtime`, the removal of the private folders that runs which are
  /// gone left behind (`platform::scratch::remove_abandoned`).
  Dispatcher(state::AppState& state, runtime::Runtime& runtime);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Runs `command` with the JSON object text `arguments_json` (the page's named arguments). The 8
  // synchronous commands answer on the caller's thread before dispatch returns; the 31 others run
  // as tasks on the async pool, or on the network pool for the commands marked `network`, and
  // answer later from a pool thread. An unknown name answers
  // "Command {} not found".
  void dispatch(std::string_view command, std::string_view arguments_json, Reply reply);

  struct Table;

 private:
  state::AppState& state_;
  runtime::Runtime& runtime_;
  std::shared_ptr<const Table> table_;
};

/// The inputs of the state as this process's environment gives them: HOME, XDG_DATA_HOME,
/// XDG_CONFIG_HOME, BUILDS_DIR and PATH, with `program_path` (see `resolve_program_path`) as the
/// file a self-update replaces. Only the program's entry and the test host call it.
[[nodiscard]] state::Inputs inputs_from_environment(std::filesystem::path program_path);

/// The running program's own file, read from /proc/self/exe once at start-up and kept: once an
/// update has been renamed over it, /proc/self/exe names the old, deleted image. Every symbolic
/// link is resolved, so a program started through a link has the link's target updated and
/// restarted, and the link itself stays as it is.
[[nodiscard]] Result<std::filesystem::path> resolve_program_path();

/// Replaces this process with `program` run with `argv` (argv[0] kept as given, so a start
/// through a link still shows the link's name). Returns only when that fails.
[[nodiscard]] Result<void> exec_program(const std::filesystem::path& program, const std::vector<std::string>& argv);

/// The folder picker's answer to the page: the chosen path as a JSON string, or null when none
/// was chosen. A path that is not valid UTF-8 is refused: the page could only be given another
/// name, which names no folder or a different one.
[[nodiscard]] Result<std::string> picked_folder_answer(const char* path);

/// The setup step: builds the state from `inputs`, installs `events` as its event sink and starts
/// watching its workspace roots.
[[nodiscard]] Result<std::unique_ptr<state::AppState>> setup(state::Inputs inputs, EventSink events = {});

}  // namespace quillbox::app
