#pragma once
// The benchmarks build their fixtures with shell commands.
#include <string>

namespace quillbox::bench {

/// `text` as one single-quoted shell word.
inline std::string quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace quillbox::bench
