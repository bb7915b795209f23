#include "git.hpp"

#include "platform/fs.hpp"
#include "text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <type_traits>

namespace quillbox::git {
namespace process = platform::process;
namespace fs = std::filesystem;

namespace {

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


using Clock = std::chrono::steady_clock;

std::string labelled(std::string_view label, std::string_view detail) { return fill("{}: {}", label, detail); }

// The ordinary run of a command whose outputs are both collected. It leads a process group of its
// own, so a time limit or the program's shutdown ends whatever Git started along with Git, and
// it is bounded by the thread's bounds (the command's time without progress).
// Standard error is always read, so a run that ran out of memory can say so.
std::expected<process::Output, process::RunError> collect(Command& command, process::Stdio input_mode,
                                                          std::string_view input = {},
                                                          process::Stdio output_mode = process::Stdio::Pipe,
                                                          const process::Sinks& sinks = {}) {
  // Refused before it starts: reported like a run that was stopped, never as Git's own answer.
  if (auto reason = refusal(command)) return std::unexpected(process::RunError{process::RunStage::Stopped, *reason});
  command.in = input_mode;
  command.out = output_mode;
  command.err = process::Stdio::Pipe;
  command.new_process_group = true;
  return process::run_to_end(command, input, sinks);
}

// The folder a command runs in is gone (deleted while a scan went through its root, say): Git
// could not start there, and the system's "No such file or directory" would read as if Git were
// missing.
std::optional<std::string> folder_gone(const Command& command, std::string_view label) {
  if (!command.cwd) return std::nullopt;
  auto entry = platform::fs::stat_if_exists(command.cwd->string());
  if ((entry && !*entry) || (!entry && entry.error().code == ENOTDIR)) {
    return fill("{}: {} no longer exists", label, command.cwd->string());
  }
  return std::nullopt;
}

std::string start_failure(const Command& command, std::string_view label, std::string_view reason) {
  if (auto gone = folder_gone(command, label)) return *gone;
  return fill("{}: could not start git: {}", label, reason);
}

// A run that ended without a status of its own: it was not started, could not be fed or waited
// for, did not answer in time (the message names the folder), was stopped, or a sink refused
// what it wrote (the sink's own message).
std::string run_failure(const Command& command, const process::RunError& error, std::string_view label) {
  switch (error.stage) {
    case process::RunStage::Start:
      return start_failure(command, label, error.message);
    case process::RunStage::Write:
      return fill("{}: could not write to git: {}", label, error.message);
    case process::RunStage::Wait:
      return fill("{}: could not wait for git: {}", label, error.message);
    case process::RunStage::Refused:
      return error.message;
    case process::RunStage::TimedOut:
    case process::RunStage::Stopped:
      break;
  }
  return labelled(label, error.message);
}

Result<std::string> finished(const Command& command, std::expected<process::Output, process::RunError> run,
                             std::string_view label) {
  if (!run) return fail(run_failure(command, run.error(), label));
  if (!run->status.success()) return fail(labelled(label, failure_detail(command, run->status, run->err)));
  return std::move(run->out);
}

// What one reader thread of the capped run hands back when it is joined.
struct ReaderSlot {
  std::optional<Result<std::string>> result;
  bool panicked = false;
  std::atomic<bool> done{false};
};

}  // namespace

// ---- building commands ----
//
// A folder's Git configuration is outside input, and none of the programs it names may run in a
// Git process this program starts (nor in the Git processes those start). What runs a program, and
// how each kind is kept out:
// - hooks (`.git/hooks`, `core.hooksPath`): `-c core.hooksPath=/dev/null`, a path under which no
//   hook can exist (callers that isolate hooks themselves give a later, empty directory);
// - `core.fsmonitor`: `-c core.fsmonitor=false`;
// - signature programs started to verify (`log.showSignature`): `-c log.showSignature=false`;
// - pagers (`core.pager`, `pager.*`): `--no-pager`, and no output of a run is ever a terminal;
// - editors (`core.editor`, `sequence.editor`): GIT_EDITOR and GIT_SEQUENCE_EDITOR ":", which
//   Git treats as "no editor" without starting anything;
// - every transport and what it can start (`core.sshCommand`, `core.gitProxy`, `ext::` and other
//   `protocol.*`, `url.*.insteadOf`, `remote.*.uploadpack`/`receivepack`, `credential.helper`,
//   `core.askPass`, `core.alternateRefsCommand`, `uploadpack.packObjectsHook`, lazy fetches):
//   an empty GIT_ALLOW_PROTOCOL, which allows no protocol whatever the configuration says
//   (the push and the checkout name the one protocol they use);
// - aliases: only built-in commands are run, and Git never lets an alias replace one;
// - drivers chosen by attributes (`filter.<name>.clean/smudge/process`, `diff.<name>.textconv/
//   command`, `merge.<name>.driver`) and the other keys that name a program (`gpg.program`,
//   `gpg.<format>.program`, `gpg.ssh.defaultKeyCommand`, `diff.external`): for each one the
//   folder's configuration sets (its includes and `config.worktree` count), the command sets it
//   again to the value from outside the folder (system or global configuration), or to nothing
//   (an empty driver, Git's own signing program) when only the folder sets it. So the user's own
//   drivers, a global LFS filter for one, keep working (except that a `filter.<name>.process` of
//   the folder, set to nothing, also hides the user's `clean`/`smudge` of that name).
// - a submodule's own configuration is read only by the `git status` Git starts inside it: the
//   status (`status_command`) does not examine a submodule's work tree.
// Knowing what the folder sets costs a `git config --list` run, so it is asked only when the
// folder's configuration files mention one of those sections (or cannot be read directly). When
// that run fails, or an entry read here is a pipe or a device, the command is refused: the runners
// fail it at once with the reason (`kRefusalVariable`), and it carries a configuration key Git
// refuses, should anything start it anyway.
//
// All of this is about the repository Git will open, so which one that is is settled first: Git
// looks only in the folder (GIT_CEILING_DIRECTORIES at its parent) and takes no bare repository it
// finds on its own (`safe.bareRepository=explicit`). Without these, a folder that is itself a bare
// repository with `core.worktree` set, holding an empty `.git` as a decoy, or a folder inside
// another repository, has Git run under a configuration no look at `.git` has seen.

namespace {

// The folder's parent as a ceiling: Git looks for a repository in the folder and nowhere above.
// The physical path, as Git compares it with the directory it runs in. A list of ceilings cannot
// hold a path with a colon; there the folder's own `.git` is named instead (GIT_DIR), which Git
// takes as it is or fails on, without looking anywhere else.
void keep_discovery_in(Command& cmd, const fs::path& folder) {
  std::error_code error;
  fs::path physical = fs::canonical(folder, error);
  if (error) physical = fs::absolute(folder, error).lexically_normal();
  if (physical.has_relative_path() && physical.filename().empty()) physical = physical.parent_path();
  const std::string parent = physical.parent_path().string();
  if (parent.find(':') == std::string::npos) {
    cmd.set_env("GIT_CEILING_DIRECTORIES", parent);
  } else {
    cmd.set_env("GIT_DIR", ".git");
  }
}

// Sections whose keys are handled per folder (see above); `include`/`includeIf` can bring any.
constexpr std::string_view kFolderSections[] = {"filter", "diff", "merge", "gpg", "include", "includeif"};

// Keys that name one program, with what stands in when only the folder sets them.
constexpr std::pair<std::string_view, std::string_view> kProgramKeys[] = {
    {"gpg.program", "gpg"},        {"gpg.openpgp.program", "gpg"}, {"gpg.x509.program", "gpgsm"},
    {"gpg.ssh.program", "ssh-keygen"}, {"gpg.ssh.defaultkeycommand", ""}, {"diff.external", ""},
};

// Drivers: the section and the variables of one that name programs.
struct DriverKind {
  std::string_view section;
  std::initializer_list<std::string_view> programs;
};
const DriverKind kDriverKinds[] = {
    {"filter", {"clean", "smudge", "process"}},
    {"diff", {"textconv", "command"}},
    {"merge", {"driver"}},
};

constexpr std::size_t kConfigFileLimit = 1 << 20;
// What a status may say on standard error (a warning per unreadable file, say).
constexpr std::size_t kStatusErrorCap = 2'097'152;
constexpr std::size_t kListingCap = 4 << 20;
constexpr std::chrono::seconds kListingStallLimit{5};

// True when some "[" of `text` opens a section the folder's own settings must be read for. Any
// mention counts, in a value or a comment too: a false alarm only costs the listing.
bool mentions_folder_sections(std::string_view text) {
  for (std::size_t at = text.find('['); at != std::string_view::npos; at = text.find('[', at + 1)) {
    std::size_t i = at + 1;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::string name;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '-')) {
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
      ++i;
    }
    for (std::string_view section : kFolderSections) {
      if (name == section) return true;
    }
  }
  return false;
}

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

