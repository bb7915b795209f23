#pragma once
// Provisional records until the record layer lands; replaced by the real declarations on merge.
#include <cstdint>
#include <string>
#include <vector>

namespace quillbox::models {
struct LocalProjectRequest {
  std::string rootId;
  std::string folder;
  bool operator==(const LocalProjectRequest&) const = default;
};
struct WorkspaceRoot {
  std::string id;
  std::string label;
  std::string path;
  bool operator==(const WorkspaceRoot&) const = default;
};
struct LocalFsChanged {
  std::uint64_t generation = 0;
  std::vector<LocalProjectRequest> changes;
  bool fullRescan = false;
};
}  // namespace quillbox::models
