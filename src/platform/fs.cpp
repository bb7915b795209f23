/*
 * Wraps Linux file calls so that they return either a value or an Error naming the failed step and
 * its errno code. Open descriptors travel in Fd, which closes them when it goes out of scope.
 * Whole-file reads go through open_regular, which checks the file type, and then read_up_to, which
 * enforces the size bound. The functions ending in _at that take a directory descriptor and a name
 * do not follow a symlink in the last component. for_each_entry is the exception to the error
 * reporting: it returns nothing.
 */
#include "platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

namespace quillbox::platform::fs {
namespace {

std::unexpected<Error> sys_fail(std::string step, int code) { return std::unexpected(Error{std::move(step), code}); }

// Reads errno on entry, so call it directly after the failed call, before anything else can
// overwrite the code.
std::unexpected<Error> sys_fail(std::string step) { return sys_fail(std::move(step), errno); }

// An empty directory means the current one: "" and "a" give "./a", where plain joining would give
// "/a" in the root.
std::string join(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.empty()) path = ".";
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

// Six characters from [A-Za-z0-9]; the kernel's random source, with a local generator only if it fails.
std::string random_suffix() {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char raw[6];
  if (getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    thread_local std::mt19937 fallback{std::random_device{}()};
    for (auto& byte : raw) byte = static_cast<unsigned char>(fallback());
  }
  std::string out;
  // The slight modulo bias does not matter: the name only has to avoid collisions.
  for (unsigned char byte : raw) out += alphabet[byte % alphabet.size()];
  return out;
}

}  // namespace

std::string Error::reason() const {
  // A detail is set where the errno text alone would say too little, as with the byte limit in
  // read_bounded.
  if (!detail.empty()) return detail;
  char buffer[256];
  // GNU strerror_r returns the text, possibly not in `buffer`.
  return strerror_r(code, buffer, sizeof buffer);
}

std::string Error::message() const { return step + ": " + reason(); }

bool Error::not_found() const { return code == ENOENT; }

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

// Hands ownership to the caller: the object now holds -1, so its destructor closes nothing.
int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

// Unlike the destructor, this reports a failed close. Releasing first ensures the destructor
// cannot close the same number again, which by then might belong to another open file.
SysResult<void> Fd::close() {
  int fd = release();
  // close is never retried on EINTR on Linux: the descriptor is gone either way.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return sys_fail("close");
  return {};
}

bool Stat::is_directory() const { return S_ISDIR(mode); }
bool Stat::is_regular() const { return S_ISREG(mode); }

SysResult<Stat> stat(const std::string& path, Follow follow) {
  struct ::stat st {};
  int rc = follow == Follow::Yes ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return sys_fail("stat " + path);
  // st_blocks counts 512-byte units whatever the file system's block size, so 8 blocks are 4096
  // bytes. For a sparse file this can be less than st_size.
  return Stat{st.st_mode, st.st_ino, st.st_dev, st.st_size, static_cast<std::uint64_t>(st.st_blocks) * 512};
}

SysResult<std::optional<Stat>> stat_if_exists(const std::string& path, Follow follow) {
  auto st = stat(path, follow);
  if (st) return std::optional<Stat>(*st);
  // Only ENOENT counts as absent; a permission error, for example, is still returned as an error.
  // When following links, a dangling symlink counts as absent too.
  if (st.error().not_found()) return std::optional<Stat>();
  return std::unexpected(st.error());
}

SysResult<Fd> open(const std::string& path, int flags, mode_t mode) {
  for (;;) {
    // O_CLOEXEC is set in the same call, leaving no moment in which a program started by another
    // thread could inherit the descriptor.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return Fd(fd);
    if (errno != EINTR) return sys_fail("open " + path);
  }
}

SysResult<Fd> open_directory(const std::string& path) { return open(path, O_RDONLY | O_DIRECTORY); }

// Calls visit for each entry until it returns false. The descriptor passed along belongs to the
// directory stream: visit may use it for relative calls but must not close it or keep it. A
// directory that cannot be opened looks the same as an empty one.
void for_each_entry(const std::string& directory, const std::function<bool(int directory_fd, const char* name)>& visit) {
  const int listed = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  DIR* stream = ::fdopendir(listed);
  if (stream == nullptr) {
    ::close(listed);
    return;
  }
  while (const dirent* entry = ::readdir(stream)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (!visit(listed, entry->d_name)) break;
  }
  ::closedir(stream);
}

SysResult<TempFile> create_exclusive_temp(const std::string& directory, std::string_view prefix) {
  constexpr int attempts = 100;
  int last_error = EEXIST;
  for (int i = 0; i < attempts; ++i) {
    std::string path = join(directory, std::string(prefix) + random_suffix());
    // O_EXCL makes the call fail if the name exists, even as a symlink, so success means this call
    // created the file. Mode 0600 keeps it to the owner.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile{Fd(fd), std::move(path)};
    last_error = errno;
    if (last_error == EINTR) {
      // The name may or may not have been created before the signal; try a fresh one.
      continue;
    }
    // A taken name is worth another suffix, up to 100 tries; other errors, such as a missing
    // directory, would only repeat.
    if (last_error != EEXIST) return sys_fail("create a temporary file in " + directory, last_error);
  }
  return sys_fail("create a temporary file in " + directory, last_error);
}

SysResult<std::string> create_exclusive_temp_dir(const std::string& directory, std::string_view prefix) {
  constexpr int attempts = 100;
  for (int i = 0; i < attempts; ++i) {
    std::string path = join(directory, std::string(prefix) + random_suffix());
    // mkdir refuses an existing name by itself, so success proves the directory is new.
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST && errno != EINTR) return sys_fail("create a temporary directory in " + directory);
  }
  return sys_fail("create a temporary directory in " + directory, EEXIST);
}

SysResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_fail("write");
    }
    // A write may take only part of the data: if 4 of 10 bytes were accepted, the loop goes on
    // with the remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Makes one successful read, which may return less than asked for; 0 for a nonzero size means end
// of file.
SysResult<std::size_t> read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return sys_fail("read");
  }
}

// Reads at a given position without moving the descriptor's own offset. A result shorter than size
// means the file ended: 4 bytes asked for at offset 8 of a 10-byte file give 2.
SysResult<std::string> read_at(int fd, std::uint64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n = ::pread(fd, bytes.data() + filled, size - filled, static_cast<off_t>(offset + filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_fail("read");
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

SysResult<void> write_at(int fd, std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_fail("write");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    // The offset must advance together with the view, or the rest would overwrite the part just
    // written.
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Growing a file this way fills the new range with zeros.
SysResult<void> resize(int fd, std::uint64_t size) {
  while (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return sys_fail("truncate");
  }
  return {};
}

SysResult<Fd> open_regular(const std::string& path, Follow follow) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang before the type check below
  // is reached. With Follow::No, a symlink as the last component makes the open fail.
  auto fd = open(path, O_RDONLY | O_NONBLOCK | (follow == Follow::No ? O_NOFOLLOW : 0));
  if (!fd) return std::unexpected(fd.error());
  struct ::stat st {};
  // Checks the open descriptor, not the path, so the type is that of the very file that will be
  // read even if the path is replaced meanwhile.
  if (::fstat(fd->get(), &st) != 0) return sys_fail("stat " + path);
  if (S_ISDIR(st.st_mode)) return sys_fail("read " + path, EISDIR);
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error{"read " + path, EINVAL, "not a regular file"});
  // Non-blocking mode was needed only for the open; the caller gets an ordinary blocking
  // descriptor.
  const int flags = ::fcntl(fd->get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd->get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return sys_fail("fcntl " + path);
  return fd;
}

SysResult<std::string> read_up_to(int fd, std::size_t limit) {
  // The extra byte lets callers tell a full file from a cut one: with a limit of 100, a result of
  // 101 bytes means there was more than the limit.
  const std::size_t keep = limit + 1;
  // Room for the size the file reports and one byte more reads an unchanged file in one call,
  // straight into the text; a file that grows meanwhile gets more room as it goes.
  struct ::stat st {};
  const std::size_t reported = ::fstat(fd, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
  // The 8192 minimum serves files that report size 0 yet have content, as many under /proc do.
  std::string content(std::min(keep, std::max<std::size_t>(reported + 1, 8192)), '\0');
  std::size_t filled = 0;
  while (filled < keep) {
    // With a limit of 20000 and a reported size of 0, the buffer grows from 8192 to 16384 and then
    // to 20001, where the cap stops it.
    if (filled == content.size()) content.resize(std::min(keep, content.size() * 2));
    auto n = read_some(fd, content.data() + filled, content.size() - filled);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    filled += *n;
  }
  content.resize(filled);
  return content;
}

// Exceeding the limit is not an error here: the result then holds limit + 1 bytes, and the caller
// has to check its length.
SysResult<std::string> read_file(const std::string& path, std::size_t limit) {
  auto fd = open_regular(path);
  if (!fd) return std::unexpected(fd.error());
  auto content = read_up_to(fd->get(), limit);
  // Rebuilds the error because the one from read_some does not name the path.
  if (!content) return sys_fail("read " + path, content.error().code);
  return content;
}

SysResult<std::string> read_bounded(const std::string& path, std::size_t limit, Follow follow) {
  auto too_large = [&] {
    return std::unexpected(Error{"read " + path, EFBIG, "larger than the " + std::to_string(limit) + "-byte limit"});
  };
  auto fd = open_regular(path, follow);
  if (!fd) return std::unexpected(fd.error());
  struct ::stat st {};
  if (::fstat(fd->get(), &st) != 0) return sys_fail("stat " + path);
  // Turns away a file known to be too large before any of it is read.
  if (static_cast<std::uint64_t>(st.st_size) > limit) return too_large();
  auto content = read_up_to(fd->get(), limit);
  if (!content) return sys_fail("read " + path, content.error().code);
  // The size is checked again because the file may have grown since fstat or may report less than
  // it holds.
  if (content->size() > limit) return too_large();
  return content;
}

SysResult<std::optional<std::string>> read_file_if_exists(const std::string& path, std::size_t limit) {
  auto content = read_file(path, limit);
  if (content) return std::optional<std::string>(std::move(*content));
  if (content.error().not_found()) return std::optional<std::string>();
  return std::unexpected(content.error());
}

SysResult<void> full_sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return sys_fail("fsync");
  }
  return {};
}

// Replaces an existing target file in one step, so other processes see either the old file or the
// new one. Both paths must be on the same file system.
SysResult<void> rename_replace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return sys_fail("rename " + from + " to " + to);
  return {};
}

SysResult<void> rename_exclusive(const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE makes the kernel refuse an existing target with EEXIST, avoiding the gap
  // between a separate check and the rename.
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return sys_fail("rename " + from + " to " + to);
  }
  return {};
}

