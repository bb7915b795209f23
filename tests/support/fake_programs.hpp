#pragma once
// Stand-in programs on a private PATH: each records the arguments it was started with and the
// folder it started in, so a test sees exactly what a launcher handed over.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace quillbox::testing {

/// What one run of a fake program received.
struct Recorded {
  std::string cwd;
  std::vector<std::string> args;
};

class FakePrograms {
 public:
  FakePrograms();
  /// The PATH value holding only the fake programs' folder.
  [[nodiscard]] const std::string& path() const { return bin_; }
  /// Adds a program `name` that records its run and exits with `exit_code`.
  std::string add(const std::string& name, int exit_code = 0);
  /// Adds a plain file `name` with the given mode (for lookup tests).
  std::string add_file(const std::string& name, unsigned mode);
  /// The record of `name`'s latest run, waiting up to `limit` for a program started and left to run.
  [[nodiscard]] std::optional<Recorded> record(const std::string& name,
                                               std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  /// Drops the record of `name`, so the next `record` waits for a new run.
  void forget(const std::string& name) const;
  /// Whether `name` ran at all (no waiting).
  [[nodiscard]] bool ran(const std::string& name) const;

 private:
  ScratchDir scratch_;
  std::string bin_;
  std::string records_;
};

}  // namespace quillbox::testing
