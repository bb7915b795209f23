#include "storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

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

// Fills the temporary file; returns the system's reason on failure.
using Fill = std::function<std::optional<std::string>(int fd)>;

Result<void> replace(const std::string& path, const Wording& wording, const Fill& fill, const Failpoint& failpoint) {
  auto directory = parent_directory(path);
  if (!directory) return fail(wording.no_parent);

  if (int e = injected(failpoint, Step::CreateTemp, path)) return fail(with_reason(wording.create, reason_of(e)));
  auto temp = fs::create_exclusive_temp(*directory);
  if (!temp) return fail(with_reason(wording.create, temp.error().reason()));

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

FoundDocument find_document(const std::string& path) {
  auto read = fs::read_file_if_exists(path);
  if (!read) return FoundDocument{std::nullopt, read.error()};
  return FoundDocument{std::move(*read), std::nullopt};
}

}  // namespace quillbox::storage