// A pipe, a socket or a device where Git reads holds every Git run in the folder until it is
// killed (opening one waits for a writer, reading a device never ends). Listing the places Git
// reads misses some (a loose object, a pack's index, an upstream ref, a top-level .gitignore), so
// the rule is wider: no such entry anywhere in the metadata folders Git will use, walked with the
// types the directory listing gives (no stat per entry), links not followed but their targets
// looked at, and none among the work tree's top-level files Git reads.

// The work tree's top-level files Git reads (never through a link: Git opens them with O_NOFOLLOW).
constexpr std::string_view kWorkTreeFiles[] = {".gitignore", ".gitattributes", ".gitmodules", ".mailmap"};
// The small files the look reads: `.git` files and `commondir` name a path.
constexpr std::size_t kPointerFileLimit = 4096;

bool is_special_file(mode_t mode) {
  const mode_t kind = mode & S_IFMT;
  return kind == S_IFIFO || kind == S_IFSOCK || kind == S_IFCHR || kind == S_IFBLK;
}

// A pipe, a socket or a device at `path`, or behind the link there (Git follows links): opening it
// would wait for ever or read without end. Only looked at, never opened.
bool special_at(const fs::path& path) {
  namespace sys = platform::fs;
  auto entry = sys::stat_if_exists(path.string(), sys::Follow::No);
  if (!entry || !*entry) return false;
  if (((*entry)->mode & S_IFMT) == S_IFLNK) entry = sys::stat_if_exists(path.string(), sys::Follow::Yes);
  return entry && *entry && is_special_file((*entry)->mode);
}

