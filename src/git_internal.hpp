#pragma once
// Shared by the files of the Git runner (git.cpp, git_command.cpp, git_look.cpp,
// git_repository_checks.cpp) and by nothing else but their tests: the message filler, the plain run
// and how its failures read, the folder's configuration, the look at a folder before Git, and the
// walk of a metadata tree.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "git.hpp"

namespace quillbox::git::detail {

// `pattern` with each "{}" replaced by the next argument (texts and integers).
template <class T>
std::string as_text(const T& value) {
  if constexpr (std::is_integral_v<T>) {
    return std::to_string(value);
  } else {
    return std::string(std::string_view(value));
  }
}
template <class... Args>
std::string fill(std::string_view pattern, const Args&... args) {
  const std::string values[] = {as_text(args)..., std::string()};
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next < sizeof...(Args)) {
      out += values[next++];
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

inline std::string labelled(std::string_view label, std::string_view detail) { return fill("{}: {}", label, detail); }

// ---- the plain run (git.cpp) ----

// The ordinary run of a command whose outputs are both collected. It leads a process group of its
// own, so a time limit or the program's shutdown ends whatever Git started along with Git, and
// it is bounded by the thread's bounds (the command's time without progress).
// Standard error is always read, so a run that ran out of memory can say so.
std::expected<platform::process::Output, platform::process::RunError> collect(
    Command& command, platform::process::Stdio input_mode, std::string_view input = {},
    platform::process::Stdio output_mode = platform::process::Stdio::Pipe, const platform::process::Sinks& sinks = {});

// The folder a command runs in is gone (deleted while a scan went through its root, say): Git
// could not start there, and the system's "No such file or directory" would read as if Git were
// missing.
std::optional<std::string> folder_gone(const Command& command, std::string_view label);

// A run that ended without a status of its own: it was not started, could not be fed or waited
// for, did not answer in time (the message names the folder), was stopped, or a sink refused
// what it wrote (the sink's own message).
std::string run_failure(const Command& command, const platform::process::RunError& error, std::string_view label);

// What a run wrote to standard output when Git exited with 0; otherwise its failure, worded by
// `run_failure` or `failure_detail`.
Result<std::string> finished(const Command& command,
                             std::expected<platform::process::Output, platform::process::RunError> run,
                             std::string_view label);

// ---- the folder's configuration as Git lists it (git_command.cpp) ----

// One entry of `git config --list --show-scope --null`.
struct ConfigEntry {
  std::string_view scope;
  std::string_view key;
  std::string_view value;
};

std::vector<ConfigEntry> parse_listing(std::string_view listing);

// Every setting Git takes for the folder (the folder's own and the user's, includes and conditions
// as Git evaluates them), listed by Git itself with the folder's discovery, or the reason it could
// not be read.
Result<std::string> list_configuration(const std::filesystem::path& folder);

// ---- the look before Git (git_look.cpp) ----

// What a look at the folder's metadata, without running Git, tells.
enum class FolderConfiguration {
  Harmless,    ///< sets none of the keys handled per folder
  NeedsGit,    ///< only Git can tell (a section named, an include, a shared or redirected .git)
  Unreadable,  ///< a pipe, socket or device (or a folder the look cannot list): Git could stall
};

struct FolderLook {
  FolderConfiguration verdict;
  std::string reason;  ///< why it is Unreadable
};

// Plainly harmless: no .git at all (discovery is kept inside the folder, so Git finds no
// repository), or a real .git directory (not a shared one) whose configuration files are absent
// or small regular files that mention none of the sections handled per folder (see
// git_command.cpp). A .git that is anything else (a file, a link, a directory Git will not take as
// a repository) is left to Git: the listing runs with the same discovery as the command, so it
// reads the configuration Git will use, or none. Before any of that, a pipe or a device where Git
// reads fails the folder at once.
FolderLook look_at_configuration(const std::filesystem::path& folder, RefReach reach);


// ---- the walk of a metadata tree (git_look.cpp, git_repository_checks.cpp) ----

// Closes a directory stream.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// How deep a walk of a metadata folder goes: it holds one open directory per level. Git's own
// folders go a few levels deep (objects/ab, refs/heads/team/topic); a folder nested deeper than
// this is no metadata Git makes, and is refused rather than walked with ever more open files.
constexpr std::size_t kWalkDepthLimit = 64;

// What a walk does with an entry it met.
enum class Visit { Next, Enter, Stop };

// Walks the tree under the directory `root` (an open descriptor, taken over, whose path is
// `path`) depth first, holding one open directory per level and the path of the entry looked at,
// never a list of a folder's entries: memory stays the same whatever a folder holds. For each
// entry but "." and "..", `walker.entry(parent, name, type, path)` (the type the listing gives,
// DT_UNKNOWN where the file system gives none) answers whether to go on, to enter it (a
// directory, opened without following links) or to stop with the walker's message. A directory is
// listed only when `walker.enter(fd, path)` says so (it may know it already), and
// `walker.listed(fd, path, facts)` is told when its listing has ended. A directory that cannot be
// opened or read goes to `walker.unreadable(error, path)`, which answers a message to stop with,
// or none to pass it over.
struct ListingFacts {
  std::size_t entries = 0;
  bool subfolders = false;
  bool linked = false;  ///< the walker's own mark (a link met)
};

// An entry's path: its folder's path and its name, joined when asked.
struct EntryPath {
  const std::string& folder;
  const char* name;
  [[nodiscard]] std::string whole() const { return folder + "/" + name; }
};

template <class Walker>
std::optional<std::string> walk_tree(int root, std::string path, Walker& walker) {
  struct Level {
    std::unique_ptr<DIR, DirCloser> listing;
    std::size_t path_size;
    ListingFacts facts;
  };
  std::vector<Level> levels;
  levels.reserve(8);
  // Takes `fd` over; answers the message to stop with, if any.
  auto push = [&](int fd) -> std::optional<std::string> {
    if (!walker.enter(fd, path)) {
      ::close(fd);
      return std::nullopt;
    }
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
      const int error = errno;
      ::close(fd);
      return walker.unreadable(error, path);
    }
    levels.push_back(Level{std::unique_ptr<DIR, DirCloser>(listing), path.size(), {}});
    return std::nullopt;
  };
  if (auto stop = push(root)) return stop;
  while (!levels.empty()) {
    Level& level = levels.back();
    errno = 0;
    const dirent* entry = ::readdir(level.listing.get());
    if (entry == nullptr) {
      const int error = errno;
      path.resize(level.path_size);
      if (error != 0) {
        if (auto stop = walker.unreadable(error, path)) return stop;
      } else {
        walker.listed(::dirfd(level.listing.get()), path, level.facts);
      }
      levels.pop_back();
      continue;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    ++level.facts.entries;
    // The entry's path is made only where it is needed: most entries are plain files.
    path.resize(level.path_size);
    const int parent = ::dirfd(level.listing.get());
    switch (walker.entry(parent, name, entry->d_type, EntryPath{path, name}, level.facts)) {
      case Visit::Next:
        break;
      case Visit::Stop:
        return walker.message();
      case Visit::Enter: {
        path += '/';
        path += name;
        level.facts.subfolders = true;
        if (levels.size() >= kWalkDepthLimit) return fill("{} is nested deeper than Git metadata goes", path);
        const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
          if (auto stop = walker.unreadable(errno, path)) return stop;
          break;
        }
        // `level` may move when a level is added.
        if (auto stop = push(fd)) return stop;
        break;
      }
    }
  }
  return std::nullopt;
}

}  // namespace quillbox::git::detail
