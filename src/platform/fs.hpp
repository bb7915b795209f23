#pragma once
// Thin wrappers over the POSIX file calls the stored documents and project actions need.
// Each call is wrapped once here: interrupted calls are retried, descriptors are owned and
// closed with close-on-exec set, and a failure carries the errno and the step that failed so
// callers can both tell "missing" from "failed" and quote the system's reason.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace quillbox::platform::fs {

/// A failed system call: the step that failed ("fsync /a/b"), and the errno it set.
struct Error {
  std::string step;
  int code = 0;
  /// Replaces the system's text where the refusal is this program's own ("not a regular file").
  std::string detail = {};
  /// The system's text for `code`, e.g. "No such file or directory", or `detail` when set.
  [[nodiscard]] std::string reason() const;
  /// "{step}: {reason}".
  [[nodiscard]] std::string message() const;
  [[nodiscard]] bool not_found() const;
};

template <class T>
using SysResult = std::expected<T, Error>;

/// Turns a system failure into the project's plain message form ("{step}: {reason}").
template <class T>
[[nodiscard]] Result<T> to_result(SysResult<T> r) {
  if (!r) return fail(r.error().message());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

/// Owns one open descriptor and closes it on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  int release();
  /// Closes now and reports a failure of close itself (which may hide a lost write).
  [[nodiscard]] SysResult<void> close();

 private:
  int fd_ = -1;
};

/// What `stat` says about a path; `lstat` semantics when `follow` is false.
struct Stat {
  mode_t mode = 0;
  ino_t inode = 0;
  dev_t device = 0;
  off_t size = 0;
  std::uint64_t allocated = 0;  ///< the bytes it really holds on disk (its blocks): less than `size` where sparse
  [[nodiscard]] bool is_directory() const;
  [[nodiscard]] bool is_regular() const;
};

enum class Follow { Yes, No };

[[nodiscard]] SysResult<Stat> stat(const std::string& path, Follow follow = Follow::Yes);
/// The metadata of a path, none when it does not exist (ENOENT); any other failure is an error.
[[nodiscard]] SysResult<std::optional<Stat>> stat_if_exists(const std::string& path, Follow follow = Follow::Yes);

/// open(2) with O_CLOEXEC added; EINTR retried.
[[nodiscard]] SysResult<Fd> open(const std::string& path, int flags, mode_t mode = 0);
/// Opens a directory for reading (to flush it).
[[nodiscard]] SysResult<Fd> open_directory(const std::string& path);
/// Calls `visit` with the open directory and the name of each of its entries but "." and "..",
/// until `visit` answers false. A directory that cannot be opened has no entries.
void for_each_entry(const std::string& directory, const std::function<bool(int directory_fd, const char* name)>& visit);

/// A file created exclusively (O_EXCL) with mode 0600 in `directory`, named `prefix` and six
/// random characters from [A-Za-z0-9]; a taken name is retried with new characters.
struct TempFile {
  Fd fd;
  std::string path;
};
[[nodiscard]] SysResult<TempFile> create_exclusive_temp(const std::string& directory, std::string_view prefix = ".tmp");

/// A directory created exclusively with mode 0700 in `directory`, named `prefix` and six random
/// characters from [A-Za-z0-9]; a taken name is retried with new characters. Answers its path.
[[nodiscard]] SysResult<std::string> create_exclusive_temp_dir(const std::string& directory, std::string_view prefix);

