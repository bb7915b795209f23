#include "project_git.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <initializer_list>
#include <limits>
#include <utility>

#include "paths.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "text.hpp"
#include "url.hpp"

namespace quillbox::scanner {
namespace {

// How long the remote's read may go without progress (the status's is `git::kStatusStallLimit`).
constexpr std::size_t kRemoteCap = 65'536;
constexpr std::chrono::seconds kRemoteStallLimit{3};
constexpr std::size_t kStatusCap = 2'097'152;

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

/// An unsigned 32-bit count of a `# branch.ab` token after its sign; malformed or too large gives 0.
std::uint32_t parse_count(std::string_view digits) {
  if (starts_with(digits, "+")) digits.remove_prefix(1);
  std::uint32_t value = 0;
  if (digits.empty()) return 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

/// The parts of an scp-like remote ("user@host:path"): the first ":" and the first "@" before it.
struct ScpLike {
  std::string_view user;
  std::string_view host;
  std::string_view path;
};

std::optional<ScpLike> split_scp_like(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::size_t at = text.substr(0, colon).find('@');
  if (at == std::string_view::npos) return std::nullopt;
  ScpLike parts{text.substr(0, at), text.substr(at + 1, colon - at - 1), text.substr(colon + 1)};
  if (parts.host.empty() || parts.path.empty()) return std::nullopt;
  return parts;
}

}  // namespace

std::optional<std::string> origin_remote_raw(const std::filesystem::path& folder, std::string_view git_program) {
  // Reads the configuration, and HEAD to know the current branch.
  auto command = git::command(folder, git::RefReach::Head, git_program);
  command.set_env("GIT_TERMINAL_PROMPT", "0");
  command.arg("remote").arg("get-url").arg("origin");
  auto output = git::checked_output_capped_internal(std::move(command), kRemoteCap, kRemoteStallLimit,
                                                    "Could not inspect the origin remote");
  if (!output) return std::nullopt;
  std::string remote = git::trimmed(std::move(*output));
  if (remote.empty()) return std::nullopt;
  return remote;
}

std::string clean_remote(std::string_view raw) {
  auto parsed = url::parse(raw);
  // "user:password@host:path" parses as a URL whose scheme is the user name and whose opaque path
  // holds the password; a URL without a host that carries an "@" is not shown in URL form.
  if (parsed && !parsed->host && raw.find('@') != std::string_view::npos) parsed.reset();
  if (parsed) {
    parsed->password.clear();
    parsed->username.clear();
    parsed->clear_query_and_fragment();
    return parsed->href();
  }
  if (auto scp = split_scp_like(raw)) {
    const bool git_user = text::equal_ignoring_ascii_case(scp->user, "git");
    std::string cleaned = git_user ? "git" : "[redacted]";
    cleaned.push_back('@');
    cleaned += scp->host;
    cleaned.push_back(':');
    cleaned += scp->path;
    return cleaned;
  }
  if (starts_with(raw, "/") || starts_with(raw, "./") || starts_with(raw, "../")) return "[local filesystem remote]";
  return "[unrecognized remote]";
}

std::optional<RepoCoordinate> coordinate_from_path(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view owner = path.substr(0, slash);
  std::string_view name = path.substr(slash + 1);
  if (owner.empty() || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  if (name.ends_with(".git")) {
    if (name == ".git") return std::nullopt;
    name.remove_suffix(4);
  }
  return RepoCoordinate{text::to_lower(owner), text::to_lower(name)};
}

std::optional<RepoCoordinate> github_origin(const std::filesystem::path& folder, std::string_view git_program) {
  struct stat info {};
  if (::stat((folder / ".git").c_str(), &info) != 0) return std::nullopt;
  const auto raw = origin_remote_raw(folder, git_program);
  if (!raw) return std::nullopt;
  if (const auto parsed = url::parse(*raw)) {
    if (!parsed->host || !text::equal_ignoring_ascii_case(*parsed->host, kGitHubHost)) return std::nullopt;
    return coordinate_from_path(parsed->path);
  }
  const auto scp = split_scp_like(*raw);
  if (!scp || scp->user.size() != 3 || !text::equal_ignoring_ascii_case(scp->user, "git") ||
      !text::equal_ignoring_ascii_case(scp->host, kGitHubHost)) {
    return std::nullopt;
  }
  return coordinate_from_path(scp->path);
}

models::GitHealth parse_porcelain_status(std::string_view output) {
  const std::string decoded = text::lossy_utf8(output);
  std::string_view rest = decoded;
  models::GitHealth health;
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    if (newline == std::string_view::npos) {
      rest = {};
    } else {
      rest.remove_prefix(newline + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    if (line.empty()) continue;
    if (starts_with(line, "# branch.oid ")) {
      health.unborn = line.substr(13) == "(initial)";
    } else if (starts_with(line, "# branch.head ")) {
      const std::string_view head = line.substr(14);
      if (head == "(detached)") {
        health.detached = true;
      } else {
        health.branch = std::string(head);
      }
    } else if (starts_with(line, "# branch.upstream ")) {
      health.upstream = std::string(line.substr(18));
    } else if (starts_with(line, "# branch.ab ")) {
      std::string_view tokens = line.substr(12);
      while (!tokens.empty()) {
        while (!tokens.empty() && is_ascii_space(tokens.front())) tokens.remove_prefix(1);
        std::size_t end = 0;
        while (end < tokens.size() && !is_ascii_space(tokens[end])) ++end;
        const std::string_view token = tokens.substr(0, end);
        tokens.remove_prefix(end);
        if (starts_with(token, "+")) health.ahead = parse_count(token.substr(1));
        if (starts_with(token, "-")) health.behind = parse_count(token.substr(1));
      }
    } else if (starts_with(line, "#")) {
      // Other headers, such as the stash count.
    } else {
      health.dirty = true;
    }
  }
  return health;
}

models::GitHealth read_git_health(const std::filesystem::path& folder, std::string_view git_program) {
  auto output = git::status(folder, git::StatusHeaders::Branch, kStatusCap, "Could not inspect local Git health",
                            git_program);
  if (!output) {
    models::GitHealth failed;
    failed.error = std::move(output).error();
    return failed;
  }
  return parse_porcelain_status(*output);
}

void inspect_git(const Candidate& candidate, const ScanOptions& options, models::ScanEntry& entry) {
  if (!candidate.is_git) return;
  if (auto raw = origin_remote_raw(candidate.path, options.git_program)) entry.remote = clean_remote(*raw);
  entry.gitHealth = read_git_health(candidate.path, options.git_program);
}

void inspect_folder(const Candidate& candidate, const ScanOptions& options, models::ScanEntry& entry) {
  LocalProjectFacts facts = inspect_local_project(candidate.path, options.walk);
  entry.rootId = candidate.root_id;
  entry.rootLabel = candidate.root_label;
  entry.folder = candidate.folder;
  entry.isGit = candidate.is_git;
  entry.hasReadme = facts.has_readme;
  entry.language = std::move(facts.language);
  entry.languageColor = std::move(facts.language_color);
  entry.sourceSizeBytes = facts.source_size_bytes;
  entry.sizeIncomplete = facts.size_incomplete;
  entry.resourceSuggestions = std::move(facts.resource_suggestions);
  entry.folderCreatedAt = candidate.folder_created_at;
  entry.folderIdentity = candidate.identity;
}

models::ScanEntry inspect_candidate(const Candidate& candidate, const ScanOptions& options) {
  models::ScanEntry entry;
  inspect_git(candidate, options, entry);
  inspect_folder(candidate, options, entry);
  return entry;
}

}  // namespace quillbox::scanner

namespace quillbox::project_git {
namespace {

namespace fs = std::filesystem;
namespace sys = platform::fs;

std::string system_reason(int code) { return platform::fs::Error{"", code}.reason(); }

// ---- a repository this program created ----
//
// A repository that Initialize Git or a publish created is removed after a failure only when it is
// provably what this call's `git init` wrote and nothing else: the .git met without following
// links is the directory it made (same device and inode, kept from reuse by the held descriptor),
// and a walk of it finds HEAD and config byte for byte as `git init` wrote them (as recorded right
// after it ran, and in the form `git init` gives them, so a write that came before the record is
// not taken for its own) and the empty folders it makes. A `git init` that failed is held to that
// form alone. A publish that got as far as writing objects (or a reflog, or a split index) keeps
// the repository, as a repository a publish made is kept once it holds its work. Anything else (a
// reference, a hook, a remote in the config, a pack, a link, a mount) is someone's work: the whole
// repository is preserved and the message names it. The walk stays on descriptors of the
// directories it checked, so a link swapped in meanwhile is never followed.

constexpr std::string_view kZeroOid = "0000000000000000000000000000000000000000";

std::string repository_replaced(const Operation& operation) {
  return "The new Git repository was replaced during " + std::string(operation.during) + "; Quillbox preserved it";
}

// A reflog that the publish wrote holds one or two lines.
constexpr std::size_t kOwnFileLimit = 1 << 16;

/// HEAD as `git init -b main` writes it.
constexpr std::string_view kInitialHead = "ref: refs/heads/main\n";

/// The lines of the config `git init` writes: its section, then each setting at most once (the
/// last three only where the file system asks for them).
constexpr std::string_view kInitialConfigSection = "[core]";
constexpr std::string_view kInitialConfigLines[] = {
    "\trepositoryformatversion = 0", "\tfilemode = true",  "\tfilemode = false",       "\tbare = false",
    "\tlogallrefupdates = true",     "\tsymlinks = false", "\tignorecase = true", "\tprecomposeunicode = true",
};

/// Whether `text` is a config `git init` writes (`partial`: the start of one, as a stopped `git
/// init` leaves in its lock file).
bool initial_config(std::string_view text, bool partial) {
  bool first = true;
  std::vector<std::string_view> seen;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const bool complete = end != std::string_view::npos;
    const std::string_view line = text.substr(0, complete ? end : text.size());
    text.remove_prefix(complete ? end + 1 : text.size());
    if (!complete && !partial) return false;
    bool matched = false;
    auto try_line = [&](std::string_view candidate) {
      if (matched || std::find(seen.begin(), seen.end(), candidate) != seen.end()) return;
      if (complete ? line == candidate : candidate.starts_with(line)) {
        matched = true;
        seen.push_back(candidate);
      }
    };
    if (first) {
      try_line(kInitialConfigSection);
    } else {
      for (const std::string_view candidate : kInitialConfigLines) {
        // filemode is written once, true or false.
        if (candidate.starts_with("\tfilemode") &&
            std::any_of(seen.begin(), seen.end(), [](std::string_view s) { return s.starts_with("\tfilemode"); })) {
          continue;
        }
        try_line(candidate);
      }
    }
    if (!matched) return false;
    first = false;
  }
  return partial || !first;
}

/// Where an entry of the created repository sits, which decides what is written there.
enum class Area { Top, Objects, Fanout, Packs, EmptyDirectory, ReferenceDirectories, Logs };

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_hex(std::string_view text, std::size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), is_lower_hex);
}

bool ends_with_any(std::string_view name, std::initializer_list<std::string_view> suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view suffix) { return name.ends_with(suffix); });
}

