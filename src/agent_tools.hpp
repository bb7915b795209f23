#pragma once
// Coding-agent launch: the agent's command line (program, configured words with the session words
// inserted before the first "--"), the line a terminal is given ("cd -- {folder} && {agent}"), the
// fixed AppleScripts that open Terminal or iTerm2 on macOS and the osascript argument list.
// Everything here is a pure function; starting the terminal is the platform launcher's job.
//
// A folder name is outside input. Any word that reaches a terminal line is quoted unless it is made
// only of characters no shell gives a meaning to, and a word holding a control character (or a path
// that is not valid UTF-8) is refused: a typed line must run exactly what it names.
//
// Below the launch words: the developer-tool settings (`agent-tools.json`) with their loading,
// recovery and backup-first saving, the detection of terminals, agents and TODO editors, the
// argument rules and the answer of the settings commands.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalog.hpp"
#include "json/record.hpp"
#include "models.hpp"
#include "platform/launcher.hpp"
#include "platform/process.hpp"
#include "result.hpp"
#include "workspace.hpp"

namespace quillbox::agent_tools {

/// Which session the agent opens.
struct AgentSessionLaunch {
  enum class Kind { New, Resume, Picker };
  Kind kind = Kind::Picker;
  std::string id;    ///< New and Resume
  std::string name;  ///< New and Resume
  bool operator==(const AgentSessionLaunch&) const = default;
};

/// "new", "resume" or "picker".
[[nodiscard]] std::string_view action_word(AgentSessionLaunch::Kind kind);

/// "GitHub Copilot" for "copilot", "Claude" for "claude"; none for any other id.
[[nodiscard]] std::optional<std::string_view> agent_label(std::string_view agent);

/// The words that select the session, by kind and agent.
[[nodiscard]] std::vector<std::string> session_words(std::string_view agent, const AgentSessionLaunch& session);

/// The configured words with `session` inserted as one block before the first word that is exactly
/// "--", or appended when there is none.
[[nodiscard]] std::vector<std::string> insert_session_words(std::vector<std::string> configured,
                                                            const std::vector<std::string>& session);

/// One word for a shell line: unchanged when every character is safe, else in single quotes with
/// each inner single quote written as '\''. An empty word becomes ''.
[[nodiscard]] std::string quote_word(std::string_view word);
/// The words quoted one by one and joined with single spaces.
[[nodiscard]] std::string quote_words(const std::vector<std::string>& words);

/// "cd -- {folder} && {program} {words...}", every word quoted. Refuses a folder or program path
/// that is not valid UTF-8 and any word holding a control character.
[[nodiscard]] Result<std::string> terminal_command_line(std::string_view folder, std::string_view program,
                                                        const std::vector<std::string>& words);

inline constexpr std::string_view TERMINAL_SCRIPT =
    "on run argv\ntell application \"Terminal\"\n  activate\n  do script (item 1 of argv)\nend tell\nend run";
inline constexpr std::string_view ITERM2_SCRIPT =
    "on run argv\ntell application \"iTerm2\"\n  activate\n  create window with default profile\n"
    "  tell current session of current window to write text (item 1 of argv)\nend tell\nend run";

/// The AppleScript for a terminal id ("terminal" or "iterm2"); none for any other.
[[nodiscard]] std::optional<std::string_view> apple_script(std::string_view terminal_id);

/// The arguments of /usr/bin/osascript: "-e", the script, "--", the command line.
[[nodiscard]] std::vector<std::string> osascript_arguments(std::string_view script, std::string_view command_line);

inline constexpr std::string_view LAUNCH_FAILED = "Could not open the coding agent terminal";
/// The message for a launcher that ended unsuccessfully: its trimmed standard error, or its exit status.
[[nodiscard]] std::string launcher_failure(const platform::process::ExitStatus& status, std::string_view stderr_bytes);

/// The `request` argument of `launch_project_agent`.
struct LaunchProjectAgentRequest {
  models::LocalProjectRequest local;
  std::string agent;
  std::string action;
  std::optional<std::string> sessionId;
  std::optional<std::string> name;
  bool operator==(const LaunchProjectAgentRequest&) const = default;
};

/// The answer of `launch_project_agent`.
struct AgentLaunchResult {
  std::string agentLabel;
  std::string terminalLabel;
  std::string action;
  std::optional<std::string> sessionId;
  std::optional<std::string> sessionName;
  std::optional<std::string> warning;
  bool operator==(const AgentLaunchResult&) const = default;
};

/// The answer of a launch that succeeded, before any warning.
[[nodiscard]] AgentLaunchResult launch_result(std::string_view agent_label, std::string_view terminal_label,
                                              const AgentSessionLaunch& session);

/// A launch made ready: what runs, with which words, in which terminal.
struct PreparedAgentLaunch {
  std::string program;             ///< the agent program's canonical path
  std::vector<std::string> words;  ///< configured words with the session words inserted
  platform::launcher::DetectedTerminal terminal;
  std::string terminal_label;
  std::string agent_label;
};

/// Opens the terminal in `folder` running the agent (the desktop stand-in for the AppleScript:
/// the program and its words go to the emulator as a list). The terminal line is still built
/// first, so a folder or word that could not be typed safely is refused here as well.
[[nodiscard]] Result<AgentLaunchResult> launch_prepared(const PreparedAgentLaunch& prepared,
                                                        const std::filesystem::path& folder,
                                                        const AgentSessionLaunch& session);

// ---- the launch command's own rules ----

/// The session a launch request asks for: "new" needs a name that is not blank (trimmed) and gets
/// the id `new_id` makes; "resume" needs the id of a session of this project and agent in
/// `catalog`, compared exactly; "picker" needs nothing; any other action is refused.
[[nodiscard]] Result<AgentSessionLaunch> choose_session(const LaunchProjectAgentRequest& request,
                                                        const catalog::ProjectCatalog& catalog,
                                                        const std::function<Result<std::string>()>& new_id);

/// The message of the `open-agent` activity entry for a launch that succeeded.
[[nodiscard]] std::string open_agent_message(const AgentLaunchResult& result);

/// The answer after a failed launch whose registration could not be undone.
[[nodiscard]] std::string with_restore_failure(std::string_view launch_error, std::string_view undo_error);

}  // namespace quillbox::agent_tools

