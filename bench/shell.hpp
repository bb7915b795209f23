#pragma once
// The benchmarks build their fixtures with shell commands.
#include <cstdlib>
#include <iostream>
#include <string>

namespace quillbox::bench {

/// `text` as one single-quoted shell word.
inline std::string quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

/// Runs `command` in the shell; a failure ends the benchmark `bench` with the command named.
inline void run_or_exit(const char* bench, const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::cerr << bench << ": command failed: " << command << "\n";
    std::exit(1);
  }
}

}  // namespace quillbox::bench