// The first line of a small regular file, without its line end; none for anything else.
std::optional<std::string> pointer_file(const fs::path& path) {
  auto text = platform::fs::read_bounded(path.string(), kPointerFileLimit);
  if (!text) return std::nullopt;
  std::string line = text->substr(0, text->find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

// Closes a directory stream.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

std::string special_message(const fs::path& path) {
  return fill("{} is a pipe, a socket or a device, not Git metadata", path.string());
}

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

// Large metadata folders (a loose-object folder of a repository never packed, a folder of many
// loose refs) found clean, so that the next look costs one stat instead of a listing: only
// folders of files (no subfolder, no link, so nothing inside can change without the folder), each
// kept as its path and state, never its entries. A folder's entries change only with its
// modification and change times, which no one can set back (the change time), so a folder whose
// device, inode and both times are the same holds the same entries. Listing 100,000 loose objects
// costs about a status of a small work tree; looking again costs a stat per folder. Folders
// changed within a second of their listing are not kept (a change in the same tick would leave
// their times as they were). Shared by every thread; cleared when it holds `kCleanFoldersLimit`.
class CleanFolders {
 public:
  static constexpr std::size_t kSmallestKept = 256;  // entries; smaller folders are listed each time
  static constexpr std::size_t kCleanFoldersLimit = 65'536;

  static CleanFolders& shared() {
    static CleanFolders folders;
    return folders;
  }

  // Whether `path` was found clean in the state `now`.
  bool known(const std::string& path, const struct stat& now) {
    const std::lock_guard lock(mutex_);
    auto found = entries_.find(path);
    return found != entries_.end() && same(found->second, now);
  }

  void remember(const std::string& path, const struct stat& state, const timespec& listed_at) {
    // Changed within a second of the listing: a later change could keep these times.
    if (state.st_ctim.tv_sec + 1 >= listed_at.tv_sec || state.st_mtim.tv_sec + 1 >= listed_at.tv_sec) return;
    const std::lock_guard lock(mutex_);
    if (entries_.size() >= kCleanFoldersLimit) entries_.clear();
    entries_[path] = state;
  }

 private:
  static bool same(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
  }
  std::mutex mutex_;
  std::unordered_map<std::string, struct stat> entries_;
};

// The folders of refs/ a look below `RefReach::All` always lists: branches, remote-tracking refs
// and replace refs, which such a command may reach by many names. Any other may be left, as its
// refs are opened by name only (`NamedRefs`).
constexpr std::string_view kListedRefFolders[] = {"heads", "remotes", "replace"};
// How many entries of such a folder the look lists before it leaves the folder to `NamedRefs`:
// listing this many costs far less than a Git start, and only a folder of thousands of refs
// (loose tags never packed) is left.
constexpr std::size_t kRefFolderListingLimit = 1024;

// What a look of a command below `RefReach::All` left unlisted: the refs/ folders (of the
// metadata folder and, for a linked work tree, the common one) where it may leave large folders.
struct NarrowLook {
  std::string own_refs;
  std::string common_refs;
  bool left = false;  ///< a folder was left unlisted

  bool may_leave(const std::string& parent, const char* name) const {
    if (parent != own_refs && parent != common_refs) return false;
    return std::find(std::begin(kListedRefFolders), std::end(kListedRefFolders), std::string_view(name)) ==
           std::end(kListedRefFolders);
  }
};

// The look for a pipe, a socket or a device in a metadata tree (`walk_tree`). Directories are
// listed, never stat'ed entry by entry; an entry is looked at only when it is a link (its target,
// as Git would open it) or when the file system gives no type. A link to a directory is not
// walked. A folder that may not be listed is a refusal too: Git may still open a name inside it (a
// loose object) where the look cannot see. One that cannot be opened otherwise (gone meanwhile) is
// passed over: Git cannot read it either. Large folders found clean before and unchanged since
// are not listed again (`CleanFolders`).
class SpecialLook {
 public:
  SpecialLook() = default;
  explicit SpecialLook(NarrowLook* narrow) : narrow_(narrow) {}

  bool enter(int /*fd*/, const std::string& /*path*/) { return true; }
  // Whether the directory at `path` (not followed) is a large one known clean: then not opened.
  bool known_clean(int parent, const char* name, const EntryPath& path) {
    struct stat state {};
    return ::fstatat(parent, name, &state, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(state.st_mode) &&
           CleanFolders::shared().known(path.whole(), state);
  }
  Visit entry(int parent, const char* name, unsigned char type, const EntryPath& path, ListingFacts& facts) {
    // A capped listing ends here; what it left is not kept as clean (`listed` is never told).
    if (limit_ != 0 && ++seen_ > limit_) {
      over_limit_ = true;
      return Visit::Stop;
    }
    if (type == DT_REG) return Visit::Next;
    struct stat info {};
    if (type == DT_UNKNOWN) {
      if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return Visit::Next;
      type = static_cast<unsigned char>(IFTODT(info.st_mode));
    }
    if (type == DT_DIR) {
      if (known_clean(parent, name, path)) return Visit::Next;
      if (narrow_ != nullptr && narrow_->may_leave(path.folder, name)) return list_or_leave(parent, name, path);
      return Visit::Enter;
    }
    if (type == DT_LNK) {
      facts.linked = true;
      if (::fstatat(parent, name, &info, 0) == 0 && is_special_file(info.st_mode)) return stop(path);
    } else if (type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK) {
      return stop(path);
    }
    return Visit::Next;
  }
  void listed(int fd, const std::string& path, const ListingFacts& facts) {
    // A capped listing goes on past a pipe: nothing it lists after one is kept as clean.
    if (!message_.empty() || facts.subfolders || facts.linked || facts.entries < CleanFolders::kSmallestKept) return;
    // Its state once listed: a change during the listing, or since, left its times within the
    // last second, which `remember` refuses.
    struct stat state {};
    timespec now{};
    if (::fstat(fd, &state) != 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0) return;
    CleanFolders::shared().remember(path, state, now);
  }
  std::optional<std::string> unreadable(int error, const std::string& path) {
    if (error == EACCES) return fill("{} is a folder of Git metadata that Quillbox may not list", path);
    return std::nullopt;
  }
  std::string message() const { return message_; }

 private:
  Visit stop(const EntryPath& path) {
    if (message_.empty()) message_ = special_message(path.whole());
    // A capped listing goes on to its limit, so that whether it refuses does not hang on the order
    // of the entries: a left folder is never refused for a pipe the command does not open.
    return limit_ != 0 ? Visit::Next : Visit::Stop;
  }
  // Lists a folder of refs a narrow look may leave, up to `kRefFolderListingLimit` entries: a small
  // one is looked at whole, a larger one is left to `NamedRefs`.
  Visit list_or_leave(int parent, const char* name, const EntryPath& path) {
    const std::string whole = path.whole();
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (auto refused = unreadable(errno, whole)) {
        message_ = std::move(*refused);
        return Visit::Stop;
      }
      return Visit::Next;
    }
    SpecialLook capped;
    capped.limit_ = kRefFolderListingLimit;
    auto found = walk_tree(fd, whole, capped);
    if (capped.over_limit_) {
      narrow_->left = true;
      return Visit::Next;
    }
    if (!found && capped.message_.empty()) return Visit::Next;
    message_ = found ? std::move(*found) : std::move(capped.message_);
    return Visit::Stop;
  }

  NarrowLook* narrow_ = nullptr;
  std::size_t limit_ = 0;  ///< entries listed before the walk gives up; 0: no limit
  std::size_t seen_ = 0;
  bool over_limit_ = false;
  std::string message_;
};

// The first pipe, socket or device in the tree under `root` (itself reached through links, as Git
// reaches it), as the refusal's message.
std::optional<std::string> special_in_tree(const fs::path& root, NarrowLook* narrow = nullptr) {
  struct stat state {};
  if (::stat(root.c_str(), &state) == 0 && S_ISDIR(state.st_mode) && CleanFolders::shared().known(root.string(), state)) {
    return std::nullopt;
  }
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  SpecialLook look(narrow);
  if (fd < 0) return look.unreadable(errno, root.string());
  return walk_tree(fd, root.string(), look);
}

// Whether Git would take `own` (with its common directory `common`) as a repository: it checks
// these before anything else, so a `.git` file naming some large folder that is not one is never
// walked.
bool looks_like_repository(const fs::path& own, const fs::path& common) {
  namespace sys = platform::fs;
  for (const fs::path& path : {own / "HEAD", common / "objects", common / "refs"}) {
    auto entry = sys::stat_if_exists(path.string(), sys::Follow::No);
    if (!entry || !*entry) return false;
  }
  return true;
}

// The refs a command below `RefReach::All` opens by name, looked at one by one where the look left
// a folder of refs unlisted: each name as Git resolves it (in the metadata folder and the common
// one), through symbolic refs (files "ref: NAME", or links to "refs/..."), and the names Git tries
// for a short name. `sure` turns false for a shape this does not follow (a name Git refuses, a
// chain too long, a file it may not read): the caller then lists the left folders after all.
class NamedRefs {
 public:
  NamedRefs(fs::path own, fs::path common) : own_(std::move(own)), common_(std::move(common)) {}

  // Follows `name`; answers the ref it ends at (itself when it is no symbolic ref).
  std::string follow(std::string name) {
    // Git follows five; one more costs nothing.
    for (int hop = 0; hop < 6 && !special && sure; ++hop) {
      if (!plain_name(name)) {
        sure = false;
        break;
      }
      std::optional<std::string> next;
      for (const fs::path* base : {&own_, &common_}) {
        auto target = symbolic_target(*base / name);
        if (target && next && *target != *next) sure = false;
        if (target) next = std::move(target);
      }
      if (!next) return name;
      name = std::move(*next);
    }
    if (!special) sure = false;
    return name;
  }

  // Git's rules for a short name, in its order: the name itself, then under refs/, refs/tags/,
  // refs/heads/, refs/remotes/ and as refs/remotes/NAME/HEAD.
  static constexpr std::string_view kRules[][2] = {
      {"", ""}, {"refs/", ""}, {"refs/tags/", ""}, {"refs/heads/", ""}, {"refs/remotes/", ""}, {"refs/remotes/", "/HEAD"}};

  // `name` as a revision (with every rule, as core.warnAmbiguousRefs has Git try them all) and
  // every short form of it, as Git tries them when it shortens the name or checks it is not
  // ambiguous; answers the ref `name` itself ends at.
  std::string follow_with_short_forms(const std::string& name) {
    std::string reached = follow(name);
    for (const auto& rule : kRules) {
      std::string_view rest = name;
      if (!rest.starts_with(rule[0]) || !rest.ends_with(rule[1])) continue;
      rest.remove_prefix(rule[0].size());
      rest.remove_suffix(rule[1].size());
      if (rest.empty()) continue;
      for (const auto& tried : kRules) follow(std::string(tried[0]).append(rest).append(tried[1]));
    }
    return reached;
  }

  // Every pseudo ref among the top-level files (HEAD, MERGE_HEAD, ...), and HEAD as a revision;
  // answers the ref HEAD ends at.
  std::string follow_pseudo_refs() {
    for (const fs::path* base : {&own_, &common_}) {
      const int fd = ::open(base->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) continue;
      std::unique_ptr<DIR, DirCloser> listing(::fdopendir(fd));
      if (!listing) {
        ::close(fd);
        continue;
      }
      while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        const bool pseudo = std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_' || c == '-'; });
        if (pseudo && !name.empty() && name != "HEAD") follow(std::string(name));
      }
    }
    return follow_with_short_forms("HEAD");
  }

  std::optional<std::string> special;  ///< the refusal's message, once a pipe is met
  bool sure = true;

 private:
  // A name Git would take: no way out of the folder.
  static bool plain_name(std::string_view name) {
    return !name.empty() && name.front() != '/' && name.find("..") == std::string_view::npos &&
           name.find('\\') == std::string_view::npos;
  }

  // The ref the file at `path` names, if it is a symbolic one; records a pipe met.
  std::optional<std::string> symbolic_target(const fs::path& path) {
    namespace sys = platform::fs;
    auto entry = sys::stat_if_exists(path.string(), sys::Follow::No);
    if (!entry) {
      // A file where a folder of the path should be: Git finds no ref there either.
      if (entry.error().code != ENOTDIR) sure = false;
      return std::nullopt;
    }
    if (!*entry) return std::nullopt;
    if (((*entry)->mode & S_IFMT) == S_IFLNK) {
      // Git takes a link to "refs/..." as a symbolic ref, and follows any other.
      std::error_code error;
      const fs::path target = fs::read_symlink(path, error);
      if (error) {
        sure = false;
        return std::nullopt;
      }
      if (target.string().starts_with("refs/")) return target.string();
      if (special_at(path)) special = special_message(path);
    } else if (is_special_file((*entry)->mode)) {
      special = special_message(path);
    }
    if (special) return std::nullopt;
    // Not a regular file (a folder, a link to one, gone meanwhile): no ref Git reads either.
    auto file = sys::open_regular(path.string(), sys::Follow::Yes);
    if (!file) return std::nullopt;
    auto text = sys::read_up_to(file->get(), kPointerFileLimit);
    if (!text) {
      sure = false;
      return std::nullopt;
    }
    if (!text->starts_with("ref:")) return std::nullopt;
    if (text->size() > kPointerFileLimit) {
      sure = false;
      return std::nullopt;
    }
    std::string_view name = std::string_view(*text).substr(4);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) name.remove_prefix(1);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
    return std::string(name);
  }

  fs::path own_;
  fs::path common_;
};

// The left folders of refs, listed whole after all.
std::optional<std::string> special_in_refs(const fs::path& own, const fs::path& common) {
  if (auto found = special_in_tree(own / "refs")) return found;
  if (common != own) return special_in_tree(common / "refs");
  return std::nullopt;
}

