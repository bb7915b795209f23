/*
 * Writes small shell scripts into a scratch `bin` folder and reads back what a run left under the
 * same name in `records`. A script from `add` prints its working directory and then its arguments
 * into a `.tmp` file and moves that into place. `record` polls for the final name, so it can split
 * the file at the NULs without meeting a half-written one.
 */
#include "support/fake_programs.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace quillbox::testing {

FakePrograms::FakePrograms() : bin_(scratch_ / "bin"), records_(scratch_ / "records") {
  std::filesystem::create_directories(bin_);
  std::filesystem::create_directories(records_);
}

std::string FakePrograms::add(const std::string& name, int exit_code) {
  const std::string program = bin_ + "/" + name;
  const std::string record = records_ + "/" + name;
  // NUL after each entry keeps newlines and quotes inside arguments intact; the record appears
  // whole through a rename.
  std::ofstream(program) << "#!/bin/sh\n"
                         << "{ printf '%s\\0' \"$PWD\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > '"
                         << record << ".tmp'\n"
                         << "mv '" << record << ".tmp' '" << record << "'\n"
                         << "exit " << exit_code << "\n";
  ::chmod(program.c_str(), 0755);
  return program;
}

std::string FakePrograms::add_file(const std::string& name, unsigned mode) {
  const std::string program = bin_ + "/" + name;
  std::ofstream(program) << "#!/bin/sh\nexit 0\n";
  ::chmod(program.c_str(), mode);
  return program;
}

// Removing a missing record is no error, so this may be called before the program has run.
void FakePrograms::forget(const std::string& name) const { std::filesystem::remove(records_ + "/" + name); }

bool FakePrograms::ran(const std::string& name) const { return std::filesystem::exists(records_ + "/" + name); }

std::optional<Recorded> FakePrograms::record(const std::string& name, std::chrono::milliseconds limit) const {
  const std::string path = records_ + "/" + name;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The file is looked for before the clock, so a record already there is returned even with a
  // limit of zero.
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::vector<std::string> entries;
  std::string entry;
  for (char c : bytes.str()) {
    if (c == '\0') {
      entries.push_back(std::move(entry));
      entry.clear();
    } else {
      entry += c;
    }
  }
  if (entries.empty()) return std::nullopt;
  // A run in /w with arguments a and b leaves "/w", "a", "b": the first entry becomes `cwd`, the
  // rest `args`.
  Recorded recorded{entries.front(), {entries.begin() + 1, entries.end()}};
  return recorded;
}

}  // namespace quillbox::testing