/// The area of the directory `name` inside `area`, when `git init` or a publish makes such a
/// directory there.
std::optional<Area> own_directory(Area area, std::string_view name) {
  switch (area) {
    case Area::Top:
      if (name == "objects") return Area::Objects;
      if (name == "refs") return Area::ReferenceDirectories;
      if (name == "logs") return Area::Logs;
      return std::nullopt;
    case Area::Objects:
      if (name == "pack") return Area::Packs;
      if (name == "info") return Area::EmptyDirectory;
      if (is_hex(name, 2)) return Area::Fanout;
      return std::nullopt;
    case Area::ReferenceDirectories: return Area::ReferenceDirectories;
    case Area::Logs:
      if (name == "refs") return Area::ReferenceDirectories;
      return std::nullopt;
    default: return std::nullopt;
  }
}

/// Whether `git init` or a publish writes a regular file `name` inside `area` (its contents judged
/// apart). Temporary object and pack files are what a Git run of a publish that was stopped leaves.
bool own_file(Area area, std::string_view name) {
  switch (area) {
    case Area::Top:
      return name == "HEAD" || name == "config" ||
             (name.starts_with("sharedindex.") && is_hex(name.substr(12), 40));
    case Area::Fanout: return is_hex(name, 38) || name.starts_with("tmp_obj_");
    case Area::Packs:
      return name.starts_with("tmp_") ||
             (name.starts_with("pack-") && ends_with_any(name, {".pack", ".idx", ".rev"}));
    case Area::Logs: return name == "HEAD";
    default: return false;
  }
}

