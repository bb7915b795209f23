/*
 * Turns stored developer-tool settings and a session choice into a coding agent running in a
 * terminal. Settings text is parsed and checked, then kept as a primary file with a backup beside
 * it, and load recovers from the backup or from defaults. For a launch, choose_session settles
 * which session is meant, prepare_launch finds the program, its words and the terminal, and
 * launch_prepared opens it. The two steps are separate so that preparation can run alone as a dry
 * run. Nothing is cached between calls: programs, terminals and editors are looked up through the
 * Host passed in.
 */
#include "agent_tools.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstdlib>

#include "platform/fs.hpp"
#include "platform/launcher.hpp"
#include "platform/terminal.hpp"
#include "storage.hpp"
#include "text.hpp"

namespace quillbox::agent_tools {
namespace {

// Characters no shell expands or splits on, in any position of a word. Everything else (history
// `!`, braces, globbing, `^`, `=`, `~`, spaces, quotes, ...) is quoted.
bool safe_ascii(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '+': case ',': case '-': case '.': case '/': case ':': case '@': case '_':
      return true;
    default:
      return false;
  }
}

// Tests the character starting at byte i, looking one byte ahead for the two-byte controls. U+0085
// is C2 85 and counts; U+00A0 is C2 A0 and does not. A lone C2 at the end of the text is not a
// control here, so callers check for valid UTF-8 separately.
bool is_control(std::string_view s, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x20 || c == 0x7f) return true;
  // U+0080..U+009F are encoded as C2 80..C2 9F.
  return c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(s[i + 1]) <= 0x9F;
}

// Stepping byte by byte is enough in valid UTF-8: continuation bytes lie in 80..BF, so none can be
// mistaken for the C2 lead byte or for an ASCII control.
bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (is_control(s, i)) return true;
  }
  return false;
}

// A folder's name may hold a tab or a line break, which its single quotes carry as they are. Any
// other control character would be taken by the terminal as a key (erase the line, escape), not
// as a character of the name.
bool has_control_but_line_breaks(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\t' && s[i] != '\n' && s[i] != '\r' && is_control(s, i)) return true;
  }
  return false;
}

// A path as a message shows it: control characters and bytes that are not UTF-8 written as \xNN.
std::string visible_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  auto escape = [&](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  };
  // Alternates between a run of valid UTF-8, copied with its controls escaped, and one bad byte,
  // escaped alone before the scan resumes right after it. An escape byte comes out as the four
  // characters \x1b. A backslash already in the path is copied unchanged, so the result is for
  // reading and cannot be turned back into the path.
  for (std::size_t i = 0; i < path.size();) {
    const std::size_t bad = text::valid_utf8_end(path, i);
    for (; i < bad; ++i) {
      if (!is_control(path, i)) {
        out += path[i];
      } else if (static_cast<unsigned char>(path[i]) == 0xC2) {
        // is_control has already established that a second byte follows, so it is read without a
        // bounds check. The extra increment consumes it, and both halves are written: U+0085
        // becomes \xc2\x85.
        escape(0xC2);
        escape(static_cast<unsigned char>(path[++i]));
      } else {
        escape(static_cast<unsigned char>(path[i]));
      }
    }
    if (i < path.size()) escape(static_cast<unsigned char>(path[i++]));
  }
  return out;
}

}  // namespace

// These words must stay equal to the literals that choose_session accepts and open_agent_message
// compares, since the kind travels between them as text.
std::string_view action_word(AgentSessionLaunch::Kind kind) {
  switch (kind) {
    case AgentSessionLaunch::Kind::New: return "new";
    case AgentSessionLaunch::Kind::Resume: return "resume";
    case AgentSessionLaunch::Kind::Picker: return "picker";
  }
  // Reached only by a value outside the enumerators; it gives the function a result on every path.
  return "picker";
}

// Also serves as the list of known agents: prepare_launch refuses an id that has no label here.
std::optional<std::string_view> agent_label(std::string_view agent) {
  if (agent == "copilot") return "GitHub Copilot";
  if (agent == "claude") return "Claude";
  return std::nullopt;
}

// Builds only the words that select the session; the configured ones are added by
// insert_session_words. Resuming takes one word for copilot, --resume=ID, and two for the other
// agent, --resume and ID. A bare --resume, with no id, asks for the agent's own picker.
std::vector<std::string> session_words(std::string_view agent, const AgentSessionLaunch& session) {
  switch (session.kind) {
    case AgentSessionLaunch::Kind::New:
      return {"--session-id", session.id, "--name", session.name};
    case AgentSessionLaunch::Kind::Resume:
      if (agent == "copilot") return {"--resume=" + session.id};
      return {"--resume", session.id};
    case AgentSessionLaunch::Kind::Picker:
      return {"--resume"};
  }
  return {};
}