// The first place where Git would read from a pipe, a socket or a device, as the refusal's
// message: `.git` itself, the work tree's top-level files Git reads, and the metadata directories
// a `.git` file (or link) and `commondir` name, whole. The few files read to find those
// directories are looked at first.
std::optional<std::string> special_metadata(const fs::path& folder, RefReach reach) {
  const fs::path dot_git = folder / ".git";
  if (special_at(dot_git)) return special_message(dot_git);
  for (std::string_view name : kWorkTreeFiles) {
    auto entry = platform::fs::stat_if_exists((folder / name).string(), platform::fs::Follow::No);
    if (entry && *entry && is_special_file((*entry)->mode)) return special_message(folder / name);
  }
  std::error_code error;
  fs::path own = dot_git;
  if (!fs::is_directory(dot_git, error)) {
    auto named = pointer_file(dot_git);
    if (!named || !named->starts_with("gitdir: ")) return std::nullopt;
    own = folder / fs::path(named->substr(8));
    if (special_at(own)) return special_message(own);
  }
  for (const char* name : {"commondir", "HEAD"}) {
    if (special_at(own / name)) return special_message(own / name);
  }
  fs::path common = own;
  if (auto named = pointer_file(own / "commondir")) {
    common = (own / fs::path(*named)).lexically_normal();
    if (common.filename().empty()) common = common.parent_path();
  }
  if (common != own && special_at(common)) return special_message(common);
  if (!looks_like_repository(own, common)) return std::nullopt;
  NarrowLook narrow{(own / "refs").string(), (common / "refs").string()};
  NarrowLook* narrowing = reach == RefReach::All ? nullptr : &narrow;
  if (auto found = special_in_tree(own, narrowing)) return found;
  if (common != own) {
    if (auto found = special_in_tree(common, narrowing)) return found;
  }
  if (!narrow.left) return std::nullopt;
  NamedRefs named(own, common);
  const std::string head = named.follow_pseudo_refs();
  // The status's branch header shortens the branch's name, trying each name Git would take it for.
  if (reach == RefReach::Upstream && head.starts_with("refs/heads/")) named.follow_with_short_forms(head);
  if (named.special) return named.special;
  // A status on a detached HEAD says where it was detached from: a name the HEAD reflog gives,
  // any name at all.
  if (!named.sure || head == "HEAD") return special_in_refs(own, common);
  return std::nullopt;
}

// Plainly harmless: no .git at all (discovery is kept inside the folder, so Git finds no
// repository), or a real .git directory (not a shared one) whose configuration files are absent
// or small regular files that mention none of those sections. A .git that is anything else (a
// file, a link, a directory Git will not take as a repository) is left to Git: the listing runs
// with the same discovery as the command, so it reads the configuration Git will use, or none.
// Before any of that, a pipe or a device where Git reads fails the folder at once.
FolderLook look_at_configuration(const fs::path& folder, RefReach reach) {
  namespace sys = platform::fs;
  const fs::path metadata = folder / ".git";
  auto git_entry = sys::stat_if_exists(metadata.string(), sys::Follow::No);
  // No folder to run in (not a directory): Git cannot even start there.
  if (!git_entry && git_entry.error().code == ENOTDIR) return {FolderConfiguration::Harmless, {}};
  if (!git_entry) return {FolderConfiguration::NeedsGit, {}};
  if (!*git_entry) return {FolderConfiguration::Harmless, {}};
  if (auto special = special_metadata(folder, reach)) return {FolderConfiguration::Unreadable, std::move(*special)};
  if (!(*git_entry)->is_directory()) return {FolderConfiguration::NeedsGit, {}};
  for (const char* name : {"commondir", "config", "config.worktree"}) {
    const fs::path path = metadata / name;
    auto entry = sys::stat_if_exists(path.string(), sys::Follow::No);
    if (!entry) return {FolderConfiguration::NeedsGit, {}};
    if (!*entry) continue;
    if (std::string_view(name) == "commondir" || !(*entry)->is_regular()) return {FolderConfiguration::NeedsGit, {}};
    auto text = sys::read_file_if_exists(path.string(), kConfigFileLimit);
    if (!text || !*text || (*text)->size() > kConfigFileLimit) return {FolderConfiguration::NeedsGit, {}};
    if (mentions_folder_sections(**text)) return {FolderConfiguration::NeedsGit, {}};
  }
  // Git opens .git only when it holds these; otherwise it refuses the folder (see discovery above).
  for (const char* name : {"HEAD", "objects", "refs"}) {
    auto entry = sys::stat_if_exists((metadata / name).string(), sys::Follow::No);
    if (!entry || !*entry) return {FolderConfiguration::NeedsGit, {}};
  }
  return {FolderConfiguration::Harmless, {}};
}

// One entry of `git config --list --show-scope --null`.
struct ConfigEntry {
  std::string_view scope;
  std::string_view key;
  std::string_view value;
};

std::vector<ConfigEntry> parse_listing(std::string_view listing) {
  std::vector<ConfigEntry> entries;
  std::size_t at = 0;
  auto next = [&]() -> std::optional<std::string_view> {
    if (at >= listing.size()) return std::nullopt;
    std::size_t end = listing.find('\0', at);
    if (end == std::string_view::npos) end = listing.size();
    std::string_view token = listing.substr(at, end - at);
    at = end + 1;
    return token;
  };
  while (auto scope = next()) {
    auto pair = next();
    if (!pair) break;
    const std::size_t newline = pair->find('\n');
    ConfigEntry entry{*scope, pair->substr(0, newline), {}};
    if (newline != std::string_view::npos) entry.value = pair->substr(newline + 1);
    entries.push_back(entry);
  }
  return entries;
}

bool inside_folder(std::string_view scope) { return scope == "local" || scope == "worktree"; }
bool outside_folder(std::string_view scope) { return scope == "system" || scope == "global"; }

// The keys the folder sets again, each with the value from outside it or `fallback`.
std::vector<std::pair<std::string, std::string>> settled_keys(const std::vector<ConfigEntry>& entries) {
  std::vector<std::pair<std::string, std::string>> keys;
  auto outside_value = [&](std::string_view key, std::string_view fallback) {
    std::string value(fallback);
    for (const auto& entry : entries) {
      if (outside_folder(entry.scope) && entry.key == key) value = std::string(entry.value);
    }
    return value;
  };
  auto settle = [&](std::string key, std::string_view fallback) {
    for (const auto& known : keys) {
      if (known.first == key) return;
    }
    std::string value = outside_value(key, fallback);
    keys.emplace_back(std::move(key), std::move(value));
  };
  for (const auto& entry : entries) {
    if (!inside_folder(entry.scope)) continue;
    for (const auto& [key, fallback] : kProgramKeys) {
      if (entry.key == key) settle(std::string(key), fallback);
    }
    const std::size_t first = entry.key.find('.');
    const std::size_t last = entry.key.rfind('.');
    if (first == std::string_view::npos || first == last) continue;
    const std::string_view section = entry.key.substr(0, first);
    const std::string_view name = entry.key.substr(first + 1, last - first - 1);
    const std::string_view variable = entry.key.substr(last + 1);
    for (const auto& kind : kDriverKinds) {
      if (section != kind.section) continue;
      if (std::find(kind.programs.begin(), kind.programs.end(), variable) == kind.programs.end()) continue;
      // Only what the folder sets: an empty `process` would also switch off the user's own `clean`.
      settle(std::string(entry.key), "");
      // A required filter left without a program would fail every command that touches its paths.
      if (section == "filter") settle(std::string(section) + "." + std::string(name) + ".required", "false");
    }
  }
  return keys;
}

// What the folder's own configuration sets, read by Git itself (includes and conditions as Git
// evaluates them), or the reason it could not be read.
Result<std::string> list_configuration(const fs::path& folder) {
  Command listing{std::string(kProgram)};
  listing.memory_limit = kMemoryLimit;
  listing.current_dir(folder);
  sanitize_repository_environment(listing);
  keep_discovery_in(listing, folder);
  listing.set_env("GIT_NO_LAZY_FETCH", "1");
  listing.set_env("GIT_OPTIONAL_LOCKS", "0");
  for (const char* item : {"-c", "safe.bareRepository=explicit", "--no-pager", "config", "--list", "--show-scope", "--null"}) {
    listing.arg(item);
  }
  return checked_output_capped_internal(std::move(listing), kListingCap, kListingStallLimit,
                                        "Could not read the folder's Git configuration");
}