std::string foreign_entry(const std::string& path, const Operation& operation) {
  return "The new Git repository holds " + path + ", which this " + std::string(operation.name) +
         " did not write; Quillbox preserved the repository";
}

std::string removal_failure(const std::string& path, const sys::Error& error, const Operation& operation) {
  return "Could not remove the new Git repository after the failed " + std::string(operation.name) + ": " + path + ": " +
         error.reason();
}

/// True when every line of a reflog names only `commit` or no commit (40 zeros) as old and new value.
bool reflog_names_only(std::string_view log, std::string_view commit) {
  for (std::size_t at = 0; at < log.size();) {
    const std::size_t end = std::min(log.find('\n', at), log.size());
    const std::string_view line = log.substr(at, end - at);
    at = end + 1;
    if (line.size() < 82 || line[40] != ' ' || line[81] != ' ') return false;
    for (const std::string_view id : {line.substr(0, 40), line.substr(41, 40)}) {
      if (id != kZeroOid && (commit.empty() || id != commit)) return false;
    }
  }
  return true;
}

struct OwnWalk {
  const CreatedRepository& created;
  std::string_view commit;
  dev_t device;
  bool remove;
  const Operation& operation;
  /// Set when the walk met what the operation writes beyond `git init` (objects, a reflog).
  bool* beyond_init;

