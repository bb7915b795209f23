#include "platform/terminal.hpp"

#include <array>

namespace quillbox::platform::terminal {
namespace {

// The words that put the folder and then the command on each emulator's command line; every one
// of these takes all remaining arguments as the program and its own arguments.
struct Style {
  std::string_view name;
  std::array<std::string_view, 2> before_folder;  ///< option naming the folder ("" when none)
  std::string_view before_command;                ///< "" when the program follows directly
};

constexpr std::array<Style, 6> STYLES = {{
    {"gnome-terminal", {"--working-directory", ""}, "--"},
    {"konsole", {"--workdir", ""}, "-e"},
    {"xfce4-terminal", {"--working-directory", ""}, "-x"},
    {"kitty", {"--directory", ""}, ""},
    {"alacritty", {"--working-directory", ""}, "-e"},
    {"xterm", {"", ""}, "-e"},
}};

const Style* style_of(std::string_view name) {
  for (const auto& style : STYLES) {
    if (style.name == name) return &style;
  }
  return nullptr;
}

}  // namespace

std::optional<launcher::Invocation> run_in_terminal(const launcher::DetectedTerminal& terminal,
                                                    const std::filesystem::path& folder, std::string_view program,
                                                    const std::vector<std::string>& args) {
  std::string name = terminal.terminal->id;
  if (name == "x-terminal-emulator") {
    // The system's choice: usable only when it is one of the emulators above itself.
    std::error_code ec;
    name = std::filesystem::canonical(terminal.program_path, ec).filename().string();
    if (ec) return std::nullopt;
  }
  const Style* style = style_of(name);
  if (style == nullptr) return std::nullopt;
  launcher::Invocation invocation{terminal.program_path, {}, folder.string()};
  if (!style->before_folder[0].empty()) {
    invocation.args.emplace_back(style->before_folder[0]);
    invocation.args.push_back(folder.string());
  }
  if (!style->before_command.empty()) invocation.args.emplace_back(style->before_command);
  invocation.args.emplace_back(program);
  invocation.args.insert(invocation.args.end(), args.begin(), args.end());
  return invocation;
}

Result<void> open(const launcher::Invocation& invocation, std::string_view context) {
  return launcher::spawn_application(invocation, context);
}

}  // namespace quillbox::platform::terminal