// Sets the folder's program keys again through GIT_CONFIG_COUNT (no parsing of "key=value", so
// any driver name is kept exactly); a failed listing instead gives a key Git refuses while it reads
// its configuration, with the reason.
void settle_folder_configuration(Command& cmd, const fs::path& folder, RefReach reach) {
  const FolderLook look = look_at_configuration(folder, reach);
  if (look.verdict == FolderConfiguration::Harmless) return;
  std::vector<std::pair<std::string, std::string>> keys;
  std::optional<std::string> refused;
  if (look.verdict == FolderConfiguration::Unreadable) {
    refused = look.reason;
  } else if (auto listing = list_configuration(folder)) {
    keys = settled_keys(parse_listing(*listing));
  } else {
    refused = listing.error();
  }
  if (refused) {
    // The runners do not start it; Git itself would stop at the key, should it be started anyway.
    std::replace(refused->begin(), refused->end(), '\n', ' ');
    cmd.set_env(std::string(kRefusalVariable), *refused);
    keys = {{*refused, ""}};
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    cmd.set_env("GIT_CONFIG_KEY_" + std::to_string(i), keys[i].first);
    cmd.set_env("GIT_CONFIG_VALUE_" + std::to_string(i), keys[i].second);
  }
  if (!keys.empty()) cmd.set_env("GIT_CONFIG_COUNT", std::to_string(keys.size()));
}

}  // namespace

void sanitize_repository_environment(Command& command) {
  for (std::string_view name : kRemovedVariables) command.remove_env(std::string(name));
  // A desktop app has no terminal to answer a credential prompt on.
  command.set_env("GIT_TERMINAL_PROMPT", "0");
  // No transport, no editor: see "building commands" above.
  command.set_env("GIT_ALLOW_PROTOCOL", "");
  command.set_env("GIT_EDITOR", ":");
  command.set_env("GIT_SEQUENCE_EDITOR", ":");
  // Git's messages in English whatever the user's locale (LANGUAGE included): the program reads
  // some of them (an allocation that failed, a missing identity) and shows the rest in English.
  command.set_env("LC_ALL", "C");
}

Command command(const fs::path& folder, std::string_view program) { return command(folder, RefReach::All, program); }

Command command(const fs::path& folder, RefReach reach, std::string_view program) {
  Command cmd{std::string(program)};
  cmd.memory_limit = kMemoryLimit;
  cmd.current_dir(folder);
  sanitize_repository_environment(cmd);
  cmd.set_env("GIT_NO_REPLACE_OBJECTS", "1");
  cmd.set_env("GIT_NO_LAZY_FETCH", "1");
  cmd.set_env("GIT_OPTIONAL_LOCKS", "0");
  keep_discovery_in(cmd, folder);
  settle_folder_configuration(cmd, folder, reach);
  for (std::string_view item : kSettledArguments) cmd.arg(std::string(item));
  return cmd;
}

// ---- the status ----
//
// What the program reads from a status must not follow settings of the folder or the user that
// shape Git's output. Porcelain v2 already ignores colour (`color.*`), translation, relative paths
// (`status.relativePaths`), the short and branch defaults (`status.short`, `status.branch`) and
// `status.aheadBehind`; the rest is given on the command line, where it wins over any
// configuration:
// - `status.showUntrackedFiles` (which can hide untracked files): `--untracked-files=normal`;
// - `status.renames`, `diff.renames`, `status.renameLimit` (a rename or two changes, and what a
//   large rename search costs): `--no-renames`;
// - `diff.ignoreSubmodules`, `submodule.<name>.ignore` (which can hide a submodule whose commit
//   changed): `--ignore-submodules=dirty`, which the command line makes the rule for every
//   submodule; a submodule's work tree is not examined, since Git would run a status of its own
//   there under the submodule's configuration, which nothing here settles;
// - `status.showStash` only adds a header line, which no reader takes as an entry;
// - `core.quotePath` changes how a path is written, never whether an entry is listed.
// Ignore rules (`.gitignore`, `info/exclude`, `core.excludesFile`) and what counts as a change of a
// file (`core.fileMode`, `core.autocrlf`, `core.ignoreCase`, `core.checkStat`, attributes) are
// the repository's own meaning of its files, as every Git command of the user sees it, and stay.

Command status_command(const fs::path& folder, StatusHeaders headers, std::string_view program) {
  // The branch headers read the upstream; without them a status reads HEAD and the pseudo refs.
  Command cmd = command(folder, headers == StatusHeaders::Branch ? RefReach::Upstream : RefReach::Head, program);
  cmd.arg("status").arg("--porcelain=v2");
  if (headers == StatusHeaders::Branch) cmd.arg("--branch");
  for (const char* item : {"--untracked-files=normal", "--no-renames", "--ignore-submodules=dirty"}) cmd.arg(item);
  return cmd;
}

Result<std::string> status(const fs::path& folder, StatusHeaders headers, std::size_t cap, std::string_view label,
                           std::string_view program) {
  return checked_output_capped_internal(status_command(folder, headers, program), cap, kStatusStallLimit, label);
}

Result<bool> has_changes(const fs::path& folder, std::string_view label) {
  Command cmd = status_command(folder, StatusHeaders::None);
  cmd.stall_limit = kStatusStallLimit;
  // Every line of this status is an entry; the first one answers, and Git is ended there (it
  // writes nothing: GIT_OPTIONAL_LOCKS=0).
  bool changed = false;
  auto run = streamed_output(
      std::move(cmd),
      [&](std::string_view bytes) -> Result<void> {
        if (bytes.empty()) return {};
        changed = true;
        return fail(std::string("a change was found"));
      },
      kStatusErrorCap, label);
  if (!run && !changed) return fail(std::move(run).error());
  return changed;
}

// ---- plain runs ----

std::string trimmed(std::string bytes) { return std::string(text::trim_white_space(text::lossy_utf8(bytes))); }

namespace {

// Git explains a missing identity (a commit without user.name or user.email) in a dozen lines of
// advice; the page gets the first line and the commands that set it, as the advice names them.
std::optional<std::string> identity_error(std::string_view detail) {
  if (detail.find("*** Please tell me who you are.") == std::string_view::npos) return std::nullopt;
  std::string commands;
  for (std::size_t at = 0; at < detail.size();) {
    const std::size_t end = std::min(detail.find('\n', at), detail.size());
    const std::string_view line = text::trim_white_space(detail.substr(at, end - at));
    if (line.starts_with("git config ")) commands += (commands.empty() ? "" : " and ") + std::string(line);
    at = end + 1;
  }
  if (commands.empty()) return std::nullopt;
  return std::string(detail.substr(0, detail.find('\n'))) + ". Set it with " + commands;
}

}  // namespace

std::string output_error(const ExitStatus& status, std::string_view stderr_bytes) {
  std::string detail(text::trim_white_space(text::lossy_utf8(stderr_bytes)));
  if (auto identity = identity_error(detail)) return *identity;
  if (!detail.empty()) return detail;
  return fill("git exited with {}", status.describe());
}

std::string failure_detail(const Command& command, const ExitStatus& status, std::string_view stderr_bytes) {
  if (ran_out_of_memory(command, status, stderr_bytes)) return memory_message(command);
  return output_error(status, stderr_bytes);
}

bool ran_out_of_memory(const Command& command, const ExitStatus& status, std::string_view stderr_bytes) {
  if (!command.memory_limit || status.success()) return false;
  // A failed allocation Git checks ends it with its own words; one it does not, with a crash.
  if (auto signal = status.signal()) return *signal == SIGSEGV || *signal == SIGBUS || *signal == SIGABRT;
  const std::string text = text::to_lower(text::lossy_utf8(stderr_bytes));
  // A thread Git cannot start (its stack counts against the limit) ends it too.
  for (std::string_view words : {"out of memory", "cannot allocate memory", "create thread"}) {
    if (text.find(words) != std::string::npos) return true;
  }
  return false;
}

std::string memory_message(const Command& command) {
  const std::uint64_t limit = command.memory_limit.value_or(0);
  const std::string amount = limit % (1ull << 30) == 0 ? std::to_string(limit >> 30) + " GiB"
                                                        : std::to_string(limit >> 20) + " MiB";
  return fill("{} needs more memory than Quillbox allows Git for one folder ({})",
              command.cwd ? command.cwd->string() : std::string("the folder"), amount);
}

Result<std::string> checked_output(Command command, std::string_view label) {
  return finished(command, collect(command, process::Stdio::Null), label);
}