  [[nodiscard]] std::string foreign(const std::string& path) const { return foreign_entry(path, operation); }
  [[nodiscard]] std::string failure(const std::string& path, const sys::Error& error) const {
    return removal_failure(path, error, operation);
  }
};

/// The folders `git init --template=` makes, by their path from the repository's top.
bool initial_directory(std::string_view path) {
  for (const std::string_view made :
       {".git/objects", ".git/objects/info", ".git/objects/pack", ".git/refs", ".git/refs/heads", ".git/refs/tags"}) {
    if (path == made) return true;
  }
  return false;
}

/// Whether the regular file at `path` is one `git init` writes: HEAD and config, and the locks on
/// them a `git init` stopped half-way leaves.
bool initial_file(std::string_view path, const OwnWalk& walk) {
  if (path == ".git/HEAD" || path == ".git/config") return true;
  return !walk.created.initialized && (path == ".git/HEAD.lock" || path == ".git/config.lock");
}

/// Reads the regular file `name` of `dir` whole (up to the limit); none when it cannot be.
std::optional<std::string> read_own_file(int dir, const std::string& name) {
  auto file = sys::open_at(dir, name, O_RDONLY | O_NONBLOCK);
  if (!file) return std::nullopt;
  auto info = sys::stat_fd(file->get());
  if (!info || !info->is_regular()) return std::nullopt;
  auto bytes = sys::read_up_to(file->get(), kOwnFileLimit);
  if (!bytes || bytes->size() > kOwnFileLimit) return std::nullopt;
  return std::move(*bytes);
}

/// A file `git init` writes must hold what it wrote: after a `git init` that finished, the bytes
/// recorded then, in the form `git init` gives them; after one that failed, that form alone (a
/// lock its start).
Result<void> check_initial_contents(int dir, const std::string& name, const std::string& path, const OwnWalk& walk) {
  const auto bytes = read_own_file(dir, name);
  if (!bytes) return fail(walk.foreign(path));
  bool own = false;
  if (name == "HEAD") {
    own = *bytes == kInitialHead && (!walk.created.initialized || *bytes == walk.created.head);
  } else if (name == "config") {
    own = initial_config(*bytes, false) && (!walk.created.initialized || *bytes == walk.created.config);
  } else if (name == "HEAD.lock") {
    own = kInitialHead.starts_with(*bytes);
  } else if (name == "config.lock") {
    own = initial_config(*bytes, true);
  }
  if (!own) return fail(walk.foreign(path));
  return {};
}

/// A reflog the publish wrote must name no commit but its own.
Result<void> check_reflog(int dir, const std::string& name, const std::string& path, const OwnWalk& walk) {
  const auto bytes = read_own_file(dir, name);
  if (!bytes || !reflog_names_only(*bytes, walk.commit)) return fail(walk.foreign(path));
  return {};
}

