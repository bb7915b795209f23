#include "storage.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/fs.hpp"

namespace quillbox::storage {
namespace fs = platform::fs;
namespace {

std::string with_reason(const std::string& prefix, const std::string& reason) { return prefix + ": " + reason; }

// The system's text for an errno, as the wrappers would give it.
std::string reason_of(int code) { return fs::Error{"", code}.reason(); }

// Runs the failpoint before `step`; its errno, if any, stands in for a system failure.
int injected(const Failpoint& failpoint, Step step, const std::string& target) {
  return failpoint ? failpoint(step, target) : 0;
}

Wording wording_for(std::string_view label, std::string_view write_verb, std::string_view finish_noun) {
  const std::string l(label);
  return Wording{
      "The " + l + " path has no parent directory",
      "Could not create a temporary " + l + " file",
      "Could not " + std::string(write_verb) + " " + l + " safely",
      "Could not replace " + l + " atomically",
      "Could not finalize the " + l + " " + std::string(finish_noun),
  };
}

// A temporary file and a second handle on it that holds its lock until the call ends: closing
// the first (to learn of a lost write) must not let a start's clean-up take the file before the
// rename.
struct HeldTemp {
  fs::TempFile file;
  fs::Fd hold;
};

fs::SysResult<HeldTemp> create_held_temp(const std::string& directory) {
  // A clean-up may remove a new file in the moment before it is locked; then another is made.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto temp = fs::create_exclusive_temp(directory, kTempPrefix);
    if (!temp) return std::unexpected(temp.error());
    fs::Fd hold(::fcntl(temp->fd.get(), F_DUPFD_CLOEXEC, 0));
    int locked = hold.valid() ? ::flock(hold.get(), LOCK_EX) : -1;
    while (locked != 0 && errno == EINTR) locked = ::flock(hold.get(), LOCK_EX);
    if (locked != 0) {
      const int code = errno;
      const fs::Error error{"lock " + temp->path, code};
      (void)::unlink(temp->path.c_str());
      return std::unexpected(error);
    }
    struct stat held {}, named {};
    if (::fstat(hold.get(), &held) == 0 && ::lstat(temp->path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      return HeldTemp{std::move(*temp), std::move(hold)};
    }
  }
  return std::unexpected(fs::Error{"create a temporary file in " + directory, EEXIST});
}

bool is_temp_name(std::string_view name) {
  if (!name.starts_with(kTempPrefix) || name.size() != kTempPrefix.size() + 6) return false;
  for (char c : name.substr(kTempPrefix.size())) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Fills the temporary file; returns the system's reason on failure.
using Fill = std::function<std::optional<std::string>(int fd)>;

Result<void> replace(const std::string& path, const Wording& wording, const Fill& fill, const Failpoint& failpoint) {
  auto directory = parent_directory(path);
  if (!directory) return fail(wording.no_parent);

  if (int e = injected(failpoint, Step::CreateTemp, path)) return fail(with_reason(wording.create, reason_of(e)));
  auto held = create_held_temp(*directory);
  if (!held) return fail(with_reason(wording.create, held.error().reason()));
  fs::TempFile* temp = &held->file;

  // Until the rename succeeds the temporary file belongs to this call and goes on every failure.
  auto discard = [&](const std::string& message) {
    (void)temp->fd.close();
    (void)fs::remove_file(temp->path);
    return fail(message);
  };

  if (int e = injected(failpoint, Step::Write, path)) return discard(with_reason(wording.write, reason_of(e)));
  if (auto reason = fill(temp->fd.get())) return discard(with_reason(wording.write, *reason));
  if (int e = injected(failpoint, Step::SyncFile, path)) return discard(with_reason(wording.write, reason_of(e)));
  if (auto synced = fs::full_sync(temp->fd.get()); !synced) {
    return discard(with_reason(wording.write, synced.error().reason()));
  }
  // A failing close can report a write the kernel lost.
  if (auto closed = temp->fd.close(); !closed) return discard(with_reason(wording.write, closed.error().reason()));

  if (int e = injected(failpoint, Step::Rename, path)) return discard(with_reason(wording.replace, reason_of(e)));
  if (auto renamed = fs::rename_replace(temp->path, path); !renamed) {
    return discard(with_reason(wording.replace, renamed.error().reason()));
  }

  // The new content is in place; only the directory entry still has to reach the disk.
  if (int e = injected(failpoint, Step::OpenDirectory, path)) return fail(with_reason(wording.finalize, reason_of(e)));
  auto dir = fs::open_directory(*directory);
  if (!dir) return fail(with_reason(wording.finalize, dir.error().reason()));
  if (int e = injected(failpoint, Step::SyncDirectory, path)) return fail(with_reason(wording.finalize, reason_of(e)));
  if (auto synced = fs::full_sync(dir->get()); !synced) {
    return fail(with_reason(wording.finalize, synced.error().reason()));
  }
  return {};
}

}  // namespace

std::optional<std::string> parent_directory(const std::string& path) {
  std::string trimmed = path;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed.empty()) return std::nullopt;
  auto slash = trimmed.rfind('/');
  if (slash == std::string::npos) return std::string(".");
  std::string parent = trimmed.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.pop_back();
  if (parent.empty()) return std::string("/");
  return parent;
}

std::string sibling(const std::string& path, std::string_view name) {
  const std::string parent = parent_directory(path).value_or(".");
  return parent == "/" ? "/" + std::string(name) : parent + "/" + std::string(name);
}

Result<void> write_atomic_worded(const std::string& path, std::string_view bytes, const Wording& wording,
                                 const Failpoint& failpoint) {
  return replace(
      path, wording,
      [&](int fd) -> std::optional<std::string> {
        if (auto written = fs::write_all(fd, bytes); !written) return written.error().reason();
        return std::nullopt;
      },
      failpoint);
}

Result<void> write_atomic(const std::string& path, std::string_view bytes, std::string_view label,
                          const Failpoint& failpoint) {
  return write_atomic_worded(path, bytes, wording_for(label, "write", "save"), failpoint);
}

Result<void> copy_atomic(const std::string& source, const std::string& path, std::string_view label,
                         const Failpoint& failpoint) {
  const Wording wording = wording_for(label, "copy", "copy");
  if (!parent_directory(path)) return fail(wording.no_parent);
  // Opening never blocks, so a FIFO in place of the source is refused below instead of waiting.
  auto input = fs::open(source, O_RDONLY | O_NONBLOCK);
  if (!input) return fail("Could not open the source " + std::string(label) + ": " + input.error().reason());
  return replace(
      path, wording,
      [&](int fd) -> std::optional<std::string> {
        struct stat st {};
        if (::fstat(input->get(), &st) != 0) return reason_of(errno);
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::string("not a regular file");
        char buffer[8192];
        for (;;) {
          auto n = fs::read_some(input->get(), buffer, sizeof buffer);
          if (!n) return n.error().reason();
          if (*n == 0) return std::nullopt;
          if (auto written = fs::write_all(fd, std::string_view(buffer, *n)); !written) return written.error().reason();
        }
      },
      failpoint);
}

std::size_t remove_abandoned_temporaries(const std::string& directory, std::chrono::seconds quiet_for) {
  std::size_t count = 0;
  const uid_t self = ::geteuid();
  const std::time_t settled_before = std::time(nullptr) - static_cast<std::time_t>(quiet_for.count());
  fs::for_each_entry(directory, [&](int listed, const char* name) {
    if (!is_temp_name(name)) return true;
    // The file itself, never a link; opening does not wait on a FIFO of that name.
    fs::Fd file(::openat(listed, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat held {}, named {};
    if (!file.valid() || ::fstat(file.get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != self) return true;
    if (quiet_for.count() > 0 && held.st_mtime > settled_before) return true;
    // A writer holds its file until it has renamed it; a free one is left over from a writer that is gone.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return true;
    if (::fstatat(listed, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == held.st_ino &&
        named.st_dev == held.st_dev && ::unlinkat(listed, name, 0) == 0) {
      ++count;
    }
    return true;
  });
  return count;
}

bool for_want_of_space(std::string_view message) {
  for (int code : {ENOSPC, EDQUOT}) {
    if (message.find(": " + reason_of(code)) != std::string_view::npos) return true;
  }
  return false;
}

FoundDocument find_document(const std::string& path) {
  auto read = fs::read_file_if_exists(path);
  if (!read) return FoundDocument{std::nullopt, read.error()};
  return FoundDocument{std::move(*read), std::nullopt};
}

}  // namespace quillbox::storage