Result<std::string> output(const fs::path& folder, std::initializer_list<std::string_view> args,
                           std::string_view label) {
  Command cmd = command(folder);
  for (std::string_view item : args) cmd.arg(std::string(item));
  return checked_output(std::move(cmd), label);
}

namespace {

// A run whose failure to start or non-zero status is an answer (none), with what it wrote to
// `output_mode` when it succeeded.
Result<std::optional<std::string>> run_if_succeeds(const fs::path& folder, std::initializer_list<std::string_view> args,
                                                   std::string_view label, process::Stdio output_mode) {
  Command cmd = command(folder);
  for (std::string_view item : args) cmd.arg(std::string(item));
  auto run = collect(cmd, process::Stdio::Null, {}, output_mode);
  if (run && ran_out_of_memory(cmd, run->status, run->err)) return fail(labelled(label, memory_message(cmd)));
  if (run && run->status.success()) return std::optional<std::string>(std::move(run->out));
  if (run) return std::optional<std::string>();
  // Git that could not start answers no; one that was stopped, timed out or refused said nothing.
  if (run.error().stage == process::RunStage::Start) return std::optional<std::string>();
  return fail(run_failure(cmd, run.error(), label));
}

}  // namespace

Result<std::optional<std::string>> output_if_succeeds(const fs::path& folder, std::initializer_list<std::string_view> args,
                                                      std::string_view label) {
  return run_if_succeeds(folder, args, label, process::Stdio::Pipe);
}

Result<bool> succeeds(const fs::path& folder, std::initializer_list<std::string_view> args, std::string_view label) {
  return QB_TRY(run_if_succeeds(folder, args, label, process::Stdio::Null)).has_value();
}

std::optional<std::string> refusal(const Command& command) { return command.effective_env(kRefusalVariable); }

Result<std::string> checked_output_with_input(Command command, std::string_view input, std::string_view label) {
  return finished(command, collect(command, process::Stdio::Pipe, input), label);
}

void ignore_outside_configuration(Command& command) {
  command.set_env("GIT_CONFIG_NOSYSTEM", "1");
  command.set_env("GIT_CONFIG_GLOBAL", "/dev/null");
}

Result<void> init_isolated_bare(const fs::path& path, std::string_view label) {
  Command init{std::string(kProgram)};
  init.memory_limit = kMemoryLimit;
  sanitize_repository_environment(init);
  ignore_outside_configuration(init);
  for (const char* item : {"init", "--bare", "--quiet", "--template=", "--object-format=sha1"}) init.arg(item);
  init.arg(path.string());
  QB_TRY(checked_output(std::move(init), label));
  return {};
}

Result<void> initialize_main_branch(const fs::path& folder, std::string_view label) {
  Command cmd = command(folder);
  ignore_outside_configuration(cmd);
  for (const char* item : {"init", "--template=", "--object-format=sha1", "-b", "main"}) cmd.arg(item);
  QB_TRY(checked_output(std::move(cmd), label));
  return {};
}

std::string alternate_entry(const fs::path& path) {
  const std::string& raw = path.native();
  if (raw.find_first_of(":\n\r") == std::string::npos && (raw.empty() || raw.front() != '"')) return raw;
  std::string quoted = "\"";
  for (unsigned char c : raw) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                                static_cast<char>('0' + (c & 7)), 0};
          quoted += octal;
        } else {
          quoted += static_cast<char>(c);
        }
    }
  }
  quoted += '"';
  return quoted;
}

// ---- the capped run ----

Result<std::string> read_capped_stream(process::Fd stream, std::size_t cap, std::atomic<bool>& stop,
                                       const process::Wakeup& abandon, std::atomic<std::uint64_t>* received) {
  const std::size_t keep = cap == SIZE_MAX ? cap : cap + 1;
  std::string bytes;
  char chunk[65536];
  while (bytes.size() < keep) {
    auto ready = process::wait_readable(stream.get(), abandon);
    if (!ready) {
      stop.store(true);
      return fail(ready.error());
    }
    if (!*ready) break;
    auto got = platform::fs::to_result(platform::fs::read_some(stream.get(), chunk, std::min(sizeof chunk, keep - bytes.size())));
    if (!got) {
      stop.store(true);
      return fail(got.error());
    }
    if (*got == 0) break;
    bytes.append(chunk, *got);
    if (received != nullptr) received->fetch_add(*got);
  }
  if (bytes.size() > cap) stop.store(true);
  return bytes;
}

Result<std::string> checked_output_capped_internal(Command command, std::size_t cap,
                                                   std::chrono::milliseconds stall_limit, std::string_view label) {
  if (auto reason = refusal(command)) return fail(labelled(label, *reason));
  command.in = process::Stdio::Null;
  command.out = process::Stdio::Pipe;
  command.err = process::Stdio::Pipe;
  command.new_process_group = true;

  // Two signals for the readers and the caller: `abandon` ends the readers, `progress` wakes the
  // caller when a reader has finished.
  auto abandon = process::Wakeup::create();
  auto progress = process::Wakeup::create();
  if (!abandon || !progress) {
    return fail(fill("{}: could not start git: {}", label, !abandon ? abandon.error() : progress.error()));
  }

  auto started = process::spawn(command);
  if (!started) return fail(start_failure(command, label, started.error()));
  process::Child child = std::move(*started);
  if (!child.stdout_pipe.valid()) return fail(fill("{}: git stdout was unavailable", label));
  if (!child.stderr_pipe.valid()) return fail(fill("{}: git stderr was unavailable", label));
  // The run ends when it makes no progress for its own limit, or when the command's time without
  // progress is used up; never because it works long.
  process::ProgressWatch watch(child, stall_limit);

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> received{0};
  ReaderSlot slots[2];
  process::Fd streams[2] = {std::move(child.stdout_pipe), std::move(child.stderr_pipe)};
  std::thread readers[2];
  auto read_into = [&](int index) {
    try {
      slots[index].result = read_capped_stream(std::move(streams[index]), cap, stop, *abandon, &received);
    } catch (...) {
      slots[index].panicked = true;
    }
    slots[index].done.store(true);
    progress->raise();
  };
  // Every way out of this function passes here: no reader outlives the call. On an early return
  // the readers are released first; on the normal path they have already finished.
  struct JoinReaders {
    std::thread* threads;
    const process::Wakeup& abandon;
    ~JoinReaders() {
      abandon.raise();
      for (int i = 0; i < 2; ++i) {
        if (threads[i].joinable()) threads[i].join();
      }
    }
  };
  JoinReaders join_readers{readers, *abandon};
  for (int i = 0; i < 2; ++i) {
    try {
      readers[i] = std::thread(read_into, i);
    } catch (const std::system_error& error) {
      return fail(fill("{}: could not start a git reader: {}", label, error.what()));
    }
  }

  bool stopped = false;
  bool stuck = false;
  bool cancelled = false;
  const std::stop_token shutdown = process::thread_bounds().stop;
  std::optional<ExitStatus> status;
  // Waits up to one poll interval for Git to exit or a reader to finish.
  auto pause = [&] {
    pollfd entries[2] = {{progress->fd(), POLLIN, 0}, {status ? -1 : child.exit_fd(), POLLIN, 0}};
    ::poll(entries, 2, 10);
  };
  auto stop_git = [&](std::string_view failure) -> Result<void> {
    auto reaped = child.end();
    stopped = true;
    // The run fails now whatever the readers still hold; a process that left the group may keep
    // a pipe open, so the readers are released instead of waited out.
    abandon->raise();
    if (!reaped) return fail(fill("{}: {}: {}", label, failure, reaped.error()));
    status = *reaped;
    return {};
  };

  for (;;) {
    // Lowered before anything is looked at: a reader that finishes after this look raises it
    // again and ends the next pause at once, and one that finished before is seen below. Left
    // raised, it would end every pause at once while Git still runs with one stream closed.
    progress->clear();
    if (!stopped) {
      if (stop.load()) {
        QB_TRY(stop_git("could not stop git"));
      } else if (shutdown.stop_requested() || child.stopped()) {
        cancelled = true;
        QB_TRY(stop_git("could not stop git"));
      } else if (watch.stuck(received.load())) {
        // Also once Git has exited: a process it left behind that holds a pipe and does nothing.
        stuck = true;
        QB_TRY(stop_git("could not stop timed-out git"));
      }
    }
    if (!status) {
      auto peeked = child.peek_exit();
      if (!peeked) return fail(fill("{}: could not inspect git status: {}", label, peeked.error()));
      if (!*peeked) {
        pause();
        continue;
      }
      status = *peeked;
    }
    if (slots[0].done.load() && slots[1].done.load()) break;
    pause();
  }
  for (auto& reader : readers) reader.join();
  if (!stopped) {
    auto reaped = child.wait();
    if (!reaped) return fail(fill("{}: could not inspect git status: {}", label, reaped.error()));
    status = *reaped;
  }

  static constexpr std::string_view kStreamNames[2] = {"stdout", "stderr"};
  for (int i = 0; i < 2; ++i) {
    if (slots[i].panicked) return fail(fill("{}: git {} reader panicked", label, kStreamNames[i]));
    if (!*slots[i].result) {
      return fail(fill("{}: could not read git {}: {}", label, kStreamNames[i], slots[i].result->error()));
    }
  }
  if (cancelled) return fail(fill("{}: git was stopped because Quillbox is closing", label));
  // As a plain run that made no progress says it.
  if (stuck) return fail(labelled(label, process::no_answer(command, watch.waited())));
  if ((*slots[0].result)->size() > cap || (*slots[1].result)->size() > cap) {
    return fail(fill("{}: output exceeded the {}-byte safety limit", label, cap));
  }
  if (!status->success()) return fail(labelled(label, failure_detail(command, *status, **slots[1].result)));
  watch.ended_well();
  return std::move(**slots[0].result);
}