/// Writes all of `bytes`, continuing after short writes and EINTR.
[[nodiscard]] SysResult<void> write_all(int fd, std::string_view bytes);
/// One read of up to `size` bytes (0 at the end); EINTR retried.
[[nodiscard]] SysResult<std::size_t> read_some(int fd, char* buffer, std::size_t size);
/// Up to `size` bytes from `offset` (pread), fewer only at the end of the file; EINTR retried.
[[nodiscard]] SysResult<std::string> read_at(int fd, std::uint64_t offset, std::size_t size);
/// Writes all of `bytes` at `offset` (pwrite), continuing after short writes and EINTR.
[[nodiscard]] SysResult<void> write_at(int fd, std::uint64_t offset, std::string_view bytes);
/// ftruncate(2): the file's size becomes `size`, what is added reading as zeros.
[[nodiscard]] SysResult<void> resize(int fd, std::uint64_t size);
/// Opens a stored file for reading without ever blocking: a FIFO, socket or device put in its
/// place is refused ("not a regular file") instead of waiting for a writer that never comes, and a
/// directory is refused with EISDIR. The descriptor is blocking again once it is known regular.
/// With `Follow::No` a final symbolic link is refused (ELOOP).
[[nodiscard]] SysResult<Fd> open_regular(const std::string& path, Follow follow = Follow::Yes);
/// Reads an open file from where it stands, at most `limit` + 1 bytes so that a caller can tell a
/// file over its limit without holding all of it.
[[nodiscard]] SysResult<std::string> read_up_to(int fd, std::size_t limit);
/// Reads a whole regular file (opened as `open_regular` does), at most `limit` + 1 bytes so that a
/// caller can tell a file over its limit without holding all of it.
[[nodiscard]] SysResult<std::string> read_file(const std::string& path, std::size_t limit = SIZE_MAX - 1);
/// The one reader for files a project folder holds or names: a regular file (opened as
/// `open_regular` does) of at most `limit` bytes. A larger one is refused before any of it is read,
/// and one that grows past the limit meanwhile is refused too, both with
/// "read {path}: larger than the {limit}-byte limit" (EFBIG).
[[nodiscard]] SysResult<std::string> read_bounded(const std::string& path, std::size_t limit,
                                                  Follow follow = Follow::Yes);
/// `read_file`, with none when the file does not exist (ENOENT).
[[nodiscard]] SysResult<std::optional<std::string>> read_file_if_exists(const std::string& path,
                                                                        std::size_t limit = SIZE_MAX - 1);

/// Flushes a file or directory to permanent storage (stands in for F_FULLFSYNC); EINTR retried.
[[nodiscard]] SysResult<void> full_sync(int fd);

/// rename(2): replaces `to` atomically.
[[nodiscard]] SysResult<void> rename_replace(const std::string& from, const std::string& to);
/// renameat2(RENAME_NOREPLACE): fails with EEXIST instead of replacing `to`.
[[nodiscard]] SysResult<void> rename_exclusive(const std::string& from, const std::string& to);

/// unlink(2); a missing file counts as success.
[[nodiscard]] SysResult<void> remove_file(const std::string& path);
/// mkdir(2) of one directory (mode before umask); fails with EEXIST when anything has the name.
[[nodiscard]] SysResult<void> create_directory(const std::string& path, mode_t mode = 0777);

// Calls relative to an open directory, for walks that must stay inside it: none follows a
// symbolic link in the last component, so a link met on the way is seen as a link.

/// openat(2) of `name` in the directory `dir`, with O_NOFOLLOW and O_CLOEXEC added; EINTR retried.
[[nodiscard]] SysResult<Fd> open_at(int dir, const std::string& name, int flags);
/// fstatat(2) of `name` in `dir` without following a symbolic link.
[[nodiscard]] SysResult<Stat> stat_at(int dir, const std::string& name);
/// fstat(2) of an open descriptor.
[[nodiscard]] SysResult<Stat> stat_fd(int fd);
/// The names in the open directory `dir` ("." and ".." left out), read through a descriptor of
/// its own so `dir` itself is not moved.
[[nodiscard]] SysResult<std::vector<std::string>> list_at(int dir);
/// unlinkat(2) of `name` in `dir`: an empty directory when `directory`, else any other entry.
[[nodiscard]] SysResult<void> remove_at(int dir, const std::string& name, bool directory);

/// Creates a directory and its missing parents (mode 0777 before umask); an existing directory is fine.
[[nodiscard]] SysResult<void> create_directories(const std::string& path);
/// realpath(3): the canonical absolute path with every symbolic link resolved.
[[nodiscard]] SysResult<std::string> canonicalize(const std::string& path);

}  // namespace quillbox::platform::fs
