#pragma once
// A stand-in for `ssh` that serves Git over "SSH" from local bare repositories, so clones and
// pushes run the real transport code with the SSH-only rules intact: it hands git-upload-pack or
// git-receive-pack the bare repository `bares()` + the path Git asks for ("/owner/name.git"),
// with the client's GIT_* variables cleared as a real remote would have them.
#include <filesystem>
#include <string>

#include "support/files.hpp"

namespace quillbox::testing {

class SshStandIn {
 public:
  /// `before_serving`: shell lines run before the service starts (to delay or fail it).
  explicit SshStandIn(const std::string& before_serving = "");
  [[nodiscard]] std::filesystem::path program() const { return dir_ / "ssh"; }
  [[nodiscard]] std::filesystem::path bares() const { return dir_ / "bares"; }
  /// The arguments of the latest run, one per line; empty when it never ran.
  [[nodiscard]] std::string arguments() const;
  /// A bare repository `bares()`/{owner}/{name}.git, created empty with HEAD on main.
  std::filesystem::path create_bare(const std::string& owner, const std::string& name) const;

 private:
  ScratchDir scratch_;
  std::filesystem::path dir_;
};

}  // namespace quillbox::testing