Result<void> streamed_output(Command command, const process::Sink& consume, std::size_t error_cap,
                             std::string_view label) {
  std::string errors;
  const process::Sinks sinks{consume, [&](std::string_view bytes) -> Result<void> {
                               if (errors.size() + bytes.size() > error_cap) {
                                 return fail(fill("{}: output exceeded the {}-byte safety limit", label, error_cap));
                               }
                               errors.append(bytes);
                               return {};
                             }};
  auto run = collect(command, process::Stdio::Null, {}, process::Stdio::Pipe, sinks);
  if (!run) return fail(run_failure(command, run.error(), label));
  if (!run->status.success()) return fail(labelled(label, failure_detail(command, run->status, errors)));
  return {};
}

}  // namespace quillbox::git

// ---- repository checks ----

namespace quillbox::git {
namespace {

std::string system_text(int code) { return platform::process::error_text(code); }

// realpath(3): every symbolic link, "." and ".." resolved.
Result<fs::path> resolve_canonical(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return fail(system_text(errno));
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

// lstat(2); the errno on failure.
std::expected<struct stat, int> metadata_no_follow(const fs::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(errno);
  return info;
}

}  // namespace

fs::path resolve_reported_path(const fs::path& base, std::string_view reported) {
  fs::path path{std::string(reported)};
  if (path.is_absolute()) return path;
  return base / path;
}

Result<void> verify_reported_metadata_path(const fs::path& canonical_project, const fs::path& metadata_directory,
                                           std::string_view reported, std::string_view entry,
                                           std::string_view description) {
  const fs::path reported_path = resolve_reported_path(canonical_project, reported);
  const fs::path expected = metadata_directory / std::string(entry);
  if (reported_path != expected) {
    return fail(fill("Git resolved a different {}: {}", description, reported_path.string()));
  }
  auto info = metadata_no_follow(reported_path);
  if (!info) {
    if (entry == "index" && info.error() == ENOENT) {
      // A repository without an index yet: only where the index would go matters.
      if (!reported_path.has_parent_path()) return fail("The Git index path has no parent directory");
      auto parent = resolve_canonical(reported_path.parent_path());
      if (!parent) return fail(fill("Could not resolve the Git index directory: {}", parent.error()));
      if (*parent != metadata_directory) return fail("The Git index directory resolves outside the selected .git directory");
      return {};
    }
    return fail(fill("Could not inspect the Git {}: {}", description, system_text(info.error())));
  }
  if (S_ISLNK(info->st_mode)) {
    return fail(fill("The Git {} redirects through a symlink or reparse point; Quillbox will not publish redirected metadata",
                     description));
  }
  auto resolved = resolve_canonical(reported_path);
  if (!resolved) return fail(fill("Could not resolve the Git {}: {}", description, resolved.error()));
  if (*resolved != expected) return fail(fill("The Git {} resolves outside the selected .git directory", description));
  return {};
}

namespace {

// The publish's walk of a metadata tree (`walk_tree`): no symbolic link anywhere; `strict` also no
// entry but a regular file with a single link. Only entries the listing does not show to be plain
// (a directory, or a regular file where links do not matter) are stat'ed.
class RedirectLook {
 public:
  RedirectLook(std::string_view description, bool strict) : description_(description), strict_(strict) {}
  bool enter(int /*fd*/, const std::string& /*path*/) { return true; }
  Visit entry(int parent, const char* name, unsigned char type, const EntryPath& entry, ListingFacts& /*facts*/) {
    if (type == DT_DIR) return Visit::Enter;
    if (type == DT_REG && !strict_) return Visit::Next;
    const std::string path = entry.whole();
    struct stat info {};
    if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      message_ = fill("Could not inspect {} at {}: {}", description_, path, system_text(errno));
      return Visit::Stop;
    }
    if (S_ISDIR(info.st_mode)) return Visit::Enter;
    if (auto refused = refusal(info, path)) {
      message_ = std::move(*refused);
      return Visit::Stop;
    }
    return Visit::Next;
  }
  // Why an entry that is no directory is refused, if it is.
  std::optional<std::string> refusal(const struct stat& info, const std::string& path) const {
    if (S_ISLNK(info.st_mode)) {
      return fill("{} redirects through a symlink or reparse point at {}; Quillbox will not publish this repository",
                  description_, path);
    }
    if (strict_ && !(S_ISREG(info.st_mode) && info.st_nlink == 1)) {
      return fill("{} contains a non-regular or hard-linked file at {}; Quillbox will not publish this repository",
                  description_, path);
    }
    return std::nullopt;
  }
  void listed(int /*fd*/, const std::string& /*path*/, const ListingFacts& /*facts*/) {}
  std::optional<std::string> unreadable(int error, const std::string& path) {
    return fill("Could not enumerate {} at {}: {}", description_, path, system_text(error));
  }
  std::string message() const { return message_; }

 private:
  std::string_view description_;
  bool strict_;
  std::string message_;
};

}  // namespace

Result<void> verify_metadata_tree_has_no_redirects(const fs::path& root, std::string_view description, bool strict) {
  auto info = metadata_no_follow(root);
  if (!info) {
    if (info.error() == ENOENT) return {};
    return fail(fill("Could not inspect {} at {}: {}", description, root.string(), system_text(info.error())));
  }
  RedirectLook look(description, strict);
  if (!S_ISDIR(info->st_mode)) {
    if (auto refused = look.refusal(*info, root.string())) return fail(std::move(*refused));
    return {};
  }
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(*look.unreadable(errno, root.string()));
  if (auto stop = walk_tree(fd, root.string(), look)) return fail(std::move(*stop));
  return {};
}

Result<void> verify_optional_metadata_entry_has_no_redirects(const fs::path& path, std::string_view description) {
  auto info = metadata_no_follow(path);
  if (!info) {
    if (info.error() == ENOENT) return {};
    return fail(fill("Could not inspect Git {} at {}: {}", description, path.string(), system_text(info.error())));
  }
  if (S_ISLNK(info->st_mode)) {
    return fail(fill("Git {} redirects through a symlink or reparse point at {}; Quillbox will not publish this repository",
                     description, path.string()));
  }
  return {};
}

Result<std::string> configured_reference_format(const fs::path& folder, std::string_view label) {
  Command cmd = command(folder);
  for (const char* item : {"config", "--local", "--no-includes", "--get", "extensions.refStorage"}) cmd.arg(item);
  auto run = collect(cmd, platform::process::Stdio::Null);
  if (!run && run.error().stage != platform::process::RunStage::Start) return fail(run_failure(cmd, run.error(), label));
  if (auto gone = !run ? folder_gone(cmd, label) : std::nullopt) return fail(*gone);
  if (!run) return fail(fill("{}: could not inspect the Git reference format: {}", label, run.error().message));
  if (run->status.success()) {
    std::string format = trimmed(std::move(run->out));
    return format.empty() ? std::string("files") : format;
  }
  if (run->status.code() == 1) return std::string("files");
  return fail(fill("{}: could not inspect the Git reference format: {}", label, failure_detail(cmd, run->status, run->err)));
}

namespace {

// The questions the publish checks ask `git rev-parse`, in the order they ask them.
constexpr std::string_view kRevParseQuestions[] = {
    "--absolute-git-dir", "--git-common-dir", "objects", "refs", "HEAD", "config", "index",
    "--is-inside-work-tree", "--show-toplevel", "--is-shallow-repository", "--show-object-format",
};
constexpr std::size_t kFirstGitPath = 2, kLastGitPath = 6;

// Git's answers to those questions. Each Git run costs milliseconds, so all are asked in one run,
// kept only when Git answers every one with a line of its own; otherwise (a failure, a path with a
// line break) each is asked on its own when the checks reach it, so every answer and every failure
// reads as before.
class RevParseAnswers {
 public:
  RevParseAnswers(const fs::path& folder, std::string_view label) : folder_(folder), label_(label) {}

