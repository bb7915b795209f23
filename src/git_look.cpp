#include "git_internal.hpp"

#include "platform/fs.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace quillbox::git {
namespace fs = std::filesystem;
using namespace detail;

// ---- the look before Git ----
//
// What the program looks at in a folder before any Git starts there, without running Git: whether
// its configuration files need Git's own listing (`look_at_configuration`), and whether Git would
// read a pipe, a socket or a device anywhere in its metadata.

namespace {

// Sections whose keys are handled per folder (see git_command.cpp); `include`/`includeIf` can
// bring any.
constexpr std::string_view kFolderSections[] = {"filter", "diff", "merge", "gpg", "include", "includeif"};

constexpr std::size_t kConfigFileLimit = 1 << 20;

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

// The path a small regular file names, read as Git reads it: the whole text less the line ends at
// its end (a name's own spaces and inner line breaks stay), up to a NUL; none for anything else.
std::optional<std::string> pointer_file(const fs::path& path) {
  auto text = platform::fs::read_bounded(path.string(), kPointerFileLimit);
  if (!text) return std::nullopt;
  std::string named = std::move(*text);
  while (!named.empty() && (named.back() == '\n' || named.back() == '\r')) named.pop_back();
  return named.substr(0, named.find('\0'));
}

std::string special_message(const fs::path& path) {
  return fill("{} is a pipe, a socket or a device, not Git metadata", path.string());
}

// ---- the files a configuration includes ----
//
// `include.path` and `includeIf.<condition>.path` have Git read another file, which may name
// further ones: a pipe, a socket or a device among them holds every Git run in the folder (the
// listing that settles the folder's keys first). The look follows them as Git resolves them (a
// leading "~/" from HOME, a relative path from the including file's folder), each condition taken
// as met (a pipe the condition would pass over is refused all the same), to Git's own depth,
// reading each file up to the same size as the folder's config.

// Git's deepest chain of includes.
constexpr int kIncludeDepthLimit = 10;

// The values of `path` in the sections `include` and `includeIf "..."` of a configuration text,
// read as Git reads values (quotes, escapes, comments, continued lines). Section and key names
// are case-insensitive; a subsection's own case does not matter here.
std::vector<std::string> include_paths(std::string_view text) {
  std::vector<std::string> paths;
  bool in_include = false;
  std::size_t i = 0;
  auto at_end = [&] { return i >= text.size(); };
  auto skip_blanks = [&] {
    while (!at_end() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
  };
  auto skip_line = [&] {
    while (!at_end() && text[i] != '\n') ++i;
  };
  while (!at_end()) {
    skip_blanks();
    if (at_end()) break;
    const char c = text[i];
    if (c == '\n') {
      ++i;
      continue;
    }
    if (c == '#' || c == ';') {
      skip_line();
      continue;
    }
    if (c == '[') {
      ++i;
      std::string name;
      while (!at_end() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '-' || text[i] == '.')) {
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        ++i;
      }
      // "[includeIf "cond"]": a subsection in quotes, escapes kept out of the way.
      skip_blanks();
      if (!at_end() && text[i] == '"') {
        ++i;
        while (!at_end() && text[i] != '"' && text[i] != '\n') i += text[i] == '\\' ? 2 : 1;
        if (!at_end() && text[i] == '"') ++i;
      }
      if (at_end() || text[i] != ']') {
        skip_line();
        in_include = false;
        continue;
      }
      ++i;
      // The old form "[section.subsection]" counts by its section.
      const std::string section = name.substr(0, name.find('.'));
      in_include = section == "include" || section == "includeif";
      continue;  // a key may follow on the same line
    }
    if (!std::isalpha(static_cast<unsigned char>(c))) {
      skip_line();
      continue;
    }
    std::string key;
    while (!at_end() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '-')) {
      key += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
      ++i;
    }
    skip_blanks();
    if (at_end() || text[i] != '=') {
      skip_line();
      continue;
    }
    ++i;
    skip_blanks();
    // The value, as Git unquotes it.
    std::string value;
    std::size_t kept = 0;  // its length without white space trailing outside quotes
    bool quoted = false;
    while (!at_end()) {
      const char v = text[i];
      // An open quote at the line's end is Git's error; nothing to follow there.
      if (v == '\n') break;
      if (!quoted && (v == '#' || v == ';')) {
        skip_line();
        break;
      }
      ++i;
      if (v == '"') {
        quoted = !quoted;
        kept = value.size();
        continue;
      }
      if (v == '\\' && !at_end()) {
        const char e = text[i++];
        if (e == '\n') continue;  // continued on the next line
        if (e == '\r' && !at_end() && text[i] == '\n') {
          ++i;
          continue;
        }
        value += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'b' ? '\b' : e;
        kept = value.size();
        continue;
      }
      value += v;
      if (quoted || (v != ' ' && v != '\t' && v != '\r')) kept = value.size();
    }
    value.resize(kept);
    if (in_include && key == "path" && !value.empty()) paths.push_back(std::move(value));
  }
  return paths;
}