// Session words must come before a "--", because what follows it is conventionally read as plain
// operands instead of options. With --verbose -- hello configured and --resume to add, the result
// is --verbose --resume -- hello. Without a "--", find answers the end and the words are appended.
std::vector<std::string> insert_session_words(std::vector<std::string> configured,
                                              const std::vector<std::string>& session) {
  auto at = std::find(configured.begin(), configured.end(), "--");
  configured.insert(at, session.begin(), session.end());
  return configured;
}

// Leaves a word bare when the shell would read it unchanged, and otherwise wraps it in single
// quotes. Bytes from 0x80 up need no quotes by themselves, but has_control still catches
// U+0080..U+009F among them. An equals sign does force quoting, so --resume=abc becomes
// '--resume=abc'.
std::string quote_word(std::string_view word) {
  // Without the quotes an empty word would vanish from the line and shift the arguments after it.
  if (word.empty()) return "''";
  const bool safe = std::all_of(word.begin(), word.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || safe_ascii(u);
  });
  if (safe && !has_control(word)) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // A single quote cannot occur inside single quotes, so the quoting is closed, an escaped
      // quote added and the quoting reopened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string quote_words(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) out += ' ';
    out += quote_word(word);
  }
  return out;
}

// Composes the line a shell would run, for example cd -- '/tmp/a b' && /usr/local/bin/claude
// --resume. Quoting keeps the shell from interpreting a word, but not the terminal from reacting
// to a control character, so those are refused first. The "--" keeps a folder beginning with a
// dash from being read as an option of cd, and && keeps the agent from starting when the folder
// cannot be entered.
Result<std::string> terminal_command_line(std::string_view folder, std::string_view program,
                                          const std::vector<std::string>& words) {
  if (!text::is_valid_utf8(folder) || has_control_but_line_breaks(folder)) {
    // The folder is shown through visible_path, since a raw control character or a malformed byte
    // would otherwise end up in the message itself.
    return fail("The project folder " + visible_path(folder) + " holds characters a terminal cannot be given safely");
  }
  if (!text::is_valid_utf8(program) || has_control(program)) {
    return fail("The coding agent program path holds characters a terminal cannot be given safely");
  }
  for (const auto& word : words) {
    if (!text::is_valid_utf8(word) || has_control(word)) {
      return fail("A coding agent argument holds characters a terminal cannot be given safely");
    }
  }
  std::vector<std::string> agent{std::string(program)};
  agent.insert(agent.end(), words.begin(), words.end());
  return quote_words({"cd", "--", std::string(folder)}) + " && " + quote_words(agent);
}

std::optional<std::string_view> apple_script(std::string_view terminal_id) {
  if (terminal_id == "terminal") return TERMINAL_SCRIPT;
  if (terminal_id == "iterm2") return ITERM2_SCRIPT;
  return std::nullopt;
}

// The command line travels as an argument of the script, after the "--" that ends the options of
// osascript. It is never spliced into the script text, so it needs no AppleScript quoting.
std::vector<std::string> osascript_arguments(std::string_view script, std::string_view command_line) {
  return {"-e", std::string(script), "--", std::string(command_line)};
}

// Prefers what the launcher itself printed, decoded leniently because its output may not be UTF-8.
// The exit status is used when that output is empty or only white space.
std::string launcher_failure(const platform::process::ExitStatus& status, std::string_view stderr_bytes) {
  const std::string err = text::lossy_utf8(stderr_bytes);
  // The trimmed view points into err, which must therefore stay a named local until the message
  // has been built.
  const std::string_view trimmed = text::trim_white_space(err);
  if (!trimmed.empty()) return std::string(LAUNCH_FAILED) + ": " + std::string(trimmed);
  return std::string(LAUNCH_FAILED) + ": launcher exited with " + status.describe();
}

AgentLaunchResult launch_result(std::string_view agent_label, std::string_view terminal_label,
                                const AgentSessionLaunch& session) {
  AgentLaunchResult result;
  result.agentLabel = agent_label;
  result.terminalLabel = terminal_label;
  result.action = action_word(session.kind);
  // A picker launch leaves the id and name unset, because the session is chosen inside the agent
  // and is not known here.
  if (session.kind != AgentSessionLaunch::Kind::Picker) {
    result.sessionId = session.id;
    result.sessionName = session.name;
  }
  return result;
}

// Carries out what prepare_launch found, without checking the settings again. A terminal that
// disappeared in between shows up as a failed invocation or a failed open.
Result<AgentLaunchResult> launch_prepared(const PreparedAgentLaunch& prepared, const std::filesystem::path& folder,
                                          const AgentSessionLaunch& session) {
  // The line is built only for its checks and then dropped; the terminal receives the program and
  // its words as a list. This is where the project folder is examined, since prepare_launch does
  // not know it.
  if (auto line = terminal_command_line(folder.string(), prepared.program, prepared.words); !line) {
    return fail(line.error());
  }
  auto invocation = platform::terminal::run_in_terminal(prepared.terminal, folder, prepared.program, prepared.words);
  if (!invocation) return fail("The configured terminal is not available on this computer");
  if (auto opened = platform::terminal::open(*invocation, LAUNCH_FAILED); !opened) return fail(opened.error());
  return launch_result(prepared.agent_label, prepared.terminal_label, session);
}