SysResult<void> remove_file(const std::string& path) {
  // A file that is already gone counts as removed, so cleanup can be repeated.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return sys_fail("remove " + path);
  return {};
}

// Creates one level only, and an existing directory is an error, unlike in create_directories. The
// process umask can clear bits of the mode.
SysResult<void> create_directory(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) return sys_fail("create directory " + path);
  return {};
}

SysResult<Fd> open_at(int dir, const std::string& name, int flags) {
  for (;;) {
    int fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return Fd(fd);
    if (errno != EINTR) return sys_fail("open " + name);
  }
}

SysResult<Stat> stat_at(int dir, const std::string& name) {
  struct ::stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return sys_fail("stat " + name);
  return Stat{st.st_mode, st.st_ino, st.st_dev, st.st_size, static_cast<std::uint64_t>(st.st_blocks) * 512};
}

SysResult<Stat> stat_fd(int fd) {
  struct ::stat st {};
  if (::fstat(fd, &st) != 0) return sys_fail("stat");
  return Stat{st.st_mode, st.st_ino, st.st_dev, st.st_size, static_cast<std::uint64_t>(st.st_blocks) * 512};
}

SysResult<std::vector<std::string>> list_at(int dir) {
  // Opening "." again gives the listing its own read position, so it starts at the first entry and
  // leaves dir's position alone. It also means closedir does not close the caller's descriptor.
  auto own = open_at(dir, ".", O_RDONLY | O_DIRECTORY);
  if (!own) return std::unexpected(own.error());
  DIR* stream = ::fdopendir(own->get());
  if (stream == nullptr) return sys_fail("list directory");
  own->release();  // the stream owns it now
  std::vector<std::string> names;
  int error = 0;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before every call.
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(stream);
  // Uses the saved code because closedir may have changed errno.
  if (error != 0) return sys_fail("list directory", error);
  return names;
}

// The caller must say which kind the entry is: the call fails if the flag does not match, and also
// for a directory that is not empty.
SysResult<void> remove_at(int dir, const std::string& name, bool directory) {
  if (::unlinkat(dir, name.c_str(), directory ? AT_REMOVEDIR : 0) != 0) return sys_fail("remove " + name);
  return {};
}

SysResult<void> create_directories(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return sys_fail("create directory " + path, ec.value());
  return {};
}

SysResult<std::string> canonicalize(const std::string& path) {
  // With a null buffer realpath allocates the result, hence the free below. It fails if any
  // component does not exist.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return sys_fail("resolve " + path);
  std::string out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace quillbox::platform::fs
