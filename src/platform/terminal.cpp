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

// The emulator that really runs and how to drive it; none when it cannot take a program as a list.
struct Driver {
  const Style* style;
  std::string program;
};

std::optional<Driver> driver_of(const launcher::DetectedTerminal& terminal) {
  if (terminal.terminal->id != "x-terminal-emulator") {
    const Style* style = style_of(terminal.terminal->id);
    if (style == nullptr) return std::nullopt;
    return Driver{style, terminal.program_path};
  }
  // The system's choice is followed through its links (/etc/alternatives) and driven as the
  // emulator it names, with that emulator's own words. A wrapper such as gnome-terminal.wrapper
  // re-splits its command line, so it matches no style and stays refused.
  std::error_code ec;
  const auto resolved = std::filesystem::canonical(terminal.program_path, ec);
  if (ec) return std::nullopt;
  const Style* style = style_of(resolved.filename().string());
  if (style == nullptr) return std::nullopt;
  return Driver{style, resolved.string()};
}

}  // namespace

std::vector<launcher::DetectedTerminal> program_terminals(const launcher::Desktop& desktop) {
  auto found = launcher::detect_terminals(desktop);
  std::erase_if(found, [](const launcher::DetectedTerminal& terminal) { return !driver_of(terminal); });
  return found;
}

std::optional<launcher::Invocation> run_in_terminal(const launcher::DetectedTerminal& terminal,
                                                    const std::filesystem::path& folder, std::string_view program,
                                                    const std::vector<std::string>& args) {
  const auto driver = driver_of(terminal);
  if (!driver) return std::nullopt;
  const Style* style = driver->style;
  launcher::Invocation invocation{driver->program, {}, folder.string()};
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
