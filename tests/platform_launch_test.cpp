/*
 * Tests starting a terminal emulator and moving a folder to the Trash, using scratch directories
 * and shell scripts in place of real emulators. Detection searches a PATH-like list and yields
 * terminals, run_in_terminal turns one of them into a program, arguments and working directory,
 * and open starts it. The Trash test points the user's directories at scratch space before the
 * first Trash call.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/terminal.hpp"
#include "platform/trash.hpp"
#include "support/files.hpp"

namespace quillbox::platform {
namespace {

using testing::ScratchDir;
using testing::read_file;
using testing::write_file;

// A failed ASSERT returns from this helper alone; the calling test is marked failed but keeps
// running.
void make_executable(const std::string& path, const std::string& script) {
  write_file(path, script);
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// Waits for a file the fake terminal writes; the launcher returns before the window's program ends.
std::string wait_for(const std::string& path) {
  // Polls for up to about five seconds. The script creates the .done file after its output, so a
  // half-written file is not read; on timeout the empty string makes the caller's comparison fail.
  for (int i = 0; i < 500 && !testing::exists(path + ".done"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return testing::exists(path + ".done") ? read_file(path) : "";
}

// The result points at the entry in the terminal list instead of copying it. An unknown id records
// a failure and gives a null terminal.
launcher::DetectedTerminal detected(const std::string& id, const std::string& path) {
  for (const auto& t : launcher::terminal_programs()) {
    if (t.id == id) return {&t, path};
  }
  ADD_FAILURE() << "no terminal " << id;
  return {nullptr, path};
}

TEST(TerminalLauncher, ArgumentsKeepTheProgramAndItsWordsApart) {
  using W = std::vector<std::string>;
  // A space, a semicolon and a tilde would be split or expanded by a shell, so this word must
  // arrive as one argument.
  const W words = {"--name", "My work; rm -rf ~"};
  auto gnome = terminal::run_in_terminal(detected("gnome-terminal", "/usr/bin/gnome-terminal"), "/p/a b", "/bin/claude", words);
  ASSERT_TRUE(gnome);
  EXPECT_EQ(gnome->program, "/usr/bin/gnome-terminal");
  EXPECT_EQ(gnome->args, (W{"--working-directory", "/p/a b", "--", "/bin/claude", "--name", "My work; rm -rf ~"}));
  EXPECT_EQ(gnome->cwd, "/p/a b");
  EXPECT_EQ(terminal::run_in_terminal(detected("konsole", "/k"), "/p", "/bin/claude", {})->args,
            (W{"--workdir", "/p", "-e", "/bin/claude"}));
  // There is no folder argument for xterm; the working directory of the started process carries
  // it.
  EXPECT_EQ(terminal::run_in_terminal(detected("xterm", "/x"), "/p", "/bin/claude", {"-x"})->args,
            (W{"-e", "/bin/claude", "-x"}));
}

// Detection over PATH as on a desktop: the system's default reached through the alternatives
// links, files that cannot run passed over like a shell does, and a wrapper never offered.
TEST(TerminalLauncher, TheSystemDefaultIsUsedOnlyAsAKnownEmulator) {
  namespace fs = std::filesystem;
  ScratchDir dir;
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "bin2");
  fs::create_directories(dir / "alternatives");
  // A directory named like an emulator must not be offered, although directories usually have
  // execute permission too.
  fs::create_directories(dir / "bin/kitty");
  make_executable(dir / "bin/konsole", "#!/bin/sh\n");
  make_executable(dir / "bin/gnome-terminal.wrapper", "#!/bin/sh\n");
  write_file(dir / "bin/xterm", "#!/bin/sh\n");  // not executable: the one later on PATH is found
  make_executable(dir / "bin2/xterm", "#!/bin/sh\n");
  // Two links form a chain: the one on PATH leads to the alternatives entry, which leads to
  // konsole.
  fs::create_symlink(dir / "alternatives/x-terminal-emulator", dir / "bin/x-terminal-emulator");
  fs::create_symlink(dir / "bin/konsole", dir / "alternatives/x-terminal-emulator");
  const launcher::Desktop desktop{dir / "bin" + ":" + dir / "bin2", false};

  const auto ids = [](const std::vector<launcher::DetectedTerminal>& found) {
    std::vector<std::string> out;
    for (const auto& t : found) out.push_back(t.terminal->id + "=" + t.program_path);
    return out;
  };
  using W = std::vector<std::string>;
  const W all = {"x-terminal-emulator=" + dir / "bin/x-terminal-emulator", "konsole=" + dir / "bin/konsole",
                 "xterm=" + dir / "bin2/xterm"};
  EXPECT_EQ(ids(launcher::detect_terminals(desktop)), all);
  EXPECT_EQ(ids(terminal::program_terminals(desktop)), all);
  auto resolved = terminal::run_in_terminal(launcher::detect_terminals(desktop).front(), "/p", "/bin/a", {});
  ASSERT_TRUE(resolved);
  // The links are followed to the real konsole, whose name decides the argument style used below.
  EXPECT_EQ(resolved->program, fs::canonical(dir / "bin/konsole").string());
  EXPECT_EQ(resolved->args, (W{"--workdir", "/p", "-e", "/bin/a"}));

  fs::remove(dir / "alternatives/x-terminal-emulator");
  fs::create_symlink(dir / "bin/gnome-terminal.wrapper", dir / "alternatives/x-terminal-emulator");
  // The default is still detected, but its target is now a wrapper that is not a known emulator.
  // So program_terminals drops it and run_in_terminal refuses it.
  EXPECT_EQ(ids(launcher::detect_terminals(desktop)), all);
  EXPECT_EQ(ids(terminal::program_terminals(desktop)), (W{all[1], all[2]}));
  EXPECT_FALSE(terminal::run_in_terminal(launcher::detect_terminals(desktop).front(), "/p", "/bin/a", {}));
}

TEST(TerminalLauncher, StartsTheEmulatorInTheProjectFolder) {
  ScratchDir dir;
  // The apostrophe and the space would break a command line built by pasting strings together.
  const std::string project = dir / "it's a project";
  std::filesystem::create_directories(project);
  const std::string out = dir / "out.txt";
  // The script writes its working directory and then its arguments, one per line, before creating
  // the marker file.
  make_executable(dir / "xterm", "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > '" + out + "'\ntouch '" + out + ".done'\n");
  auto found = launcher::detect_terminals(launcher::Desktop{dir.path(), false});
  ASSERT_EQ(found.size(), 1u);
  auto invocation = terminal::run_in_terminal(found[0], project, "/usr/bin/claude", {"--resume", "$(id)"});
  ASSERT_TRUE(invocation);
  ASSERT_TRUE(terminal::open(*invocation, "Could not open the coding agent terminal"));
  // The literal $(id) shows that no shell expanded the words on the way.
  EXPECT_EQ(wait_for(out), project + "\n-e\n/usr/bin/claude\n--resume\n$(id)\n");

  // With the program file missing, open itself reports the failure, after the caller's text and a
  // colon.
  invocation->program = dir / "gone";
  auto missing = terminal::open(*invocation, "Could not open the coding agent terminal");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Could not open the coding agent terminal: ")) << missing.error();
}

TEST(TrashStandIn, MovesAFolderIntoTheUsersTrashWithItsInfo) {
  ScratchDir dir;
  // GIO finds the Trash from these two; they are read on first use, which is here.
  ::setenv("HOME", dir.path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  const std::string project = dir / "project";
  std::filesystem::create_directories(project + "/src");
  write_file(project + "/src/main.c", "int main;");
  ASSERT_TRUE(trash::move_to_trash(project));
  EXPECT_FALSE(testing::exists(project));
  // The Trash keeps the content under files and a matching record under info.
  EXPECT_EQ(read_file(dir / "data/Trash/files/project/src/main.c"), "int main;");
  const std::string info = read_file(dir / "data/Trash/info/project.trashinfo");
  // The record holds the original path, which is what a restore needs. The format percent-encodes
  // special characters, so this plain search relies on a scratch path without them.
  EXPECT_NE(info.find("Path=" + project), std::string::npos) << info;

  // The folder has already been moved, so a second attempt must give an error with some text.
  auto gone = trash::move_to_trash(project);
  ASSERT_FALSE(gone);
  EXPECT_FALSE(gone.error().empty());
}

}  // namespace
}  // namespace quillbox::platform