namespace quillbox::json {

template <>
struct Describe<agent_tools::LaunchProjectAgentRequest> {
  using R = agent_tools::LaunchProjectAgentRequest;
  static constexpr std::string_view name = "LaunchProjectAgentRequest";
  static constexpr auto fields =
      std::make_tuple(field("local", &R::local), field("agent", &R::agent), field("action", &R::action),
                      field("sessionId", &R::sessionId), field("name", &R::name));
};

template <>
struct Describe<agent_tools::AgentLaunchResult> {
  using R = agent_tools::AgentLaunchResult;
  static constexpr std::string_view name = "AgentLaunchResult";
  static constexpr auto fields =
      std::make_tuple(field("agentLabel", &R::agentLabel), field("terminalLabel", &R::terminalLabel),
                      field("action", &R::action), field("sessionId", &R::sessionId),
                      field("sessionName", &R::sessionName), field("warning", &R::warning));
};

}  // namespace quillbox::json

// ---- developer-tool settings (agent-tools.json) -------------------------------------------------

namespace quillbox::agent_tools {

/// The stored settings; `warning` is a notice left by loading, held in memory only.
struct AgentToolSettings {
  std::uint32_t schemaVersion = 0;
  std::string terminalId;
  std::string todoEditorId;
  std::string copilotArgs;
  std::string claudeArgs;
  std::optional<std::string> warning;
  bool operator==(const AgentToolSettings&) const = default;
};

/// A detected terminal as the page sees it.
struct TerminalOption {
  std::string id;
  std::string label;
  bool operator==(const TerminalOption&) const = default;
};

/// A coding agent as the page sees it.
struct AgentOption {
  std::string id;
  std::string label;
  bool available = false;
  bool operator==(const AgentOption&) const = default;
};

/// The answer of both settings commands.
struct AgentToolSettingsResponse {
  AgentToolSettings settings;
  std::vector<TerminalOption> terminals;
  std::vector<AgentOption> agents;
  std::vector<models::EditorOption> todoEditors;
  std::string platform;
  std::optional<std::string> warning;
};

/// A detected terminal: the program that opens it, its id and label.
struct TerminalSpec {
  std::string program;
  std::string id;
  std::string label;
};

using workspace::Host;

inline constexpr std::size_t kMaxArgumentText = 2000;
inline constexpr std::size_t kMaxArguments = 64;
inline constexpr std::size_t kMaxArgument = 1000;

/// Reads settings from a parsed command argument; a missing `todoEditorId` takes the default now.
[[nodiscard]] Result<AgentToolSettings> read_settings(const nlohmann::json& value, const Host& host);

[[nodiscard]] Result<AgentToolSettings> load(const std::filesystem::path& path, const Host& host);
[[nodiscard]] Result<void> save(const std::filesystem::path& path, const AgentToolSettings& settings, const Host& host);
/// Writes `settings` to `path` alone: no validation, no backup, no directory creation.
[[nodiscard]] Result<void> write_primary(const std::filesystem::path& path, const AgentToolSettings& settings);
/// Reads one JSON document and validates it leniently.
[[nodiscard]] Result<AgentToolSettings> parse(std::string_view text, std::string_view label, const Host& host);
[[nodiscard]] Result<void> validate(const AgentToolSettings& settings, bool require_available_terminal,
                                    bool refuse_session_arguments, const Host& host);

AgentToolSettings default_settings(const Host& host);
std::string default_todo_editor_id(const Host& host);

/// The terminals that can open agent sessions here, in order of preference.
std::vector<TerminalSpec> terminal_specs(const Host& host);
/// The agent program's canonical path, or none.
std::optional<std::string> resolve_agent(std::string_view agent_id, const Host& host);
/// The canonical path of an absolute, executable regular file, or none.
std::optional<std::string> canonical_executable(const std::string& path);

/// Splits an argument text by shell quoting rules (no expansion) and checks the limits.
[[nodiscard]] Result<std::vector<std::string>> parse_arguments(std::string_view text);
/// Refuses arguments that choose a session, which belongs to the Open Agent menu.
[[nodiscard]] Result<void> validate_configured_arguments(std::string_view agent_id,
                                                         const std::vector<std::string>& words);

AgentToolSettingsResponse response(const AgentToolSettings& settings, const Host& host);

/// The stored form: five members, pretty, one line feed at the end.
std::string file_bytes(const AgentToolSettings& settings);

}  // namespace quillbox::agent_tools

