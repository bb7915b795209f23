#include "platform/scratch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>

namespace quillbox::platform::scratch {
namespace {

namespace stdfs = std::filesystem;

constexpr std::array<std::string_view, 3> kPrefixes = {"quillbox-scan-", "quillbox-push-", "quillbox-hooks-"};

std::string_view prefix_of(Purpose purpose) { return kPrefixes[static_cast<std::size_t>(purpose)]; }

bool is_ours(std::string_view name) {
  for (std::string_view prefix : kPrefixes) {
    if (name.size() > prefix.size() && name.starts_with(prefix)) return true;
  }
  return false;
}

// Removes what the open folder `folder` holds, depth first; links are removed, never followed.
// False when stopped or when something stayed.
bool empty_folder(int folder, const std::stop_token& stop) {
  // Removing entries while reading can make the listing skip some: read again until a pass
  // finds nothing left, or removes nothing.
  for (;;) {
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return false;
    DIR* stream = ::fdopendir(listed);
    if (stream == nullptr) {
      ::close(listed);
      return false;
    }
    bool seen = false;
    bool removed = false;
    while (const dirent* entry = ::readdir(stream)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (stop.stop_requested()) {
        ::closedir(stream);
        return false;
      }
      seen = true;
      bool directory = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat info {};
        directory = ::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
      }
      if (directory) {
        const int inner = ::openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner >= 0) {
          (void)empty_folder(inner, stop);
          ::close(inner);
        }
      }
      if (::unlinkat(folder, entry->d_name, directory ? AT_REMOVEDIR : 0) == 0) removed = true;
    }
    ::closedir(stream);
    if (!seen) return true;
    if (!removed) return false;
  }
}

// The folder `name` of `where` with its content; `folder` is it, opened.
bool remove_folder(int where, const char* name, int folder, const std::stop_token& stop) {
  return empty_folder(folder, stop) && ::unlinkat(where, name, AT_REMOVEDIR) == 0;
}

}  // namespace

Result<stdfs::path> base() {
  std::error_code error;
  stdfs::path where = stdfs::temp_directory_path(error);
  if (error) return fail(error.message());
  return where;
}

Result<Folder> Folder::create(Purpose purpose) {
  const stdfs::path where = QB_TRY(base());
  // A start's clean-up may take a new folder for a gone run's in the moment before it is locked;
  // then it is gone, and another is made.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto made = fs::create_exclusive_temp_dir(where.string(), prefix_of(purpose));
    if (!made) return fail(made.error().reason());
    fs::Fd hold(::open(made->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!hold.valid() && errno == ENOENT) continue;  // a clean-up took it before it was opened
    // Waits for a clean-up that holds it, which removes it before it lets go.
    int locked = hold.valid() ? ::flock(hold.get(), LOCK_EX) : -1;
    while (locked != 0 && errno == EINTR) locked = ::flock(hold.get(), LOCK_EX);
    if (locked != 0) {
      const fs::Error error{{}, errno};
      ::rmdir(made->c_str());
      return fail(error.reason());
    }
    struct stat held {}, named {};
    if (::fstat(hold.get(), &held) == 0 && ::lstat(made->c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      return Folder(stdfs::path(*made), std::move(hold));
    }
  }
  return fail("could not keep a private folder in " + where.string());
}

Folder::~Folder() {
  if (!hold_.valid()) return;
  // Removed while still held, so no start's clean-up works on it meanwhile.
  (void)remove_folder(AT_FDCWD, path_.c_str(), hold_.get(), {});
}

std::size_t remove_abandoned(const stdfs::path& where, const std::stop_token& stop) {
  std::size_t count = 0;
  const uid_t self = ::geteuid();
  fs::for_each_entry(where.string(), [&](int listed, const char* name) {
    if (stop.stop_requested()) return false;
    if (!is_ours(name)) return true;
    // The folder itself, this user's: never a link, nor another user's folder of the same name.
    const int folder = ::openat(listed, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return true;
    struct stat info {};
    if (::fstat(folder, &info) == 0 && info.st_uid == self && ::flock(folder, LOCK_EX | LOCK_NB) == 0 &&
        remove_folder(listed, name, folder, stop)) {
      ++count;
    }
    ::close(folder);
    return true;
  });
  return count;
}

}  // namespace quillbox::platform::scratch