  /// Asks them all at once.
  void prefetch() {
    Command cmd = command(folder_);
    cmd.arg("rev-parse");
    for (std::size_t i = 0; i < std::size(kRevParseQuestions); ++i) {
      if (i >= kFirstGitPath && i <= kLastGitPath) cmd.arg("--git-path");
      cmd.arg(std::string(kRevParseQuestions[i]));
    }
    auto ran = collect(cmd, process::Stdio::Null);
    // A Git stopped, timed out or refused said nothing of the questions: asking again would only
    // hide why it ended.
    const bool said_nothing = !ran && ran.error().stage != process::RunStage::Start;
    auto run = finished(cmd, std::move(ran), label_);
    if (!run) {
      if (said_nothing) failure_ = run.error();
      return;
    }
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < run->size();) {
      const std::size_t end = run->find('\n', at);
      if (end == std::string::npos) return;  // Git ends every answer with a line feed
      lines.push_back(trimmed(run->substr(at, end - at)));
      at = end + 1;
    }
    if (lines.size() == std::size(kRevParseQuestions)) answers_ = std::move(lines);
  }

  /// The trimmed answer to question `index`.
  Result<std::string> answer(std::size_t index) {
    if (failure_) return fail(*failure_);
    if (answers_) return (*answers_)[index];
    if (index >= kFirstGitPath && index <= kLastGitPath) {
      return trimmed(QB_TRY(output(folder_, {"rev-parse", "--git-path", kRevParseQuestions[index]}, label_)));
    }
    return trimmed(QB_TRY(output(folder_, {"rev-parse", kRevParseQuestions[index]}, label_)));
  }

 private:
  const fs::path& folder_;
  std::string_view label_;
  std::optional<std::vector<std::string>> answers_;
  std::optional<std::string> failure_;
};

Result<void> verify_worktree_root(const fs::path& folder, RevParseAnswers& answers) {
  std::string inside = QB_TRY(answers.answer(7));
  if (inside != "true") return fail("Git did not identify the selected folder as a worktree");
  auto project = resolve_canonical(folder);
  if (!project) return fail(fill("Could not resolve the selected project folder: {}", project.error()));
  std::string top = QB_TRY(answers.answer(8));
  auto resolved_top = resolve_canonical(top);
  if (!resolved_top) return fail(fill("Could not resolve the Git worktree root: {}", resolved_top.error()));
  if (*resolved_top != *project) return fail(fill("Git resolved a different worktree root: {}", resolved_top->string()));
  return {};
}

}  // namespace

Result<void> verify_worktree_root(const fs::path& folder, std::string_view label) {
  RevParseAnswers answers(folder, label);
  return verify_worktree_root(folder, answers);
}

Result<void> verify_publish_repository(const fs::path& folder, std::string_view label) {
  auto project = resolve_canonical(folder);
  if (!project) return fail(fill("Could not resolve the selected project folder: {}", project.error()));
  const fs::path metadata = *project / ".git";

  auto info = metadata_no_follow(metadata);
  if (!info) {
    return fail(fill("Publishing requires a standalone .git directory inside the selected project: {}",
                     system_text(info.error())));
  }
  if (!S_ISDIR(info->st_mode)) {
    return fail(
        "Publishing requires a standalone, non-symlinked .git directory inside the selected project; linked worktrees "
        "and redirected Git metadata are not supported");
  }
  auto resolved_metadata = resolve_canonical(metadata);
  if (!resolved_metadata) return fail(fill("Could not resolve the selected .git directory: {}", resolved_metadata.error()));
  if (*resolved_metadata != metadata) return fail("The selected .git directory resolves outside the project; Quillbox will not publish it");

  RevParseAnswers answers(folder, label);
  answers.prefetch();
  std::string git_dir = QB_TRY(answers.answer(0));
  auto active = resolve_canonical(git_dir);
  if (!active) return fail(fill("Could not resolve the active Git directory: {}", active.error()));
  if (*active != metadata) return fail(fill("Git resolved a different metadata directory: {}", active->string()));

  std::string common_dir = QB_TRY(answers.answer(1));
  auto common = resolve_canonical(resolve_reported_path(*project, common_dir));
  if (!common) return fail(fill("Could not resolve the Git common directory: {}", common.error()));
  if (*common != metadata) return fail(fill("Git resolved a different common metadata directory: {}", common->string()));

  static constexpr std::string_view kGitPathDescriptions[] = {
      "object directory", "reference directory", "HEAD file", "configuration file", "index file",
  };
  for (std::size_t i = kFirstGitPath; i <= kLastGitPath; ++i) {
    const std::string_view entry = kRevParseQuestions[i];
    const std::string_view description = kGitPathDescriptions[i - kFirstGitPath];
    std::string reported = QB_TRY(answers.answer(i));
    if (auto checked = verify_reported_metadata_path(*project, metadata, reported, entry, description); !checked) {
      return checked;
    }
  }

  for (const char* redirect : {"commondir", "objects/info/alternates", "objects/info/http-alternates"}) {
    const fs::path path = metadata / redirect;
    auto found = metadata_no_follow(path);
    if (found) return fail(fill("Git metadata redirects through {}; Quillbox will not publish this repository", path.string()));
    if (found.error() != ENOENT) {
      return fail(fill("Could not inspect Git metadata at {}: {}", path.string(), system_text(found.error())));
    }
  }

  static constexpr std::tuple<std::string_view, std::string_view, bool> kTrees[] = {
      {"objects", "Git object storage", false},
      {"refs", "Git reference storage", false},
      {"logs", "Git reflog storage", true},
      {"info", "Git information storage", false},
  };
  for (const auto& [directory, description, strict] : kTrees) {
    if (auto walked = verify_metadata_tree_has_no_redirects(metadata / directory, description, strict); !walked) {
      return walked;
    }
  }

  static constexpr std::pair<std::string_view, std::string_view> kOptional[] = {
      {"packed-refs", "packed references"}, {"config.worktree", "worktree configuration"}, {"shallow", "shallow boundary"},
  };
  for (const auto& [entry, description] : kOptional) {
    if (auto checked = verify_optional_metadata_entry_has_no_redirects(metadata / entry, description); !checked) {
      return checked;
    }
  }

  if (auto root = verify_worktree_root(folder, answers); !root) return root;

  std::string shallow = QB_TRY(answers.answer(9));
  if (shallow == "true") return fail("Shallow Git repositories cannot be published because their hidden history was not reviewed");
  if (shallow != "false") return fail(fill("Git returned an invalid shallow-repository state: {}", shallow));

  std::string object_format = QB_TRY(answers.answer(10));
  if (object_format != "sha1") {
    return fail(fill("Git object format {} is not supported for GitHub publishing; Quillbox currently requires SHA-1",
                     object_format));
  }

  std::string reference_format = QB_TRY(configured_reference_format(folder, label));
  if (reference_format != "files") {
    return fail(fill(
        "Git reference format {} is not supported for GitHub publishing; Quillbox currently requires file-based refs",
        reference_format));
  }
  return {};
}

}  // namespace quillbox::git
