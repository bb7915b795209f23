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

void make_executable(const std::string& path, const std::string& script) {
  write_file(path, script);
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// Waits for a file the fake terminal writes; the launcher returns before the window's program ends.
std::string wait_for(const std::string& path) {
  for (int i = 0; i < 500 && !testing::exists(path + ".done"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return testing::exists(path + ".done") ? read_file(path) : "";
}

TEST(TerminalLauncher, DetectsKnownEmulatorsOnThePathInPreferenceOrder) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  make_executable(dir / "b/xterm", "#!/bin/sh\n");
  make_executable(dir / "a/konsole", "#!/bin/sh\n");
  make_executable(dir / "a/xterm", "#!/bin/sh\n");
  write_file(dir / "a/kitty", "not executable");
  auto found = terminal::detect("relative:" + (dir / "a") + "::" + (dir / "b"));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], (terminal::Emulator{"konsole", dir / "a/konsole"}));
  EXPECT_EQ(found[1], (terminal::Emulator{"xterm", dir / "a/xterm"}));
  EXPECT_TRUE(terminal::detect("").empty());
}

TEST(TerminalLauncher, ArgumentsKeepTheProgramAndItsWordsApart) {
  using W = std::vector<std::string>;
  const W words = {"--name", "My work; rm -rf ~"};
  EXPECT_EQ(terminal::arguments("gnome-terminal", "/p/a b", "/bin/claude", words),
            (W{"--working-directory=/p/a b", "--", "/bin/claude", "--name", "My work; rm -rf ~"}));
  EXPECT_EQ(terminal::arguments("konsole", "/p", "/bin/claude", {}), (W{"--workdir", "/p", "-e", "/bin/claude"}));
  EXPECT_EQ(terminal::arguments("xterm", "/p", "/bin/claude", {"-x"}), (W{"-e", "/bin/claude", "-x"}));
}

TEST(TerminalLauncher, StartsTheEmulatorInTheProjectFolder) {
  ScratchDir dir;
  const std::string project = dir / "it's a project";
  std::filesystem::create_directories(project);
  const std::string out = dir / "out.txt";
  make_executable(dir / "xterm", "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > '" + out + "'\ntouch '" + out + ".done'\n");
  auto found = terminal::detect(dir.path());
  ASSERT_EQ(found.size(), 1u);
  ASSERT_TRUE(terminal::open(found[0], project, "/usr/bin/claude", {"--resume", "$(id)"}));
  EXPECT_EQ(wait_for(out), project + "\n-e\n/usr/bin/claude\n--resume\n$(id)\n");

  auto missing = terminal::open({"xterm", dir / "gone"}, project, "/usr/bin/claude", {});
  EXPECT_FALSE(missing);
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
  EXPECT_EQ(read_file(dir / "data/Trash/files/project/src/main.c"), "int main;");
  const std::string info = read_file(dir / "data/Trash/info/project.trashinfo");
  EXPECT_NE(info.find("Path=" + project), std::string::npos) << info;

  auto gone = trash::move_to_trash(project);
  ASSERT_FALSE(gone);
  EXPECT_FALSE(gone.error().empty());
}

}  // namespace
}  // namespace quillbox::platform