// The first pipe, socket or device among the files the configuration `text` of the folder `base`
// includes, `depth` includes deep. What the look cannot follow (another user's home, Git's own
// prefix, a file too large) is left to Git's listing.
std::optional<std::string> special_in_includes(std::string_view text, const fs::path& base, int depth) {
  namespace sys = platform::fs;
  for (const std::string& named : include_paths(text)) {
    fs::path path;
    if (named.starts_with("~/")) {
      const char* home = std::getenv("HOME");
      if (home == nullptr || *home == '\0') continue;
      path = fs::path(home) / named.substr(2);
    } else if (named.starts_with("~") || named.starts_with("%(prefix)/")) {
      continue;
    } else {
      path = fs::path(named);
      if (path.is_relative()) path = base / path;
    }
    if (special_at(path)) return special_message(path);
    if (depth + 1 >= kIncludeDepthLimit) continue;
    auto entry = sys::stat_if_exists(path.string(), sys::Follow::Yes);
    // Git passes over a missing file.
    if (!entry || !*entry || !(*entry)->is_regular()) continue;
    auto included = sys::read_file_if_exists(path.string(), kConfigFileLimit);
    if (!included || !*included || (*included)->size() > kConfigFileLimit) continue;
    if (auto found = special_in_includes(**included, path.parent_path(), depth + 1)) return found;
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

// ---- the upstream the configuration names ----
//
// A status with the branch headers reads the branch's upstream, which only the configuration
// names: `branch.<name>.remote` and `branch.<name>.merge`, mapped through the remote's
// `remote.<name>.fetch` to a remote-tracking ref, or taken as a local ref (by Git's rules for a
// short name) when the remote is "." (the repository itself). Only a folder whose refs are too many
// to walk gets here, so Git's own listing of the configuration is worth its run: it reads the
// files as Git will (includes and conditions too) and reads no ref. Every ref the settings can name
// is followed, whichever value Git would take in the end. A configuration Git cannot list, or
// legacy remotes files, leave the look unsure, and the refs are listed whole after all.

// Where `refspec` (one `remote.<name>.fetch` value) maps `ref`, if it does.
std::optional<std::string> mapped_by(std::string_view refspec, std::string_view ref) {
  if (refspec.starts_with('+')) refspec.remove_prefix(1);
  if (refspec.starts_with('^')) return std::nullopt;  // a negative refspec maps nothing
  const std::size_t colon = refspec.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view source = refspec.substr(0, colon);
  const std::string_view destination = refspec.substr(colon + 1);
  if (source.empty()) source = "HEAD";
  const std::size_t star = source.find('*');
  if (star == std::string_view::npos) {
    if (source != ref) return std::nullopt;
    return std::string(destination);
  }
  const std::string_view prefix = source.substr(0, star);
  const std::string_view suffix = source.substr(star + 1);
  if (ref.size() < prefix.size() + suffix.size() || !ref.starts_with(prefix) || !ref.ends_with(suffix)) {
    return std::nullopt;
  }
  const std::string_view middle = ref.substr(prefix.size(), ref.size() - prefix.size() - suffix.size());
  const std::size_t to = destination.find('*');
  if (to == std::string_view::npos) return std::string(destination);
  return std::string(destination.substr(0, to)).append(middle).append(destination.substr(to + 1));
}

// The refs a status on `branch` may read as its upstream, or none when the look cannot tell.
std::optional<std::vector<std::string>> configured_upstreams(const fs::path& folder, const fs::path& common,
                                                             std::string_view branch) {
  auto listing = list_configuration(folder);
  if (!listing) return std::nullopt;
  const std::vector<ConfigEntry> settings = parse_listing(*listing);
  auto values = [&](const std::string& key) {
    std::vector<std::string_view> found;
    for (const ConfigEntry& setting : settings) {
      if (setting.key == key) found.push_back(setting.value);
    }
    return found;
  };
  const std::string prefix = "branch." + std::string(branch);
  const auto merges = values(prefix + ".merge");
  std::vector<std::string> upstreams;
  if (merges.empty()) return upstreams;
  for (std::string_view remote : values(prefix + ".remote")) {
    if (remote == ".") upstreams.insert(upstreams.end(), merges.begin(), merges.end());
    // Git reads a remote's fetch mapping from these files when the configuration gives it no URL.
    if (remote != "." && remote.find('/') == std::string_view::npos && remote != "..") {
      for (const char* legacy : {"remotes", "branches"}) {
        auto entry = platform::fs::stat_if_exists((common / legacy / remote).string(), platform::fs::Follow::No);
        if (!entry || *entry) return std::nullopt;
      }
    }
    for (std::string_view refspec : values("remote." + std::string(remote) + ".fetch")) {
      for (std::string_view merge : merges) {
        if (auto mapped = mapped_by(refspec, merge)) upstreams.push_back(std::move(*mapped));
      }
    }
  }
  return upstreams;
}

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
  if (reach == RefReach::Upstream && head.starts_with("refs/heads/")) {
    named.follow_with_short_forms(head);
    // The upstream, by its full name and each name Git tries for it (to shorten it, or as the
    // short name a local upstream may be given by).
    if (auto upstreams = configured_upstreams(folder, common, std::string_view(head).substr(11))) {
      for (const std::string& upstream : *upstreams) named.follow_with_short_forms(upstream);
    } else {
      named.sure = false;
    }
  }
  if (named.special) return named.special;
  // A status on a detached HEAD says where it was detached from: a name the HEAD reflog gives,
  // any name at all.
  if (!named.sure || head == "HEAD") return special_in_refs(own, common);
  return std::nullopt;
}

}  // namespace

namespace detail {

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
    if (mentions_folder_sections(**text)) {
      // Git would wait on a pipe an include names before it ran anything: so does every command.
      if (auto special = special_in_includes(**text, metadata, 0)) {
        return {FolderConfiguration::Unreadable, std::move(*special)};
      }
      return {FolderConfiguration::NeedsGit, {}};
    }
  }
  // Git opens .git only when it holds these; otherwise it refuses the folder (see discovery in
  // git_command.cpp).
  for (const char* name : {"HEAD", "objects", "refs"}) {
    auto entry = sys::stat_if_exists((metadata / name).string(), sys::Follow::No);
    if (!entry || !*entry) return {FolderConfiguration::NeedsGit, {}};
  }
  return {FolderConfiguration::Harmless, {}};
}

}  // namespace detail

}  // namespace quillbox::git
