#pragma once
// Private folders for work on a project (a review's snapshot, a publish's hooks and push copy),
// made where a later start finds them: the system's temporary folder, under names only this
// program uses ("quillbox-scan-…", "quillbox-push-…", "quillbox-hooks-…"), mode 0700.
//
// A run holds each folder it made with a lock on the folder itself (flock), which the kernel
// drops however the run ends, a crash or SIGKILL included. A folder of the program that no run
// holds is left over from one that is gone, and `remove_abandoned` (run at start-up) removes it;
// one a live run holds, a second instance's included, is never touched. Removal works through
// descriptors and never follows a link, so it stays inside the folder.
#include <cstddef>
#include <filesystem>
#include <stop_token>

#include "platform/fs.hpp"
#include "result.hpp"

namespace quillbox::platform::scratch {

/// What a folder is for; it names the folder.
enum class Purpose { Scan, Push, Hooks };

/// A new, empty private folder held by this run; dropping it removes it with its content.
class Folder {
 public:
  /// "quillbox-{purpose}-{random}" in the temporary folder; the message is the system's reason.
  [[nodiscard]] static Result<Folder> create(Purpose purpose);
  Folder(Folder&& other) noexcept = default;
  Folder& operator=(Folder&&) = delete;
  ~Folder();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  Folder(std::filesystem::path path, fs::Fd hold) : path_(std::move(path)), hold_(std::move(hold)) {}
  std::filesystem::path path_;
  fs::Fd hold_;  ///< the folder, opened and locked
};

/// Where the folders are made: the system's temporary folder ($TMPDIR, else /tmp).
[[nodiscard]] Result<std::filesystem::path> base();

/// Removes the program's folders in `where` that belong to this user and that no run holds. Stops
/// between entries once `stop` is raised. Answers how many folders it removed.
std::size_t remove_abandoned(const std::filesystem::path& where, const std::stop_token& stop = {});

}  // namespace quillbox::platform::scratch