// Turns the request's text into a launch, and refuses an unknown action instead of falling back to
// one. Nothing is registered here; a new session has only been given its id and trimmed name.
Result<AgentSessionLaunch> choose_session(const LaunchProjectAgentRequest& request,
                                          const catalog::ProjectCatalog& catalog,
                                          const std::function<Result<std::string>()>& new_id) {
  if (request.action == "new") {
    // A missing name and one made only of white space are treated alike. The view refers to the
    // request's own text and is copied into the result below.
    const std::string_view name = request.name ? text::trim_white_space(*request.name) : std::string_view();
    if (name.empty()) return fail("Enter a name for the new coding-agent session");
    // The id is made only after the name has been accepted, so a refused request does not use one
    // up.
    auto id = new_id();
    if (!id) return fail(id.error());
    return AgentSessionLaunch{AgentSessionLaunch::Kind::New, std::move(*id), std::string(name)};
  }
  if (request.action == "resume") {
    if (!request.sessionId) return fail("Choose a managed coding-agent session to resume");
    // The lookup takes the project and the agent as well as the id, and the stored id and name are
    // the ones used from here on. A name sent along with a resume request is ignored.
    auto stored = catalog::agent_session(catalog, request.local, request.agent, *request.sessionId);
    if (!stored) return fail("The selected coding-agent session is no longer available");
    return AgentSessionLaunch{AgentSessionLaunch::Kind::Resume, stored->id, stored->name};
  }
  // No kind is set here, so a default-constructed launch has to stand for the picker.
  if (request.action == "picker") return AgentSessionLaunch{};
  return fail("Choose a new, managed, or external coding-agent session");
}

std::string open_agent_message(const AgentLaunchResult& result) {
  // The name is absent after a picker launch, whose message does not use it.
  const std::string name = result.sessionName.value_or("");
  if (result.action == "new") {
    return "Opened new " + result.agentLabel + " session " + name + " in " + result.terminalLabel;
  }
  if (result.action == "resume") {
    return "Resumed " + result.agentLabel + " session " + name + " in " + result.terminalLabel;
  }
  return "Opened the " + result.agentLabel + " session picker in " + result.terminalLabel;
}

std::string with_restore_failure(std::string_view launch_error, std::string_view undo_error) {
  return std::string(launch_error) + ". Quillbox also could not restore the session registry: " +
         std::string(undo_error);
}

}  // namespace quillbox::agent_tools

// ---- developer-tool settings (agent-tools.json) -------------------------------------------------