/// Checks (and with `walk.remove`, removes) every entry of the directory `dir` of the created
/// repository; the first entry that was not written so ends it with its name.
Result<void> walk_own_directory(int dir, Area area, const std::string& relative, const OwnWalk& walk) {
  auto names = sys::list_at(dir);
  if (!names) return fail(walk.failure(relative, names.error()));
  for (const std::string& name : *names) {
    const std::string path = relative + "/" + name;
    auto info = sys::stat_at(dir, name);
    if (!info) {
      if (info.error().not_found()) continue;
      return fail(walk.failure(path, info.error()));
    }
    if (info->is_directory()) {
      const std::optional<Area> inner = own_directory(area, name);
      const bool initial = initial_directory(path);
      if (!initial && (!walk.operation.writes_objects || !inner)) return fail(walk.foreign(path));
      if (!inner || info->device != walk.device) return fail(walk.foreign(path));
      if (!initial) *walk.beyond_init = true;
      auto opened = sys::open_at(dir, name, O_RDONLY | O_DIRECTORY);
      if (!opened) return fail(walk.foreign(path));
      auto same = sys::stat_fd(opened->get());
      if (!same || same->inode != info->inode || same->device != info->device) return fail(walk.foreign(path));
      QB_TRY(walk_own_directory(opened->get(), *inner, path, walk));
      if (walk.remove) {
        if (auto removed = sys::remove_at(dir, name, true); !removed) return fail(walk.failure(path, removed.error()));
      }
      continue;
    }
    if (!info->is_regular()) return fail(walk.foreign(path));
    if (initial_file(path, walk)) {
      QB_TRY(check_initial_contents(dir, name, path, walk));
    } else if (walk.operation.writes_objects && own_file(area, name)) {
      if (area == Area::Logs) QB_TRY(check_reflog(dir, name, path, walk));
      *walk.beyond_init = true;
    } else {
      return fail(walk.foreign(path));
    }
    if (walk.remove) {
      if (auto removed = sys::remove_at(dir, name, false); !removed && !removed.error().not_found()) {
        return fail(walk.failure(path, removed.error()));
      }
    }
  }
  return {};
}

/// The folder and its .git (opened without following a link) while .git is still the directory
/// that was made; none when .git is gone.
struct OpenedRepository {
  sys::Fd folder;
  sys::Fd metadata;
};

Result<std::optional<OpenedRepository>> open_created_repository(const fs::path& folder, const CreatedRepository& created,
                                                                const Operation& operation) {
  auto opened_folder = sys::open_directory(folder.string());
  if (!opened_folder) return fail(removal_failure(folder.string(), opened_folder.error(), operation));
  auto metadata = sys::open_at(opened_folder->get(), ".git", O_RDONLY | O_DIRECTORY);
  if (!metadata) {
    if (metadata.error().not_found()) return std::optional<OpenedRepository>();
    if (metadata.error().code == ELOOP || metadata.error().code == ENOTDIR) return fail(repository_replaced(operation));
    return fail(removal_failure(".git", metadata.error(), operation));
  }
  auto identity = FileIdentity::from_file(metadata->get());
  if (!identity) return fail("Could not identify the new Git repository: " + identity.error());
  if (!identity->same_file(created.directory)) return fail(repository_replaced(operation));
  return std::optional<OpenedRepository>(OpenedRepository{std::move(*opened_folder), std::move(*metadata)});
}

}  // namespace

Result<FileIdentity> FileIdentity::from_file(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return fail(platform::process::error_text(errno));
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return fail(platform::process::error_text(errno));
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(info.st_dev);
  identity.inode = static_cast<std::uint64_t>(info.st_ino);
  identity.descriptor = std::make_shared<sys::Fd>(copy);
  return identity;
}

Result<bool> created_repository_present(const fs::path& folder, const CreatedRepository& created,
                                        const Operation& operation) {
  return QB_TRY(open_created_repository(folder, created, operation)).has_value();
}

Result<void> remove_created_repository(const fs::path& folder, const CreatedRepository& created,
                                       std::string_view commit, const Operation& operation) {
  auto opened = QB_TRY(open_created_repository(folder, created, operation));
  if (!opened) return {};
  const int metadata = opened->metadata.get();
  bool beyond_init = false;
  OwnWalk walk{created, commit, static_cast<dev_t>(created.directory.device), false, operation, &beyond_init};
  // Everything is checked before anything is removed, so a foreign entry preserves it all.
  QB_TRY(walk_own_directory(metadata, Area::Top, ".git", walk));
  // What the operation wrote into it beyond `git init` is its work: the repository stays.
  if (beyond_init) return {};
  walk.remove = true;
  QB_TRY(walk_own_directory(metadata, Area::Top, ".git", walk));
  // rmdir takes only an empty directory, so the name cannot take anything else with it.
  auto current = sys::stat_at(opened->folder.get(), ".git");
  if (!current || current->inode != created.directory.inode || current->device != created.directory.device) {
    return fail(repository_replaced(operation));
  }
  if (auto removed = sys::remove_at(opened->folder.get(), ".git", true); !removed) {
    return fail(removal_failure(".git", removed.error(), operation));
  }
  return {};
}

