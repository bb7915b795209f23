// A small program that plays the installed app for the restart test: it resolves its own file as
// the app does at start-up and prints it, waits for one line on its input (the update is installed
// meanwhile), then restarts the way the shell does.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app.hpp"

int main(int argc, char** argv) {
  const auto program = quillbox::app::resolve_program_path();
  if (!program) {
    std::fprintf(stderr, "%s\n", program.error().c_str());
    return 2;
  }
  std::printf("%s\n", program->c_str());
  std::fflush(stdout);
  std::string line;
  if (!std::getline(std::cin, line)) return 3;
  const auto restarted = quillbox::app::exec_program(*program, std::vector<std::string>(argv, argv + argc));
  std::fprintf(stderr, "%s\n", restarted.error().c_str());
  return 1;
}
