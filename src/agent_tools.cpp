#include "agent_tools.hpp"

#include <algorithm>

#include "platform/terminal.hpp"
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

bool is_control(std::string_view s, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x20 || c == 0x7f) return true;
  // U+0080..U+009F are encoded as C2 80..C2 9F.
  return c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(s[i + 1]) <= 0x9F;
}

bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (is_control(s, i)) return true;
  }
  return false;
}

}  // namespace

std::string_view action_word(AgentSessionLaunch::Kind kind) {
  switch (kind) {
    case AgentSessionLaunch::Kind::New: return "new";
    case AgentSessionLaunch::Kind::Resume: return "resume";
    case AgentSessionLaunch::Kind::Picker: return "picker";
  }
  return "picker";
}

std::optional<std::string_view> agent_label(std::string_view agent) {
  if (agent == "copilot") return "GitHub Copilot";
  if (agent == "claude") return "Claude";
  return std::nullopt;
}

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

std::vector<std::string> insert_session_words(std::vector<std::string> configured,
                                              const std::vector<std::string>& session) {
  auto at = std::find(configured.begin(), configured.end(), "--");
  configured.insert(at, session.begin(), session.end());
  return configured;
}

std::string quote_word(std::string_view word) {
  if (word.empty()) return "''";
  const bool safe = std::all_of(word.begin(), word.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || safe_ascii(u);
  });
  if (safe && !has_control(word)) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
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

Result<std::string> terminal_command_line(std::string_view folder, std::string_view program,
                                          const std::vector<std::string>& words) {
  if (!text::is_valid_utf8(folder) || has_control(folder)) {
    return fail("The project folder path holds characters a terminal cannot be given safely");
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

std::vector<std::string> osascript_arguments(std::string_view script, std::string_view command_line) {
  return {"-e", std::string(script), "--", std::string(command_line)};
}

std::string launcher_failure(const platform::process::ExitStatus& status, std::string_view stderr_bytes) {
  const std::string err = text::lossy_utf8(stderr_bytes);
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
  if (session.kind != AgentSessionLaunch::Kind::Picker) {
    result.sessionId = session.id;
    result.sessionName = session.name;
  }
  return result;
}

Result<AgentLaunchResult> launch_prepared(const PreparedAgentLaunch& prepared, const std::filesystem::path& folder,
                                          const AgentSessionLaunch& session) {
  if (auto line = terminal_command_line(folder.string(), prepared.program, prepared.words); !line) {
    return fail(line.error());
  }
  auto invocation = platform::terminal::run_in_terminal(prepared.terminal, folder, prepared.program, prepared.words);
  if (!invocation) return fail("The configured terminal is not available on this computer");
  if (auto opened = platform::terminal::open(*invocation, LAUNCH_FAILED); !opened) return fail(opened.error());
  return launch_result(prepared.agent_label, prepared.terminal_label, session);
}

Result<AgentSessionLaunch> choose_session(const LaunchProjectAgentRequest& request,
                                          const catalog::ProjectCatalog& catalog,
                                          const std::function<Result<std::string>()>& new_id) {
  if (request.action == "new") {
    const std::string_view name = request.name ? text::trim_white_space(*request.name) : std::string_view();
    if (name.empty()) return fail("Enter a name for the new coding-agent session");
    auto id = new_id();
    if (!id) return fail(id.error());
    return AgentSessionLaunch{AgentSessionLaunch::Kind::New, std::move(*id), std::string(name)};
  }
  if (request.action == "resume") {
    if (!request.sessionId) return fail("Choose a managed coding-agent session to resume");
    auto stored = catalog::agent_session(catalog, request.local, request.agent, *request.sessionId);
    if (!stored) return fail("The selected coding-agent session is no longer available");
    return AgentSessionLaunch{AgentSessionLaunch::Kind::Resume, stored->id, stored->name};
  }
  if (request.action == "picker") return AgentSessionLaunch{};
  return fail("Choose a new, managed, or external coding-agent session");
}

std::string open_agent_message(const AgentLaunchResult& result) {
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