Result<CreatedRepository> create_git_directory(const fs::path& folder) {
  const std::string path = (folder / ".git").string();
  auto made = sys::create_directory(path);
  if (!made) return fail("Could not initialize the local Git repository: " + made.error().reason());
  auto opened = sys::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  Result<FileIdentity> identity = fail(opened ? std::string() : opened.error().reason());
  if (opened) identity = FileIdentity::from_file(opened->get());
  if (!identity) {
    // Still empty: nothing ran in it yet.
    (void)::rmdir(path.c_str());
    return fail("Could not initialize the local Git repository: " + identity.error());
  }
  return CreatedRepository{std::move(*identity), false, {}, {}};
}

Result<void> record_initialized_files(CreatedRepository& created) {
  const int dir = created.directory.descriptor->get();
  auto read = [&](const char* name) -> Result<std::string> {
    auto file = sys::open_at(dir, name, O_RDONLY | O_NONBLOCK);
    if (!file) return fail("Could not read the new Git repository: " + file.error().message());
    auto bytes = sys::read_up_to(file->get(), kOwnFileLimit);
    if (!bytes) return fail("Could not read the new Git repository: " + bytes.error().message());
    return std::move(*bytes);
  };
  created.head = QB_TRY(read("HEAD"));
  created.config = QB_TRY(read("config"));
  created.initialized = true;
  return {};
}

Result<void> verify_worktree(const std::filesystem::path& folder, std::optional<std::string_view> expected_branch) {
  if (auto root = git::verify_worktree_root(folder, "Could not verify the initialized Git worktree"); !root) {
    return fail(root.error());
  }
  git::Command git_dir = git::command(folder);
  git_dir.arg("rev-parse").arg("--git-dir");
  const std::string reported =
      git::reported_path(QB_TRY(git::checked_output(std::move(git_dir), "Could not resolve the initialized Git directory")));
  std::error_code ec;
  const auto resolved = std::filesystem::canonical(git::resolve_reported_path(folder, reported), ec);
  if (ec) return fail("Could not resolve the initialized Git directory: " + ec.message());
  const auto selected = std::filesystem::canonical(folder / ".git", ec);
  if (ec) return fail("Could not resolve the selected .git directory: " + ec.message());
  if (!paths::equal(resolved.string(), selected.string())) {
    return fail("Git resolved a different metadata directory: " + resolved.string());
  }
  if (expected_branch) {
    // The full name: `--short` answers "heads/main" when a tag "main" exists too.
    std::string branch = git::trimmed(
        QB_TRY(git::output(folder, {"symbolic-ref", "--quiet", "HEAD"}, "Could not verify the initialized Git branch")));
    if (branch.starts_with("refs/heads/")) branch.erase(0, 11);
    if (branch != *expected_branch) {
      return fail("Git initialized branch " + branch + ", expected " + std::string(*expected_branch));
    }
  }
  return {};
}

Result<bool> initialize(const std::filesystem::path& folder, const Failpoint& failpoint) {
  auto at = [&](std::string_view point) -> Result<void> { return failpoint ? failpoint(point) : Result<void>{}; };
  struct stat info {};
  if (::lstat((folder / ".git").c_str(), &info) != 0) {
    if (errno != ENOENT) return fail("Could not inspect the local .git path: " + system_reason(errno));
    // Git initializes a .git made here, so that a failure takes away exactly what this call made
    // and the next attempt finds the folder as it was.
    CreatedRepository created = QB_TRY(create_git_directory(folder));
    Result<void> made = at("created");
    if (made) made = git::initialize_main_branch(folder, "Could not initialize the local Git repository");
    if (made) made = at("initialized");
    if (made) made = record_initialized_files(created);
    if (made) made = at("recorded");
    if (made) made = verify_worktree(folder, "main");
    if (!made) {
      auto removed = remove_created_repository(folder, created, {}, kInitialization);
      return fail(removed ? made.error() : made.error() + ". Cleanup also failed: " + removed.error());
    }
    return true;
  }
  if (!S_ISDIR(info.st_mode)) {
    return fail("The folder already contains non-directory .git metadata; refresh the project before initializing");
  }
  if (auto verified = verify_worktree(folder, std::nullopt); !verified) {
    return fail("The folder already contains .git metadata but is not a valid Git worktree: " + verified.error());
  }
  return false;
}

}  // namespace quillbox::project_git
