#include "platform/terminal.hpp"

#include <unistd.h>

#include <array>
#include <thread>

#include "platform/process.hpp"

namespace quillbox::platform::terminal {
namespace {

// How each emulator is told the working folder and the command to run.
enum class Style { DoubleDash, ExecuteFlag, ExecuteRest, DirectoryThenProgram, WorkingDirEquals, PlainExecute };

struct Known {
  std::string_view name;
  Style style;
};

constexpr std::array<Known, 8> KNOWN = {{
    {"gnome-terminal", Style::DoubleDash},
    {"konsole", Style::ExecuteFlag},
    {"xfce4-terminal", Style::ExecuteRest},
    {"kitty", Style::DirectoryThenProgram},
    {"alacritty", Style::ExecuteFlag},
    {"foot", Style::WorkingDirEquals},
    {"xterm", Style::PlainExecute},
    {"x-terminal-emulator", Style::PlainExecute},
}};

bool executable_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<Emulator> detect(std::string_view path_env) {
  std::vector<std::string_view> folders;
  for (std::size_t start = 0; start <= path_env.size();) {
    std::size_t end = path_env.find(':', start);
    if (end == std::string_view::npos) end = path_env.size();
    std::string_view folder = path_env.substr(start, end - start);
    // Only absolute folders: an empty or relative entry would search the current directory.
    if (folder.starts_with('/')) folders.push_back(folder);
    start = end + 1;
  }
  std::vector<Emulator> found;
  for (const auto& known : KNOWN) {
    for (auto folder : folders) {
      auto candidate = std::filesystem::path(folder) / known.name;
      if (executable_file(candidate)) {
        found.push_back({std::string(known.name), candidate.string()});
        break;
      }
    }
  }
  return found;
}

std::vector<std::string> arguments(std::string_view emulator_name, const std::filesystem::path& folder,
                                   std::string_view program, const std::vector<std::string>& args) {
  Style style = Style::PlainExecute;
  for (const auto& known : KNOWN) {
    if (known.name == emulator_name) style = known.style;
  }
  const std::string dir = folder.string();
  std::vector<std::string> out;
  switch (style) {
    case Style::DoubleDash: out = {"--working-directory=" + dir, "--"}; break;
    case Style::ExecuteFlag:
      out = {emulator_name == "konsole" ? "--workdir" : "--working-directory", dir, "-e"};
      break;
    case Style::ExecuteRest: out = {"--working-directory=" + dir, "-x"}; break;
    case Style::DirectoryThenProgram: out = {"--directory", dir}; break;
    case Style::WorkingDirEquals: out = {"--working-directory=" + dir}; break;
    case Style::PlainExecute: out = {"-e"}; break;
  }
  out.emplace_back(program);
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

Result<void> open(const Emulator& emulator, const std::filesystem::path& folder, std::string_view program,
                  const std::vector<std::string>& args) {
  process::Command command(emulator.program);
  command.args = arguments(emulator.name, folder, program, args);
  command.cwd = folder;
  command.new_process_group = true;
  auto child = process::spawn(command);
  if (!child) return fail(child.error());
  // The window lives as long as the user keeps it; its status is of no interest, only reaping it.
  std::thread([c = std::move(*child)]() mutable { (void)c.wait(); }).detach();
  return {};
}

}  // namespace quillbox::platform::terminal