namespace quillbox::agent_tools {
namespace {

constexpr std::string_view kCopilot = "copilot";
constexpr std::string_view kClaude = "claude";

// Every terminal id the settings may name; only those detected here can be chosen.
constexpr std::array<std::string_view, 12> kTerminalIds = {
    "terminal", "iterm2", "", "kitty", "xterm", "konsole", "alacritty", "powershell", "gnome-terminal",
    "xfce4-terminal", "windows-terminal", "x-terminal-emulator"};

/// The file's reading form: `todoEditorId` may be missing (its default depends on the machine).
struct StoredSettings {
  std::uint32_t schemaVersion = 0;
  std::string terminalId;
  std::optional<std::string> todoEditorId;
  std::string copilotArgs;
  std::string claudeArgs;
};

// The missing editor is filled in at each reading from what this machine offers now, so the same
// file can give different editors on different hosts. An editor that is present is taken as it
// stands; validate judges it later.
AgentToolSettings from_stored(StoredSettings stored, const Host& host) {
  AgentToolSettings settings;
  settings.schemaVersion = stored.schemaVersion;
  settings.terminalId = std::move(stored.terminalId);
  settings.todoEditorId = stored.todoEditorId ? std::move(*stored.todoEditorId) : default_todo_editor_id(host);
  settings.copilotArgs = std::move(stored.copilotArgs);
  settings.claudeArgs = std::move(stored.claudeArgs);
  return settings;
}

// Keeps the backup and the set-aside file in the same folder as the settings, whatever that folder
// is.
std::string sibling(const std::filesystem::path& path, std::string_view name) {
  return (path.parent_path() / std::string(name)).string();
}

// Changes A to Z only, whatever the locale, and leaves the bytes of other characters alone.
std::string ascii_lower(std::string_view word) {
  std::string lowered(word);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// Matches a flag alone or with a value attached by an equals sign: --resume and --resume=abc
// match, --resumed does not. The word must already be in lower case, as must the flags listed.
bool is_flag(std::string_view lowered, std::initializer_list<std::string_view> flags) {
  for (std::string_view flag : flags) {
    if (lowered == flag) return true;
    if (lowered.size() > flag.size() && lowered.starts_with(flag) && lowered[flag.size()] == '=') return true;
  }
  return false;
}

using platform::launcher::is_executable_file;

}  // namespace
}  // namespace quillbox::agent_tools

// A specialization must be declared before the first use that would instantiate the template,
// which is why it stands ahead of read_settings and parse. The two argument texts may be missing
// and then take their defaults, while schemaVersion and terminalId carry no such mark.
template <>
struct quillbox::json::Describe<quillbox::agent_tools::StoredSettings> {
  using T = quillbox::agent_tools::StoredSettings;
  static constexpr std::string_view name = "AgentToolSettings";
  static constexpr auto fields = std::make_tuple(
      field("schemaVersion", &T::schemaVersion), field("terminalId", &T::terminalId),
      field("todoEditorId", &T::todoEditorId), field("copilotArgs", &T::copilotArgs, default_when_missing),
      field("claudeArgs", &T::claudeArgs, default_when_missing));
};

namespace quillbox::agent_tools {

// Checks only the shape of the value. Known ids, the schema version and the argument texts are
// left to validate, which the caller has to run separately.
Result<AgentToolSettings> read_settings(const nlohmann::json& value, const Host& host) {
  return from_stored(QB_TRY(json::read_value<StoredSettings>(value)), host);
}

// The outer loop sets the preference: vscode wins over zed in whatever order they were detected.
// "system" is the answer when neither is found, without checking that it is among the available
// editors.
std::string default_todo_editor_id(const Host& host) {
  const auto editors = workspace::available_todo_editors(host);
  for (std::string_view id : {"vscode", "zed"}) {
    for (const auto& editor : editors) {
      if (editor.id == id) return editor.id;
    }
  }
  return "system";
}

// With no usable terminal, terminalId stays empty. save would refuse such settings, so load tests
// for this before writing defaults.
AgentToolSettings default_settings(const Host& host) {
  AgentToolSettings settings;
  settings.schemaVersion = 1;
  const auto terminals = terminal_specs(host);
  if (!terminals.empty()) settings.terminalId = terminals.front().id;
  settings.todoEditorId = default_todo_editor_id(host);
  return settings;
}

std::vector<TerminalSpec> terminal_specs(const Host& host) {
  std::vector<TerminalSpec> specs;
  // Only an emulator that takes the agent as a list is offered, so none other becomes the default.
  for (const auto& found : platform::terminal::program_terminals(host.desktop())) {
    specs.push_back({found.program_path, found.terminal->id, found.terminal->label});
  }
  return specs;
}

// Answers the path with its symbolic links resolved, or nothing. The executable test is repeated
// on the resolved path, because that is the one handed on to be launched.
std::optional<std::string> canonical_executable(const std::string& path) {
  if (!path.starts_with('/') || !is_executable_file(path)) return std::nullopt;
  // Given a null buffer, realpath allocates the result, which has to be released with free once it
  // has been copied.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string canonical(resolved);
  std::free(resolved);
  if (!canonical.starts_with('/') || !is_executable_file(canonical)) return std::nullopt;
  return canonical;
}

// Fixed install folders are tried before PATH, those under the home folder first, and the first
// executable match wins. A copy in ~/.local/bin is therefore chosen over another one listed in
// PATH. Without a home folder those candidates are skipped.
std::optional<std::string> resolve_agent(std::string_view agent_id, const Host& host) {
  const std::string name(agent_id);
  std::vector<std::string> candidates;
  if (host.home) {
    const std::filesystem::path home(*host.home);
    candidates.push_back((home / ".local/bin" / name).string());
    candidates.push_back((home / ".cargo/bin" / name).string());
    if (agent_id == kClaude) candidates.push_back((home / ".claude/local/claude").string());
  }
  candidates.push_back("/opt/homebrew/bin/" + name);
  candidates.push_back("/usr/local/bin/" + name);
  for (const auto& candidate : candidates) {
    if (auto found = canonical_executable(candidate)) return found;
  }
  if (!host.path) return std::nullopt;
  std::string_view path_value = *host.path;
  // Running while start <= size also visits an empty last entry, and moving start past the end
  // finishes the loop. For /usr/bin::tools the entries are /usr/bin, an empty one and tools, and
  // only the first is searched.
  for (std::size_t start = 0; start <= path_value.size();) {
    std::size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    const std::string_view dir = path_value.substr(start, end - start);
    start = end + 1;
    if (!dir.starts_with('/')) continue;  // empty and relative entries never count
    if (auto found = canonical_executable((std::filesystem::path(dir) / name).string())) return found;
  }
  return std::nullopt;
}

Result<std::vector<std::string>> parse_arguments(std::string_view input) {
  // Limits are counted in code points, not bytes, so accented or non-Latin text is allowed the
  // same length as ASCII.
  if (text::code_point_count(input) > kMaxArgumentText) {
    return fail("Agent parameters cannot exceed " + std::to_string(kMaxArgumentText) + " characters");
  }
  enum class State { Delimiter, Backslash, Unquoted, UnquotedBackslash, Single, Double, DoubleBackslash, Comment };
  std::vector<std::string> words;
  std::string word;
  State state = State::Delimiter;
  const auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  // Runs one step past the last character so that each state can finish its own word or report an
  // open quote. The at_end flag marks that step, because a zero byte could also occur in the
  // input. A break inside the switch leaves only the switch; the test after it ends the loop.
  for (std::size_t i = 0;; ++i) {
    const bool at_end = i == input.size();
    const char c = at_end ? '\0' : input[i];
    switch (state) {
      case State::Delimiter:
        if (at_end) break;
        if (c == '\'') state = State::Single;
        else if (c == '"') state = State::Double;
        else if (c == '\\') state = State::Backslash;
        else if (is_blank(c)) state = State::Delimiter;
        else if (c == '#') state = State::Comment;
        else {
          word += c;
          state = State::Unquoted;
        }
        break;
      case State::Backslash:
      case State::UnquotedBackslash:
        // A backslash with nothing after it is kept as a literal backslash and ends the word.
        if (at_end) {
          word += '\\';
          words.push_back(std::move(word));
          break;
        }
        // A backslash before a line break joins the lines and yields no character. Between words
        // it goes back to Delimiter, so no empty word arises; within a word the word continues.
        if (c == '\n') {
          state = state == State::Backslash ? State::Delimiter : State::Unquoted;
        } else {
          word += c;
          state = State::Unquoted;
        }
        break;
      case State::Unquoted:
        if (at_end) {
          words.push_back(std::move(word));
          break;
        }
        if (c == '\'') state = State::Single;
        else if (c == '"') state = State::Double;
        else if (c == '\\') state = State::UnquotedBackslash;
        else if (is_blank(c)) {
          words.push_back(std::move(word));
          // A moved-from string has an unspecified value, so it is cleared before the next word is
          // collected.
          word.clear();
          state = State::Delimiter;
        } else word += c;
        break;
      case State::Single:
        if (at_end) return fail("Agent parameters contain invalid quoting: missing closing quote");
        // A closing quote leads to Unquoted, not to Delimiter. Adjacent pieces therefore join, as
        // in a'b c'd giving ab cd, and a lone pair of quotes still produces an empty word.
        if (c == '\'') state = State::Unquoted;
        else word += c;
        break;
      case State::Double:
        if (at_end) return fail("Agent parameters contain invalid quoting: missing closing quote");
        if (c == '"') state = State::Unquoted;
        else if (c == '\\') state = State::DoubleBackslash;
        else word += c;
        break;
      case State::DoubleBackslash:
        if (at_end) return fail("Agent parameters contain invalid quoting: missing closing quote");
        // Inside double quotes a backslash before a line break removes both characters. Before $,
        // a backquote, a double quote or another backslash it is dropped and the character kept;
        // before anything else it stays, so "a\d" gives a\d.
        if (c == '\n') {
        } else if (c == '$' || c == '`' || c == '"' || c == '\\') {
          word += c;
        } else {
          word += '\\';
          word += c;
        }
        state = State::Double;
        break;
      case State::Comment:
        if (at_end) break;
        if (c == '\n') state = State::Delimiter;
        break;
    }
    if (at_end) break;
  }
  if (words.size() > kMaxArguments) {
    return fail("Agent parameters cannot contain more than " + std::to_string(kMaxArguments) + " arguments");
  }
  for (const auto& w : words) {
    // A zero byte would cut the argument short once it is passed as a C string, so it is refused
    // here under the same message as an overlong one.
    if (text::code_point_count(w) > kMaxArgument || w.find('\0') != std::string::npos) {
      return fail("Each agent argument must contain at most " + std::to_string(kMaxArgument) + " characters");
    }
  }
  return words;
}

// The session is chosen per launch by session_words, so configured words must not choose one too.
// Long flags are compared in lower case, short ones as written and by prefix, which also catches
// an attached value such as -rabc. Each word is tested by itself, even one that follows a "--" or
// is the value of another option.
Result<void> validate_configured_arguments(std::string_view agent_id, const std::vector<std::string>& words) {
  for (const auto& word : words) {
    const std::string lowered = ascii_lower(word);
    bool refused = is_flag(lowered, {"--resume", "--continue", "--session-id", "--name"});
    if (agent_id == kClaude) {
      refused = refused || word.starts_with("-c") || word.starts_with("-r") || word.starts_with("-n") ||
                is_flag(lowered, {"--fork-session", "--from-pr"});
    } else if (agent_id == kCopilot) {
      refused = refused || word.starts_with("-r") || word.starts_with("-n") || is_flag(lowered, {"--connect"});
    }
    if (refused) {
      return fail("Remove the session-selection argument " + word +
                  " from Settings; choose New or Resume from Quillbox's Open Agent menu");
    }
  }
  return {};
}

// The two switches separate what may be stored from what may be read. save sets both; reading sets
// neither, so a terminal that was since removed or an old session flag does not make an existing
// file count as invalid. Both argument texts have to parse in either case.
Result<void> validate(const AgentToolSettings& settings, bool require_available_terminal,
                      bool refuse_session_arguments, const Host& host) {
  if (settings.schemaVersion != 1) {
    return fail("Unsupported agent tool settings schema version " + std::to_string(settings.schemaVersion) +
                "; expected 1");
  }
  // An id that is known but not detected on this machine passes here; detection is asked for only
  // by the next check.
  if (std::find(kTerminalIds.begin(), kTerminalIds.end(), settings.terminalId) == kTerminalIds.end()) {
    return fail("The agent tool settings contain an unknown terminal");
  }
  if (require_available_terminal) {
    const auto terminals = terminal_specs(host);
    const bool available = std::any_of(terminals.begin(), terminals.end(),
                                       [&](const TerminalSpec& terminal) { return terminal.id == settings.terminalId; });
    if (!available || settings.terminalId.empty()) return fail("Choose an available terminal");
  }
  const std::string& editor = settings.todoEditorId;
  if (editor != "vscode" && editor != "zed" && editor != "system") {
    return fail("The agent tool settings contain an unknown TODO editor");
  }
  const auto copilot = QB_TRY(parse_arguments(settings.copilotArgs));
  const auto claude = QB_TRY(parse_arguments(settings.claudeArgs));
  if (refuse_session_arguments) {
    if (auto checked = validate_configured_arguments(kCopilot, copilot); !checked) return checked;
    if (auto checked = validate_configured_arguments(kClaude, claude); !checked) return checked;
  }
  return {};
}

// The label names the source in syntax errors, while the messages of validate are passed on
// without it. The lenient validation leaves conflicting session flags to response and
// prepare_launch.
Result<AgentToolSettings> parse(std::string_view input, std::string_view label, const Host& host) {
  auto stored = json::read_text<StoredSettings>(input);
  if (!stored) return fail("Could not parse " + std::string(label) + ": " + stored.error());
  AgentToolSettings settings = from_stored(std::move(*stored), host);
  if (auto valid = validate(settings, false, false, host); !valid) return fail(valid.error());
  return settings;
}

std::string file_bytes(const AgentToolSettings& settings) { return json::write_pretty(settings) + "\n"; }

// Writes the primary alone. load uses it for repairs, so that the backup it has just relied on is
// not touched.
Result<void> write_primary(const std::filesystem::path& path, const AgentToolSettings& settings) {
  return storage::write_atomic(path.string(), file_bytes(settings), "agent tool settings");
}

// Validates before touching the disk. Both files receive the same bytes, each through an atomic
// write, but the pair is not written as one unit.
Result<void> save(const std::filesystem::path& path, const AgentToolSettings& settings, const Host& host) {
  if (auto valid = validate(settings, true, true, host); !valid) return valid;
  if (!path.has_parent_path()) return fail("The agent tool settings path has no parent directory");
  if (auto made = platform::fs::create_directories(path.parent_path().string()); !made) {
    return fail("Could not create the agent tool settings directory: " + made.error().reason());
  }
  const std::string bytes = file_bytes(settings);
  // The backup goes first: if this write fails, the primary still holds the earlier settings. If
  // the primary's write fails afterwards, the backup already holds the new ones.
  if (auto backup = storage::write_atomic(sibling(path, "agent-tools.backup.json"), bytes,
                                          "agent tool settings backup");
      !backup) {
    return backup;
  }
  return storage::write_atomic(path.string(), bytes, "agent tool settings");
}

// A valid primary is answered at once, without looking at the backup. Otherwise the backup is
// tried and then defaults, and the warning tells what happened. Only a primary that exists but
// cannot be read is an error; settings that could not be written back are still answered.
Result<AgentToolSettings> load(const std::filesystem::path& path, const Host& host) {
  const std::string backup_path = sibling(path, "agent-tools.backup.json");
  const auto primary = storage::find_document(path.string());
  std::optional<storage::FoundDocument> backup;
  if (primary.missing()) {
    backup = storage::find_document(backup_path);
    if (backup->missing()) {
      // First start: neither the settings nor their backup exists.
      AgentToolSettings defaults = default_settings(host);
      // save insists on an available terminal, so on a machine without one the defaults are
      // answered but not stored, and the next start arrives here again.
      if (!defaults.terminalId.empty()) {
        if (auto saved = save(path, defaults, host); !saved) {
          defaults.warning = "Quillbox could not persist the initial coding agent settings: " + saved.error();
        }
      }
      return defaults;
    }
  }
  // A read error says nothing about the contents, so the file is neither judged invalid nor
  // replaced.
  if (primary.error) {
    return fail("Could not read agent tool settings at " + path.string() + ": " + primary.error->reason());
  }

  const std::string label = "agent tool settings at " + path.string();
  std::string primary_error;
  if (!primary.bytes) {
    // Only a missing primary with a backup present gets here. The ENOENT error is made up just to
    // obtain the usual system wording for the warning.
    primary_error = "Could not read " + label + ": " + platform::fs::Error{"", ENOENT}.reason();
  } else if (!text::is_valid_utf8(*primary.bytes)) {
    primary_error = "Could not decode " + label + ": stream did not contain valid UTF-8";
  } else {
    auto parsed = parse(*primary.bytes, label, host);
    if (parsed) return parsed;
    primary_error = parsed.error();
  }
  // The backup was already looked up if the primary was missing; this covers a primary that was
  // read but found unusable.
  if (!backup) backup = storage::find_document(backup_path);

  std::optional<AgentToolSettings> restored;
  if (backup->bytes && text::is_valid_utf8(*backup->bytes)) {
    if (auto parsed = parse(*backup->bytes, "agent tool settings backup at " + backup_path, host)) restored = *parsed;
  }

  // Kept aside before anything replaces it: the unusable primary, or, with the primary gone, an
  // unusable backup (the next save overwrites the backup). Without a kept copy nothing is written.
  const std::string invalid_path = sibling(path, "agent-tools.invalid.json");
  const std::optional<std::string>& unusable = primary.bytes ? primary.bytes : restored ? std::nullopt : backup->bytes;
  // Starts as success and stays so when there is nothing to keep, which lets replace_primary go
  // ahead.
  Result<void> preserved;
  if (unusable) {
    preserved = storage::write_atomic(invalid_path, *unusable, "invalid agent tool settings preservation");
  } else if (!primary.bytes && backup->error) {
    // The backup exists but cannot be read, so there is no copy to keep. Marking this as a failure
    // stops replace_primary from writing defaults.
    preserved = fail("Could not read agent tool settings at " + backup_path + ": " + backup->error->reason());
  }
  std::string preservation;
  if (!preserved) {
    preservation = ". The invalid settings file could not be preserved: " + preserved.error();
  } else if (unusable) {
    preservation = ". The invalid file was preserved at " + invalid_path;
  }
  const auto replace_primary = [&](const AgentToolSettings& settings) -> Result<void> {
    if (!preserved) return fail("the invalid settings file was left in place");
    return write_primary(path, settings);
  };

  // The recovered settings are used even if the repair fails; the warning then carries both
  // reasons. In that case the primary is still unusable, and the next load goes through recovery
  // again.
  if (restored) {
    AgentToolSettings settings = std::move(*restored);
    const auto repaired = replace_primary(settings);
    settings.warning = repaired ? "Recovered coding agent settings from backup after the primary file failed validation: " +
                                      primary_error
                                : "Recovered coding agent settings from backup after the primary file failed validation (" +
                                      primary_error + "), but could not repair the primary file: " + repaired.error();
    *settings.warning += preservation;
    return settings;
  }

  AgentToolSettings settings = default_settings(host);
  Result<void> replaced;
  // When no terminal was detected nothing is written, and replaced keeps its initial success, so
  // the warning mentions no failed write.
  if (!settings.terminalId.empty()) replaced = replace_primary(settings);
  settings.warning = "Coding agent settings were invalid and Quillbox restored platform defaults: " + primary_error +
                     preservation;
  if (!replaced) *settings.warning += ". The replacement settings could not be persisted: " + replaced.error();
  return settings;
}

// Gathers what a settings view needs: detected terminals and editors, whether each agent was
// found, and one warning joined from all notices. Problems become notices instead of errors, so
// the settings can still be shown and corrected.
AgentToolSettingsResponse response(const AgentToolSettings& settings, const Host& host) {
  AgentToolSettingsResponse answer;
  const std::string platform(platform::launcher::platform_name());
  for (const auto& terminal : terminal_specs(host)) answer.terminals.push_back({terminal.id, terminal.label});
  answer.todoEditors = workspace::available_todo_editors(host);

  std::vector<std::string> notices;
  if (settings.warning) notices.push_back(*settings.warning);
  if (answer.terminals.empty()) {
    notices.push_back("No supported terminal was detected on " + platform + ". Install one before using Open Agent.");
  } else if (std::none_of(answer.terminals.begin(), answer.terminals.end(),
                          [&](const TerminalOption& option) { return option.id == settings.terminalId; })) {
    notices.push_back("The configured terminal is unavailable. Choose an installed terminal and save the settings.");
  }
  if (answer.todoEditors.empty()) {
    notices.push_back("No supported TODO editor was detected on " + platform + ".");
  } else if (std::none_of(answer.todoEditors.begin(), answer.todoEditors.end(),
                          [&](const models::EditorOption& option) { return option.id == settings.todoEditorId; })) {
    notices.push_back("The configured TODO editor is unavailable. Choose an installed editor and save the settings.");
  }
  // Stops at the first conflict, with copilot checked before claude, so the notice names one
  // offending argument at a time. QB_TRY returns from this lambda, not from response.
  const auto session_check = [&]() -> Result<void> {
    const auto copilot = QB_TRY(parse_arguments(settings.copilotArgs));
    if (auto checked = validate_configured_arguments(kCopilot, copilot); !checked) return checked;
    const auto claude = QB_TRY(parse_arguments(settings.claudeArgs));
    return validate_configured_arguments(kClaude, claude);
  };
  if (auto sessions = session_check(); !sessions) {
    notices.push_back(
        "Existing coding-agent settings were preserved, but Open Agent is blocked until the conflicting session flags "
        "are removed. " +
        sessions.error());
  }
  if (!notices.empty()) {
    std::string joined;
    for (const auto& notice : notices) joined += (joined.empty() ? "" : " ") + notice;
    answer.warning = std::move(joined);
  }

  for (std::string_view id : {kCopilot, kClaude}) {
    answer.agents.push_back({std::string(id), std::string(agent_label(id).value_or(id)), resolve_agent(id, host).has_value()});
  }
  answer.platform = platform;
  answer.settings = settings;
  // The stored warning is already the first part of the joined one, so it is removed here to keep
  // it from appearing twice.
  answer.settings.warning.reset();
  return answer;
}

}  // namespace quillbox::agent_tools

// ---- launching a coding agent with the settings -------------------------------------------------

namespace quillbox::agent_tools {

// Checks in the order settings, agent, program, arguments, terminal, and answers the first
// failure. It opens nothing and writes nothing, so it can be repeated. The result holds paths
// found at this moment, which is why it should be made anew shortly before use.
Result<PreparedAgentLaunch> prepare_launch(const AgentToolSettings& settings, std::string_view agent,
                                           const AgentSessionLaunch& session, const Host& host) {
  if (auto valid = validate(settings, false, false, host); !valid) return fail(valid.error());
  const auto label = agent_label(agent);
  if (!label) return fail("Choose GitHub Copilot or Claude");
  auto program = resolve_agent(agent, host);
  if (!program) return fail(std::string(*label) + " is not installed or available");
  // The label check has left only two possible agents, so whatever is not copilot uses the claude
  // arguments. They are checked for session flags here because the validation above did not ask
  // for it.
  auto configured = QB_TRY(parse_arguments(agent == kCopilot ? settings.copilotArgs : settings.claudeArgs));
  if (auto checked = validate_configured_arguments(agent, configured); !checked) return fail(checked.error());

  PreparedAgentLaunch prepared;
  prepared.program = std::move(*program);
  prepared.words = insert_session_words(std::move(configured), session_words(agent, session));
  prepared.agent_label = *label;
  // Goes through all detected terminals, not the shorter list of terminal_specs. A configured
  // terminal that is installed but cannot take a program as a list is thus reported as unsupported
  // instead of unavailable.
  for (auto& terminal : platform::launcher::detect_terminals(host.desktop())) {
    if (terminal.terminal->id == settings.terminalId) {
      // An emulator that cannot be handed the program as a list is refused before anything changes.
      if (!platform::terminal::run_in_terminal(terminal, "/", prepared.program, prepared.words)) {
        return fail("The configured terminal is unsupported");
      }
      // The label is copied before the terminal is moved away, and the return right after keeps
      // the loop from using the moved-from entry.
      prepared.terminal_label = terminal.terminal->label;
      prepared.terminal = std::move(terminal);
      return prepared;
    }
  }
  return fail("The configured terminal is not available on this computer");
}

// The dry run: the same checks as a real launch with the prepared result thrown away. The folder
// is not among its parameters, so a folder name the terminal cannot take is found only by
// launch_prepared.
Result<void> validate_launch(const AgentToolSettings& settings, std::string_view agent,
                             const AgentSessionLaunch& session, const Host& host) {
  if (auto prepared = prepare_launch(settings, agent, session, host); !prepared) return fail(prepared.error());
  return {};
}

Result<AgentLaunchResult> launch(const AgentToolSettings& settings, const std::filesystem::path& folder,
                                 std::string_view agent, const AgentSessionLaunch& session, const Host& host) {
  const PreparedAgentLaunch prepared = QB_TRY(prepare_launch(settings, agent, session, host));
  return launch_prepared(prepared, folder, session);
}

}  // namespace quillbox::agent_tools