template <>
struct quillbox::json::Describe<quillbox::agent_tools::AgentToolSettings> {
  using T = quillbox::agent_tools::AgentToolSettings;
  static constexpr std::string_view name = "AgentToolSettings";
  static constexpr auto fields =
      std::make_tuple(field("schemaVersion", &T::schemaVersion), field("terminalId", &T::terminalId),
                      field("todoEditorId", &T::todoEditorId), field("copilotArgs", &T::copilotArgs),
                      field("claudeArgs", &T::claudeArgs));
};

template <>
struct quillbox::json::Describe<quillbox::agent_tools::TerminalOption> {
  using T = quillbox::agent_tools::TerminalOption;
  static constexpr std::string_view name = "TerminalOption";
  static constexpr auto fields = std::make_tuple(field("id", &T::id), field("label", &T::label));
};

template <>
struct quillbox::json::Describe<quillbox::agent_tools::AgentOption> {
  using T = quillbox::agent_tools::AgentOption;
  static constexpr std::string_view name = "AgentOption";
  static constexpr auto fields =
      std::make_tuple(field("id", &T::id), field("label", &T::label), field("available", &T::available));
};

template <>
struct quillbox::json::Describe<quillbox::agent_tools::AgentToolSettingsResponse> {
  using T = quillbox::agent_tools::AgentToolSettingsResponse;
  static constexpr std::string_view name = "AgentToolSettingsResponse";
  static constexpr auto fields =
      std::make_tuple(field("settings", &T::settings), field("terminals", &T::terminals), field("agents", &T::agents),
                      field("todoEditors", &T::todoEditors), field("platform", &T::platform),
                      field("warning", &T::warning));
};

// ---- launching a coding agent with the settings -------------------------------------------------

namespace quillbox::agent_tools {

/// Makes a launch ready from the settings: lenient validation of both agents' texts, the agent by
/// id, its program (fixed places, then the absolute entries of PATH), its configured words without
/// session flags, the session words and the configured terminal as detected now.
[[nodiscard]] Result<PreparedAgentLaunch> prepare_launch(const AgentToolSettings& settings, std::string_view agent,
                                                         const AgentSessionLaunch& session, const Host& host);

/// The preparation alone, as a dry run: starts nothing and changes nothing.
[[nodiscard]] Result<void> validate_launch(const AgentToolSettings& settings, std::string_view agent,
                                           const AgentSessionLaunch& session, const Host& host);

/// Prepares the launch and opens the configured terminal in `folder` running the agent.
[[nodiscard]] Result<AgentLaunchResult> launch(const AgentToolSettings& settings, const std::filesystem::path& folder,
                                               std::string_view agent, const AgentSessionLaunch& session,
                                               const Host& host);

}  // namespace quillbox::agent_tools
