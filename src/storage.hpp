#pragma once
// Atomic replacement of the program's own files: a reader sees the complete old content or the
// complete new content, and the new content is on permanent storage when the call returns.
// The content goes to a temporary file created exclusively (0600) in the target's directory, is
// flushed, renamed over the target, and then the directory is flushed. Before the rename every
// failure deletes the temporary file and leaves the target untouched. A writer killed before its
// rename leaves the temporary file; the call holds a lock on it (flock) until it returns, which
// the kernel drops however the process ends, so a later start removes exactly the ones no
// writer holds.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.hpp"
#include "result.hpp"

namespace quillbox::storage {

/// The temporary files of a replacement are named this and six random characters from [A-Za-z0-9],
/// so a later start knows the ones a killed save left for its own.
inline constexpr std::string_view kTempPrefix = ".tmp-quillbox-";

/// The steps of one replacement, in order.
enum class Step { CreateTemp, Write, SyncFile, Rename, OpenDirectory, SyncDirectory };

/// Test seam consulted before each step with the target path: a non-zero errno makes that step
/// fail as if the system had refused it (a test may also end the process there). The program
/// passes none.
using Failpoint = std::function<int(Step, const std::string& target)>;

/// The messages of one caller. Each text but `no_parent` is followed by ": " and the system's reason.
struct Wording {
  std::string no_parent;  ///< complete message
  std::string create;
  std::string write;
  std::string replace;
  std::string finalize;
};

/// Replaces `path` with exactly `bytes`. `label` names the document in messages ("project catalog").
[[nodiscard]] Result<void> write_atomic(const std::string& path, std::string_view bytes, std::string_view label,
                                        const Failpoint& failpoint = {});

/// Replaces `path` with the bytes of `source`, streamed in 8 KiB chunks.
[[nodiscard]] Result<void> copy_atomic(const std::string& source, const std::string& path, std::string_view label,
                                       const Failpoint& failpoint = {});

/// `write_atomic` with a caller's own messages (the workspace settings have fixed ones).
[[nodiscard]] Result<void> write_atomic_worded(const std::string& path, std::string_view bytes, const Wording& wording,
                                               const Failpoint& failpoint = {});

/// Removes from `directory` the temporary files that replacements ended before their rename left
/// behind: only names this module makes, only regular files of this user, never one a replacement
/// in progress holds (in this process or another). In a synced folder another device's save holds no
/// lock here, so there only files untouched for `quiet_for` are taken. Answers how many it removed.
std::size_t remove_abandoned_temporaries(const std::string& directory,
                                         std::chrono::seconds quiet_for = std::chrono::seconds(0));

/// Whether a failure of these operations was the file system refusing for want of space (a full
/// disk or a spent quota).
[[nodiscard]] bool for_want_of_space(std::string_view message);

/// The directory that holds `path`: none for an empty path or the file-system root; "." for a bare name.
[[nodiscard]] std::optional<std::string> parent_directory(const std::string& path);

/// The file `name` in the directory that holds `path` ("catalog.backup.json" beside "catalog.json").
[[nodiscard]] std::string sibling(const std::string& path, std::string_view name);

/// One stored document as a load finds it: its bytes, or why it could not be read, or neither when
/// it does not exist. A load with a backup counts as a first start only when both are missing; a
/// missing primary beside a backup is recovered from the backup, never replaced by defaults.
struct FoundDocument {
  std::optional<std::string> bytes;
  std::optional<platform::fs::Error> error;  ///< it exists but could not be read
  [[nodiscard]] bool missing() const { return !bytes && !error; }
};

/// Reads a whole document; only a regular file is read, and never by waiting (see `fs::read_file`).
[[nodiscard]] FoundDocument find_document(const std::string& path);

}  // namespace quillbox::storage
