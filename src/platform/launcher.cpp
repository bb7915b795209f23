/*
 * Builds program invocations for the desktop and runs them, either waiting for the outcome or
 * leaving the program open. Lookups walk a PATH value supplied by the caller and yield full
 * program paths, which go into an `Invocation` and from there into a process command. Revealing an
 * item first asks the file manager over D-Bus and falls back to the desktop's opener. Failures
 * come back as messages that start with the caller's context.
 */
#include "platform/launcher.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <system_error>
#include <thread>
#include <utility>

#include "platform/process.hpp"

namespace quillbox::platform::launcher {
namespace {

// Shared by both ways of starting a program, so they differ only in how they treat the child
// afterwards.
process::Command command_of(const Invocation& invocation) {
  process::Command command(invocation.program);
  command.args = invocation.args;
  if (invocation.cwd) command.current_dir(*invocation.cwd);
  // The started program shares the application's streams.
  command.in = process::Stdio::Inherit;
  command.out = process::Stdio::Inherit;
  command.err = process::Stdio::Inherit;
  return command;
}

// Asks the file manager to show `path` selected; fails when no file manager answers.
Result<void> show_items(const std::string& path, const std::optional<std::string>& bus_address) {
  GError* error = nullptr;
  // Copies the message before g_clear_error frees it. The error is captured by reference, so the
  // lambda reports whichever call failed last.
  const auto take_error = [&error] {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail(std::move(message));
  };
  // A given address opens a connection of its own, which must authenticate and register as a bus
  // client by way of the two flags; otherwise the shared session bus is used. Either way this
  // function holds one reference and must release it on every path.
  GDBusConnection* bus =
      bus_address ? g_dbus_connection_new_for_address_sync(
                        bus_address->c_str(),
                        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                        nullptr, nullptr, &error)
                  : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return take_error();
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    g_object_unref(bus);
    return take_error();
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  // The builder copies the string, which is why `uri` can be freed right after.
  g_variant_builder_add(&uris, "s", uri);
  g_free(uri);
  // The arguments are an array of URIs and a startup id, left empty. g_variant_new consumes the
  // builder and the call consumes the resulting value, so neither is released here. The call
  // blocks for at most 5000 ms.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) return take_error();
  // The content does not matter; getting a reply at all is the success.
  g_variant_unref(reply);
  return {};
}

}  // namespace

namespace macos {
// In these forms each flag and value is its own argument, and the last, empty member leaves the
// start directory unset.
Invocation open_target(std::string_view target) { return {std::string(kOpen), {std::string(target)}, {}}; }
Invocation reveal(std::string_view path) { return {std::string(kOpen), {"-R", std::string(path)}, {}}; }
Invocation open_with_application(std::string_view application, std::string_view path) {
  return {std::string(kOpen), {"-a", std::string(application), std::string(path)}, {}};
}
Invocation open_in_text_editor(std::string_view path) { return {std::string(kOpen), {"-e", std::string(path)}, {}}; }
}  // namespace macos

std::string_view platform_name() { return "Linux"; }

// A path that cannot be examined, such as a missing file or a dangling link, answers false like
// any other non-match.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  // One execute bit of owner, group or others is enough: mode 0744 passes and 0644 does not. It
  // does not tell whether the current user holds that right.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

namespace {

// Tries the entries in order and returns the first candidate that `accept` takes. With
// "/usr/bin::bin:/opt/" and "kitty" it tests "/usr/bin/kitty", skips the empty entry and "bin",
// then tests "/opt/kitty".
std::optional<std::string> search_path(std::string_view name, std::string_view path_value,
                                       bool (*accept)(const std::string&)) {
  std::size_t start = 0;
  // Equality is allowed so that an empty entry after a trailing colon is visited too; substr
  // accepts a start equal to the size. After the last entry `start` is one past the size, which
  // ends the loop.
  while (start <= path_value.size()) {
    std::size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    const std::string_view dir = path_value.substr(start, end - start);
    start = end + 1;
    // An empty or relative entry would resolve against the current directory.
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate(dir);
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    if (accept(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> find_on_path(std::string_view name, std::string_view path_value) {
  return search_path(name, path_value, is_regular_file);
}

std::optional<std::string> find_executable_on_path(std::string_view name, std::string_view path_value) {
  return search_path(name, path_value, is_executable_file);
}

// Blocks until the program ends, so it suits openers that hand over their target and exit, not
// programs that stay open.
Result<void> run_and_check(const Invocation& invocation, std::string_view context) {
  auto child = process::spawn(command_of(invocation));
  if (!child) return fail(std::string(context) + ": " + child.error());
  auto status = child->wait();
  if (!status) return fail(std::string(context) + ": " + status.error());
  if (!status->success()) {
    return fail(std::string(context) + ": platform opener exited with " + status->describe());
  }
  return {};
}

// Success means only that the program started; how it ends later is not reported to the caller.
Result<void> spawn_application(const Invocation& invocation, std::string_view context) {
  process::Command command = command_of(invocation);
  // The user's editor or terminal stays open when Quillbox closes.
  command.outlives_task = true;
  auto child = process::spawn(command);
  if (!child) return fail(std::string(context) + ": " + child.error());
  try {
    // The waiter ends with the child; nothing else needs it.
    std::thread([started = std::move(*child)]() mutable { (void)started.wait(); }).detach();
  } catch (const std::system_error& error) {
    // The child was handed to the thread's callable, whose destruction kills and reaps it.
    return fail(std::string(context) + ": " + error.what());
  }
  return {};
}

std::optional<Invocation> opener(const Desktop& desktop, std::string_view target) {
  if (!desktop.path) return std::nullopt;
  // Preferred over gio, which needs the extra "open" argument before the target.
  if (auto xdg_open = find_on_path("xdg-open", *desktop.path)) return Invocation{*xdg_open, {std::string(target)}, {}};
  if (auto gio = find_on_path("gio", *desktop.path)) return Invocation{*gio, {"open", std::string(target)}, {}};
  return std::nullopt;
}

Result<void> reveal(const Desktop& desktop, const std::string& path, std::string_view context,
                    const std::optional<std::string>& bus_address) {
  // The bus error is dropped on purpose: any failure there leads to the opener, whose own result
  // is what the caller gets.
  if (desktop.file_manager_bus && show_items(path, bus_address)) return {};
  auto open = opener(desktop, path);
  if (!open) return fail(std::string(context) + ": no file manager or desktop opener is available");
  return run_and_check(*open, context);
}

const std::vector<TerminalProgram>& terminal_programs() {
  // Built once and never changed, so the row pointers kept in `DetectedTerminal` stay valid until
  // the program ends. Row order is the order of detection.
  static const std::vector<TerminalProgram> programs = {
      {"x-terminal-emulator", "Default terminal", "x-terminal-emulator", ""},
      {"gnome-terminal", "GNOME Terminal", "gnome-terminal", "--working-directory"},
      {"konsole", "Konsole", "konsole", "--workdir"},
      {"xfce4-terminal", "Xfce Terminal", "xfce4-terminal", "--working-directory"},
      {"kitty", "kitty", "kitty", "--directory"},
      {"alacritty", "Alacritty", "alacritty", "--working-directory"},
      {"xterm", "XTerm", "xterm", ""},
  };
  return programs;
}

std::vector<DetectedTerminal> detect_terminals(const Desktop& desktop) {
  std::vector<DetectedTerminal> found;
  if (!desktop.path) return found;
  for (const auto& terminal : terminal_programs()) {
    // Like a shell, pass over a file that cannot be run.
    if (auto program = find_executable_on_path(terminal.program, *desktop.path)) found.push_back({&terminal, *program});
  }
  return found;
}

Invocation terminal_in_folder(const DetectedTerminal& terminal, const std::string& folder) {
  // The folder is always the working directory and, where the terminal has an option for it, an
  // argument as well. For "/home/u", konsole gets "--workdir" and "/home/u", while xterm gets no
  // arguments and relies on the working directory alone.
  Invocation invocation{terminal.program_path, {}, folder};
  if (!terminal.terminal->directory_option.empty()) {
    invocation.args = {terminal.terminal->directory_option, folder};
  }
  return invocation;
}

}  // namespace quillbox::platform::launcher
