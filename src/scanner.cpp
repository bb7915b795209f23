/*
 * Finds the project folders directly below each workspace root and gathers what the workspace page
 * shows about them, either for all roots at once or for a list of changed folders. Both paths
 * first resolve the root, turn each accepted directory into a `Candidate` and have it inspected;
 * the full scan spreads that over worker threads, the delta scan does it in turn on the calling
 * thread. Both end by computing the revision, a hash over a fresh top-level listing, which can
 * also be asked for alone. The walk of one project is bounded in entries and time, and reports a
 * partial result instead of failing. Both scans give up with an error once the stop of the calling
 * thread's bounds is raised.
 */
#include "scanner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "digest.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "project_git.hpp"
#include "text.hpp"
#include "url.hpp"

namespace quillbox::scanner {
namespace {

namespace fs = std::filesystem;

std::string os_error(int code) { return std::generic_category().message(code); }

// ---- small file-system helpers -----------------------------------------------------------------

/// A directory stream that closes itself.
class DirStream {
 public:
  // Takes ownership of `dir`; the caller must not close it afterwards.
  explicit DirStream(DIR* dir) : dir_(dir) {}
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  ~DirStream() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  [[nodiscard]] DIR* get() const { return dir_; }
  // The descriptor belongs to the stream and must not be closed separately. Calls such as
  // `fstatat` take it so that an entry is looked up in the directory that was opened, even if its
  // path has been renamed since.
  [[nodiscard]] int fd() const { return ::dirfd(dir_); }

  /// Opens `path` as a directory without following a final symbolic link; errno on failure.
  static std::optional<DirStream> open(const char* path, int& error, int at = AT_FDCWD) {
    // Refusing a final link keeps a walk inside the tree it started in, since a directory swapped
    // for a link between listing and opening fails here instead of being entered.
    const int fd = ::openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      error = errno;
      return std::nullopt;
    }
    // On success the stream owns `fd` and `closedir` closes it. On failure it is still ours, and
    // `errno` has to be saved before `close`, which may overwrite it.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      error = errno;
      ::close(fd);
      return std::nullopt;
    }
    return std::optional<DirStream>(std::in_place, dir);
  }

  // The source is left with a null pointer, so its destructor does nothing and the stream is
  // closed once.
  DirStream(DirStream&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}

 private:
  DIR* dir_;
};

/// One entry of a listing, or the errno of a failed read; none at the end of the listing.
struct ListedEntry {
  // Points into the stream's own storage, so it is valid only until the next read from that stream
  // or until the stream closes. Copy the name before keeping it.
  const dirent* entry = nullptr;
  int error = 0;
};

ListedEntry next_entry(DIR* dir) {
  while (true) {
    // `readdir` returns null both at the end and on an error, and leaves `errno` alone at the end.
    // Without this reset an old error code would make a finished listing look like a failed one.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) return {nullptr, errno};
    const char* name = entry->d_name;
    // Passes over exactly "." and "..". Names that merely begin that way, such as ".git" or "..a",
    // are returned to the caller.
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    return {entry, 0};
  }
}

/// The entry's type as the listing reports it, not following a symbolic link (lstat where the
/// file system leaves the type unknown); errno on failure.
std::optional<unsigned char> entry_type(int dir_fd, const dirent* entry, int& error) {
  // The common case costs no system call. The fallback asks relative to `dir_fd` and converts the
  // mode to the same `DT_` constants, so callers compare against one set of values.
  if (entry->d_type != DT_UNKNOWN) return entry->d_type;
  struct stat info {};
  if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    error = errno;
    return std::nullopt;
  }
  return static_cast<unsigned char>(IFTODT(info.st_mode));
}

/// `.git` inside `dir` exists, read following symbolic links (a directory, a file, or a link to either).
bool has_git(const fs::path& dir) {
  // Every failure counts as "no", a dangling link and a folder that may not be searched included.
  struct stat info {};
  return ::stat((dir / ".git").c_str(), &info) == 0;
}

/// The birth time of `path` (not following a final link) in whole milliseconds since the epoch.
std::optional<std::uint64_t> birth_time_ms(const struct statx& info) {
  // `statx` can succeed on a file system that keeps no birth time, so the returned mask has to be
  // checked, not just the call's result. Times before 1970 are treated as unknown because the
  // result is unsigned.
  if ((info.stx_mask & STATX_BTIME) == 0 || info.stx_btime.tv_sec < 0) return std::nullopt;
  const auto seconds = static_cast<unsigned __int128>(info.stx_btime.tv_sec);
  // Worked out in 128 bits so the multiplication cannot wrap before the range check below. For
  // example 1 s and 500,000,000 ns give 1000 + 500 = 1500.
  const unsigned __int128 ms = seconds * 1000 + info.stx_btime.tv_nsec / 1'000'000;
  if (ms > std::numeric_limits<std::uint64_t>::max()) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

std::optional<std::uint64_t> folder_created_at(const fs::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) != 0) return std::nullopt;
  return birth_time_ms(info);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares with the maximum minus `b`, because testing `a + b` itself would already have
  // wrapped. A sum that does not fit stays at the maximum.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

/// A small regular file (not through a final symbolic link) of at most `limit` bytes; none on any
/// failure or when it is larger.
std::optional<std::string> read_small_file(const fs::path& path, std::size_t limit) {
  auto content = platform::fs::read_bounded(path.string(), limit, platform::fs::Follow::No);
  if (!content) return std::nullopt;
  return std::move(*content);
}

bool is_regular_no_follow(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// ---- path equality of the root check -----------------------------------------------------------

/// Components as path equality sees them: runs of separators, a trailing separator and "."
/// anywhere but at the start do not count.
std::vector<std::string_view> path_components(std::string_view path) {
  // The views point into `path`, which must outlive the result. "/a//b/./" gives "/", "a", "b",
  // while "./a" gives ".", "a". The leading "/" is a part of its own so that "/a" and "a" differ.
  std::vector<std::string_view> parts;
  if (!path.empty() && path.front() == '/') parts.emplace_back("/");
  std::size_t i = 0;
  bool first = true;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    if (start == i) break;
    const std::string_view part = path.substr(start, i - start);
    // Only a "." that opens a relative path is kept. In "/./a" the "/" is already in `parts`, so
    // the "." is dropped.
    const bool leading = first && parts.empty();
    first = false;
    if (part == "." && !leading) continue;
    parts.push_back(part);
  }
  return parts;
}

// ---- the revision byte stream ------------------------------------------------------------------

struct TopLevelDirectory {
  std::string name;
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  bool has_git = false;
};

/// The top-level directories of one root, or none when the root counts as "unavailable".
std::optional<std::vector<TopLevelDirectory>> list_top_level(const models::WorkspaceRoot& root) {
  // A failure at any point below discards the whole list, so a half-read root is hashed as
  // unavailable and not as one with fewer folders. Unlike `list_root`, this keeps hidden
  // directories that have no `.git`.
  auto canonical = resolve_workspace_root(root);
  if (!canonical) return std::nullopt;
  int error = 0;
  auto dir = DirStream::open(canonical->c_str(), error);
  if (!dir) return std::nullopt;
  std::vector<TopLevelDirectory> records;
  while (true) {
    const ListedEntry listed = next_entry(dir->get());
    if (listed.error != 0) return std::nullopt;
    if (listed.entry == nullptr) break;
    const auto type = entry_type(dir->fd(), listed.entry, error);
    if (!type) return std::nullopt;
    if (*type != DT_DIR) continue;
    struct stat info {};
    if (::fstatat(dir->fd(), listed.entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    TopLevelDirectory record;
    // A modification time before 1970 leaves both fields at zero, since they are unsigned.
    if (info.st_mtim.tv_sec >= 0) {
      record.seconds = static_cast<std::uint64_t>(info.st_mtim.tv_sec);
      record.nanoseconds = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
    }
    // The stored name may have had invalid bytes replaced, so the path on the next line is built
    // from the raw entry name; the converted one might not exist on disk.
    record.name = text::lossy_utf8(listed.entry->d_name);
    record.has_git = has_git(*canonical / listed.entry->d_name);
    records.push_back(std::move(record));
  }
  return records;
}

// ---- listing a root for the full scan ----------------------------------------------------------

/// Candidates of one root, or the WorkspaceRootError message.
Result<std::vector<Candidate>> list_root(const models::WorkspaceRoot& root, std::size_t root_index) {
  // One entry that cannot be read or inspected fails the whole root, and the candidates gathered
  // so far are dropped. `scan_workspace` then reports the message for this root and carries on
  // with the others.
  const fs::path canonical = QB_TRY(resolve_workspace_root(root));
  int error = 0;
  auto dir = DirStream::open(canonical.c_str(), error);
  if (!dir) return fail("Could not read " + canonical.string() + ": " + os_error(error));
  std::vector<Candidate> candidates;
  while (true) {
    const ListedEntry listed = next_entry(dir->get());
    if (listed.error != 0) {
      return fail("Could not read an entry in workspace root " + root.label + ": " + os_error(listed.error));
    }
    if (listed.entry == nullptr) break;
    const fs::path path = canonical / listed.entry->d_name;
    const auto type = entry_type(dir->fd(), listed.entry, error);
    if (!type) return fail("Could not inspect " + path.string() + ": " + os_error(error));
    if (*type != DT_DIR) continue;
    Candidate candidate;
    // `folder` is text for display and sorting and may differ from the bytes on disk; `path` keeps
    // the raw name and is the one to use for file access.
    candidate.folder = text::lossy_utf8(listed.entry->d_name);
    candidate.folder_created_at = folder_created_at(path);
    candidate.is_git = has_git(path);
    // A hidden folder counts as a project only if it has a `.git`. `resolve_folder`,
    // `case_sibling` and `scan_delta` apply the same rule, so a change here has to be made there
    // too.
    if (candidate.folder.starts_with('.') && !candidate.is_git) continue;
    candidate.identity = folder_identity(path);
    candidate.root_id = root.id;
    candidate.root_label = root.label;
    candidate.path = path;
    // Lets the final sort of the full scan keep the roots in the order the caller gave them.
    candidate.root_index = root_index;
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

// Counts the processors this thread is allowed to run on, which can be fewer than the machine has.
// The call fails if the kernel's mask does not fit into `cpu_set_t`; then the hardware count is
// used, and 1 if that is reported as 0.
std::size_t available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 1 : hardware;
}

/// A scan given up because the program is closing.
constexpr std::string_view kScanClosing = "The scan was stopped because Quillbox is closing";

// ---- the project walk --------------------------------------------------------------------------

constexpr std::array<std::pair<std::string_view, Language>, 45> kExtensions = {{
    {"c", {"C", "#555555"}},          {"h", {"C", "#555555"}},
    {"cc", {"C++", "#f34b7d"}},       {"cpp", {"C++", "#f34b7d"}},
    {"cxx", {"C++", "#f34b7d"}},      {"hpp", {"C++", "#f34b7d"}},
    {"cs", {"C#", "#178600"}},        {"css", {"CSS", "#563d7c"}},
    {"scss", {"CSS", "#563d7c"}},     {"sass", {"CSS", "#563d7c"}},
    {"less", {"CSS", "#563d7c"}},     {"dart", {"Dart", "#00b4ab"}},
    {"ex", {"Elixir", "#6e4a7e"}},    {"exs", {"Elixir", "#6e4a7e"}},
    {"go", {"Go", "#00add8"}},        {"htm", {"HTML", "#e34c26"}},
    {"html", {"HTML", "#e34c26"}},    {"java", {"Java", "#b07219"}},
    {"js", {"JavaScript", "#f1e05a"}}, {"jsx", {"JavaScript", "#f1e05a"}},
    {"mjs", {"JavaScript", "#f1e05a"}}, {"cjs", {"JavaScript", "#f1e05a"}},
    {"kt", {"Kotlin", "#a97bff"}},    {"kts", {"Kotlin", "#a97bff"}},
    {"lua", {"Lua", "#000080"}},      {"php", {"PHP", "#4f5d95"}},
    {"ps1", {"PowerShell", "#012456"}}, {"py", {"Python", "#3572a5"}},
    {"pyi", {"Python", "#3572a5"}},   {"r", {"R", "#198ce7"}},
    {"rb", {"Ruby", "#701516"}},      {"rs", {"Rust", "#dea584"}},
    {"scala", {"Scala", "#c22d40"}},  {"sh", {"Shell", "#89e051"}},
    {"bash", {"Shell", "#89e051"}},   {"zsh", {"Shell", "#89e051"}},
    {"sol", {"Solidity", "#aa6746"}}, {"sql", {"SQL", "#e38c00"}},
    {"svelte", {"Svelte", "#ff3e00"}}, {"swift", {"Swift", "#f05138"}},
    {"toml", {"TOML", "#9c4221"}},    {"ts", {"TypeScript", "#3178c6"}},
    {"tsx", {"TypeScript", "#3178c6"}}, {"vue", {"Vue", "#41b883"}},
    {"zig", {"Zig", "#ec915c"}},
}};

// Compared with the lower-cased directory name, so entries must be written in lower case or they
// never match. The walk skips these at every depth, and their contents add nothing to size or
// language.
constexpr std::array<std::string_view, 15> kSkippedDirectories = {
    ".git", ".tox", "dist", "pods", "venv", ".next", ".nuxt", ".venv", "build", ".cache", "target", ".gradle",
    "deriveddata", "node_modules", ".pytest_cache"};

// Must be lower case, and no longer than the 32-byte cut-off in `find_readme`.
constexpr std::array<std::string_view, 5> kReadmeNames = {"readme", "readme.md", "readme.txt", "readme.mdown",
                                                          "readme.markdown"};

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

/// Lower-cases a name by Unicode rules, with a fast path for ASCII.
std::string lower_name(std::string_view name) {
  if (is_ascii(name)) {
    std::string lowered(name);
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return lowered;
  }
  return text::to_lower(name);
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

/// The language of a file name's extension, if any (an extension must be valid UTF-8).
std::optional<Language> language_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A dot at the start marks a hidden file and not an extension, so ".bashrc" has no language.
  // Only the last dot counts: "app.test.ts" is looked up as "ts", and "notes." has an empty
  // extension and yields none.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  if (extension.empty()) return std::nullopt;
  if (!is_ascii(extension) && !text::is_valid_utf8(extension)) return std::nullopt;
  return language_for_extension(lower_name(extension));
}

struct Hosting {
  std::string_view key;
  std::string_view label;
  std::string_view provider;
  // Paths relative to the project, tried in this order; the first one present becomes the
  // suggestion's evidence.
  std::vector<std::string_view> files;
};

const std::vector<Hosting>& hosting_table() {
  // Built on first use. Scan workers may get here at the same time, and the language guarantees
  // that a local static is initialised once even then.
  static const std::vector<Hosting> table = {
      {"detected:vercel", "Vercel project", "Vercel", {".vercel/project.json", "vercel.json"}},
      {"detected:netlify", "Netlify project", "Netlify", {".netlify/state.json", "netlify.toml"}},
      {"detected:cloudflare", "Cloudflare project", "Cloudflare", {"wrangler.toml", "wrangler.json", "wrangler.jsonc"}},
      {"detected:fly", "Fly.io application", "Fly.io", {"fly.toml"}},
      {"detected:render", "Render service", "Render", {"render.yaml", "render.yml"}},
      {"detected:railway", "Railway project", "Railway", {"railway.json", "railway.toml"}},
      {"detected:firebase", "Firebase project", "Firebase", {"firebase.json"}},
      {"detected:amplify", "AWS Amplify application", "AWS Amplify", {"amplify.yml", "amplify.yaml"}},
  };
  return table;
}

models::ProjectResourceSuggestion suggestion(std::string key, std::string label, std::optional<std::string> url,
                                             std::string kind, std::string provider,
                                             std::optional<std::string> environment, std::string evidence) {
  models::ProjectResourceSuggestion s;
  s.key = std::move(key);
  s.label = std::move(label);
  s.url = std::move(url);
  s.kind = std::move(kind);
  s.provider = std::move(provider);
  s.environment = std::move(environment);
  s.source = "detected";
  s.evidence = std::move(evidence);
  return s;
}

std::optional<models::ProjectResourceSuggestion> package_homepage(const fs::path& project) {
  // A file above 128 KiB gives no suggestion at all, as the reader returns nothing and not a
  // shortened text that would fail to parse.
  const auto content = read_small_file(project / "package.json", 131'072);
  if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
  // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
  // line turns into "no suggestion". A broken package.json therefore cannot fail the scan.
  const auto document = nlohmann::json::parse(*content, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  const auto homepage = document.find("homepage");
  if (homepage == document.end() || !homepage->is_string()) return std::nullopt;
  auto parsed = url::parse(text::trim_white_space(homepage->get_ref<const std::string&>()));
  // Only web addresses with a host are offered. One carrying a user name or password is dropped
  // whole, so credentials do not end up in a suggestion.
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host ||
      !parsed->username.empty() || !parsed->password.empty()) {
    return std::nullopt;
  }
  std::string href = parsed->href();
  // Has to be worked out before `href` is moved into the suggestion below.
  std::string provider = provider_for_url(href);
  return suggestion("detected:package-homepage", "Package homepage", std::move(href), "website", std::move(provider),
                    std::nullopt, "package.json homepage");
}

std::optional<models::ProjectResourceSuggestion> custom_domain(const fs::path& project) {
  const auto content = read_small_file(project / "CNAME", 1'024);
  if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
  std::string_view rest = *content;
  std::optional<std::string_view> domain;
  // Takes the first line that is neither blank nor a "#" comment and ignores the rest. For "#
  // site\r\n\r\nexample.com\n" the first two lines are passed over and `domain` becomes
  // "example.com". The views refer to `content`, which stays alive until the function returns.
  while (!rest.empty() && !domain) {
    const std::size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view trimmed = text::trim_white_space(line);
    if (!trimmed.empty() && !trimmed.starts_with('#')) domain = trimmed;
  }
  if (!domain) return std::nullopt;
  std::string_view name = *domain;
  while (name.ends_with('.')) name.remove_suffix(1);
  // These characters would make the text parse as a path, a port or a user name instead of a plain
  // host. Trailing dots are gone by now, so "example.com." goes on as "example.com" and a line of
  // dots alone ends here as empty.
  if (name.empty() || name.find_first_of("/:@") != std::string_view::npos) return std::nullopt;
  const auto parsed = url::parse("https://" + std::string(name));
  // Parsing may rewrite a host, so the name is accepted only if it comes back the same apart from
  // ASCII letter case. The required dot rules out single-label names such as "localhost".
  if (!parsed || !parsed->host || !text::equal_ignoring_ascii_case(*parsed->host, name) ||
      parsed->host->find('.') == std::string::npos) {
    return std::nullopt;
  }
  std::string href = "https://" + lower_name(*parsed->host);
  std::string provider = provider_for_url(href);
  return suggestion("detected:cname", "Production website", std::move(href), "website", std::move(provider),
                    "production", "CNAME");
}

}  // namespace

// ---- roots and folders -------------------------------------------------------------------------

Result<fs::path> resolve_workspace_root(const models::WorkspaceRoot& root) {
  // With a null buffer `realpath` allocates the result, which has to be released with `free` once
  // it is copied.
  char* resolved = ::realpath(root.path.c_str(), nullptr);
  if (resolved == nullptr) {
    return fail("Workspace " + root.label + " is unavailable at " + root.path + ": " + os_error(errno));
  }
  const std::string canonical(resolved);
  std::free(resolved);
  struct stat info {};
  // `realpath` also succeeds for a plain file, so the kind is checked separately.
  if (::stat(canonical.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return fail("Workspace " + root.label + " is not a directory at " + canonical);
  }
  // The stored path must already be the resolved one. If "/home/work" has become a link to
  // "/data/work", the parts differ and the root is refused, so a scan does not silently move to
  // another place. A trailing slash makes no difference, because the comparison is by component.
  if (path_components(canonical) != path_components(root.path)) {
    return fail("Workspace " + root.label + " changed location; reselect it in workspace settings");
  }
  return fs::path(canonical);
}

bool is_single_folder_name(std::string_view folder) {
  // Keeps a joined path directly below its root: "/" could name something deeper or elsewhere, and
  // ".." would climb out. A NUL byte is refused because system calls would cut the name there and
  // act on a different one.
  return !folder.empty() && folder != "." && folder != ".." && folder.find('/') == std::string_view::npos &&
         folder.find('\0') == std::string_view::npos;
}

Result<fs::path> resolve_folder(const fs::path& root, std::string_view folder) {
  if (!is_single_folder_name(folder)) return fail("Invalid folder name");
  fs::path path = root / std::string(folder);
  // `lstat` does not follow a link, so a link to a directory is refused by the next check even
  // though its target would pass. `root` itself is not checked here; pass one that
  // `resolve_workspace_root` returned.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return fail("No such local project folder: " + std::string(folder));
  if (!S_ISDIR(info.st_mode)) return fail("Project folders must be real directories inside the builds directory");
  if (folder.starts_with('.') && !has_git(path)) return fail("Hidden project folders must be Git repositories");
  return path;
}

std::optional<std::string> folder_identity(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  std::string message = std::string("unix-inode") + '\0';
  // Appends the inode number as 8 bytes, lowest first, whatever the machine's byte order; inode
  // 258 becomes 02 01 followed by six zero bytes. Neither name nor path goes in, so a folder
  // renamed in place keeps its identity.
  for (std::size_t i = 0; i < 8; ++i) message.push_back(static_cast<char>((static_cast<std::uint64_t>(info.st_ino) >> (8 * i)) & 0xFF));
  return digest::sha256_hex(message);
}

std::string hex_digest(std::span<const std::uint8_t> bytes) { return digest::hex(bytes); }

// Serves both as the sort key and as the test for "same name ignoring case" in `scan_delta` and
// `case_sibling`, so changing it alters which requests are merged as well as the order.
std::string folder_sort_key(std::string_view folder) { return lower_name(folder); }

// ---- revision ----------------------------------------------------------------------------------

std::string workspace_revision(const std::vector<models::WorkspaceRoot>& roots) {
  // The revision depends on the exact sequence and width of the writes below. Adding, dropping or
  // reordering one changes the value for an unchanged workspace.
  digest::SipHasher13 hasher;
  for (const auto& root : roots) {
    // Written before the listing, so an unavailable root still counts, and changing the order or
    // the path of roots changes the revision.
    hasher.write_text(root.id);
    hasher.write_text(root.path);
    auto records = list_top_level(root);
    if (!records) {
      hasher.write_text("unavailable");
      continue;
    }
    hasher.write_text("available");
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(records->size());
    for (std::size_t i = 0; i < records->size(); ++i) keys.emplace_back(folder_sort_key((*records)[i].name), i);
    // `readdir` promises no order, so the records are sorted before hashing; otherwise the same
    // folders could give different revisions. The keys carry the record's index, so the records
    // themselves stay where they are.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The count comes before the records so that the end of one root's list and the start of the
    // next root cannot be confused.
    hasher.write_u64(records->size());
    for (const auto& [key, index] : keys) {
      const auto& record = (*records)[index];
      hasher.write_text(record.name);
      // A directory's modification time changes when something directly inside it is added,
      // removed or renamed. Editing a file's contents in place, or changes deeper down, do not
      // move it and so do not show in the revision.
      hasher.write_u64(record.seconds);
      hasher.write_u32(record.nanoseconds);
      hasher.write_u8(record.has_git ? 1 : 0);
    }
  }
  return digest::hex64(hasher.finish());
}

// ---- full scan ---------------------------------------------------------------------------------

Result<models::ScanResult> scan_workspace(const std::vector<models::WorkspaceRoot>& roots, const ScanOptions& options) {
  // Two kinds of failure are kept apart: a root that cannot be listed becomes an entry in
  // `rootErrors` and the rest is still scanned, while a failure in the worker phase fails the
  // whole scan.
  models::ScanResult result;
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    auto listed = list_root(roots[i], i);
    if (!listed) {
      models::WorkspaceRootError error;
      error.rootId = roots[i].id;
      error.label = roots[i].label;
      error.message = std::move(listed).error();
      result.rootErrors.push_back(std::move(error));
      continue;
    }
    std::move(listed->begin(), listed->end(), std::back_inserter(candidates));
  }

  // Two jobs per project, its folder walk and its Git facts, so a big repository's walk and its Git
  // status run side by side. Longest first, so that none of them starts last: the walks (each
  // bounded) and then the Git runs by the size of their index, which grows with the worktree.
  const std::size_t count = candidates.size();
  std::vector<std::size_t> git_order;
  // Stays 0 where no index file is found, for instance when `.git` is a file and not a directory,
  // and such repositories come last among the Git jobs.
  std::vector<std::uint64_t> index_size(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    if (!candidates[i].is_git) continue;
    git_order.push_back(i);
    struct stat info {};
    if (::stat((candidates[i].path / ".git" / "index").c_str(), &info) == 0) {
      index_size[i] = static_cast<std::uint64_t>(info.st_size);
    }
  }
  std::stable_sort(git_order.begin(), git_order.end(),
                   [&](std::size_t a, std::size_t b) { return index_size[a] > index_size[b]; });
  // Jobs below `count` are walks, the others index into `git_order`. With three folders of which 0
  // and 2 use Git, jobs 0 to 2 are walks and jobs 3 and 4 are the Git runs of folders 0 and 2,
  // larger index first.
  const std::size_t jobs = count + git_order.size();
  // The caller's limit, the processors and the number of jobs all cap this, but it is never below
  // 1. A limit of 8 with 4 processors and 5 jobs gives 4. With no jobs a single worker starts and
  // returns at once.
  const std::size_t workers =
      std::min(std::max<std::size_t>(1, options.max_workers),
               std::max<std::size_t>(1, std::min(available_processors(), jobs)));
  // `fetch_add` hands each job number to one worker, so the job list needs no lock.
  std::atomic<std::size_t> next{0};
  // Sized up front and never resized while workers hold references into it. The walk and the Git
  // run of one folder can write to the same entry at the same time, so `inspect_folder` and
  // `inspect_git` must not touch the same fields.
  std::vector<models::ScanEntry> entries(count);
  std::mutex failure_mutex;
  std::optional<std::string> failure;
  {
    auto work = [&] {
      // An exception leaving a thread's function would end the program, so it is turned into the
      // scan's failure here. This worker then takes no more jobs; the others carry on, but the
      // scan still returns an error.
      try {
        while (true) {
          const std::size_t job = next.fetch_add(1);
          if (job >= jobs) return;
          // A program that is closing starts no Git; the folders left are not looked at either.
          if (platform::process::thread_bounds().stop.stop_requested()) {
            std::lock_guard lock(failure_mutex);
            if (!failure) failure = std::string(kScanClosing);
            return;
          }
          if (job < count) {
            inspect_folder(candidates[job], options, entries[job]);
          } else {
            const std::size_t index = git_order[job - count];
            // Each folder's Git runs share an allowance of time without progress of their own:
            // one folder's stuck Git must not use up the others' time.
            const platform::process::BoundsScope folder(platform::process::thread_bounds().starting_now());
            inspect_git(candidates[index], options, entries[index]);
          }
        }
      } catch (const std::exception&) {
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::string("A scan worker failed: ") + exception_detail(std::current_exception());
      }
    };
    // Declared after everything the workers use by reference and inside its own block, so the
    // threads are joined while that data still exists, also when starting one of them throws.
    std::vector<std::jthread> threads;
    try {
      threads.reserve(workers);
      // The workers' Git runs are bounded and stopped like this step's own.
      for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(platform::process::with_thread_bounds(work));
    } catch (const std::exception&) {
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::string("Could not start a scan worker: ") + exception_detail(std::current_exception());
      next.store(jobs);  // the started workers finish their current job and stop
    }
  }  // joins every worker
  // Read without the lock, which is fine only because all workers have been joined. The first
  // failure recorded is the one reported.
  if (failure) return fail(*failure);

  std::vector<std::pair<std::string, std::size_t>> order;
  order.reserve(count);
  // The keys are copies and the pairs carry indexes, so `entries` and `candidates` stay parallel
  // during the sort and an entry is moved only once the order is settled.
  for (std::size_t i = 0; i < count; ++i) order.emplace_back(folder_sort_key(entries[i].folder), i);
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    const std::size_t root_a = candidates[a.second].root_index;
    const std::size_t root_b = candidates[b.second].root_index;
    if (root_a != root_b) return root_a < root_b;
    return a.first < b.first;
  });
  result.entries.reserve(count);
  for (const auto& [key, index] : order) result.entries.push_back(std::move(entries[index]));
  // Lists the roots anew, so the revision describes the folders as they are after the inspection
  // and not as first listed.
  result.revision = workspace_revision(roots);
  result.roots = roots;
  return result;
}

// ---- delta scan --------------------------------------------------------------------------------

namespace {

/// Another project directory of `root` whose name equals `folder` ignoring case, for a request
/// whose exact spelling no longer exists (a rename that changed only the letter case).
std::optional<std::string> case_sibling(const fs::path& root, std::string_view folder) {
  int error = 0;
  auto dir = DirStream::open(root.c_str(), error);
  if (!dir) return std::nullopt;
  const std::string key = folder_sort_key(folder);
  while (true) {
    const ListedEntry listed = next_entry(dir->get());
    // A read error ends the search just like the end of the listing. The caller then reports the
    // folder as removed.
    if (listed.entry == nullptr) return std::nullopt;
    const std::string_view name = listed.entry->d_name;
    // The comparison comes first because it needs no system call and rules out most names. Several
    // matches can exist on a case-sensitive file system; the first acceptable one in listing order
    // is returned.
    if (folder_sort_key(name) != key || !text::is_valid_utf8(name)) continue;
    const auto type = entry_type(dir->fd(), listed.entry, error);
    if (!type || *type != DT_DIR) continue;
    if (name.starts_with('.') && !has_git(root / std::string(name))) continue;
    return std::string(name);
  }
}

bool delta_less(const std::string& root_a, const std::string& key_a, const std::string& root_b,
                const std::string& key_b) {
  // Compares root ids, whereas the full scan sorts by the position of the root in the caller's
  // list.
  if (root_a != root_b) return root_a < root_b;
  return key_a < key_b;
}

}  // namespace

Result<models::ScanDelta> scan_delta(const std::vector<models::WorkspaceRoot>& roots,
                                     const std::vector<models::LocalProjectRequest>& changes,
                                     const ScanOptions& options) {
  // Holds pointers into `roots`, which must not change while it is in use. If an id occurs twice,
  // the later root wins.
  std::unordered_map<std::string, const models::WorkspaceRoot*> lookup;
  for (const auto& root : roots) lookup[root.id] = &root;

  // One request per folder, ignoring case: "App" and "app" in the same root share a key and the
  // later spelling replaces the earlier. The NUL between id and name keeps "a" + "bc" apart from
  // "ab" + "c".
  std::map<std::string, models::LocalProjectRequest> requests;
  for (const auto& change : changes) {
    std::string key = change.rootId;
    key.push_back('\0');
    key += folder_sort_key(change.folder);
    requests.insert_or_assign(std::move(key), change);
  }

  models::ScanDelta delta;
  for (const auto& [key, request] : requests) {
    if (platform::process::thread_bounds().stop.stop_requested()) return fail(std::string(kScanClosing));
    const auto found = lookup.find(request.rootId);
    // An unknown root or an invalid name fails the whole delta, unlike a folder that is merely
    // gone, which is a normal result.
    if (found == lookup.end()) return fail("Unknown workspace root: " + request.rootId);
    const models::WorkspaceRoot& root = *found->second;
    if (!is_single_folder_name(request.folder)) return fail("Invalid folder name");
    // An unavailable root is an error here. Otherwise every lookup below would find nothing and
    // its folders would be reported as removed.
    const fs::path canonical = QB_TRY(resolve_workspace_root(root));

    std::string folder = request.folder;
    fs::path path = canonical / folder;
    struct statx info {};
    // Fetches type and birth time in one call, without following a link, so both describe the same
    // object.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME, &info) != 0) {
      const int error = errno;
      // Only "does not exist" may lead to a removal. Any other error, such as a denied permission,
      // says nothing about whether the folder is still there.
      if (error != ENOENT) return fail("Could not inspect " + path.string() + ": " + os_error(error));
      auto sibling = case_sibling(canonical, folder);
      // Repeats the query for the sibling and refills `info`, which the checks below rely on. The
      // sibling may vanish between the listing and this call, and then the request counts as
      // removed.
      if (!sibling ||
          ::statx(AT_FDCWD, (canonical / *sibling).c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME, &info) != 0) {
        delta.removed.push_back(request);
        continue;
      }
      // From here on the spelling found on disk is used, so the upsert carries the new name, while
      // a removal carries the request as it was sent.
      folder = std::move(*sibling);
      path = canonical / folder;
    }
    // A file or a link now standing under the name is no project, so the project that was there
    // counts as removed.
    if (!S_ISDIR(info.stx_mode)) {
      delta.removed.push_back(request);
      continue;
    }
    Candidate candidate;
    candidate.is_git = has_git(path);
    if (folder.starts_with('.') && !candidate.is_git) {
      delta.removed.push_back(request);
      continue;
    }
    candidate.folder_created_at = birth_time_ms(info);
    candidate.root_id = root.id;
    candidate.root_label = root.label;
    candidate.folder = folder;
    candidate.path = path;
    candidate.identity = folder_identity(path);
    // Not used for ordering here, as the delta sorts by root id.
    candidate.root_index = 0;
    delta.upserts.push_back(inspect_candidate(candidate, options));
  }

  std::stable_sort(delta.upserts.begin(), delta.upserts.end(), [](const auto& a, const auto& b) {
    return delta_less(a.rootId, folder_sort_key(a.folder), b.rootId, folder_sort_key(b.folder));
  });
  std::stable_sort(delta.removed.begin(), delta.removed.end(), [](const auto& a, const auto& b) {
    return delta_less(a.rootId, folder_sort_key(a.folder), b.rootId, folder_sort_key(b.folder));
  });
  delta.revision = workspace_revision(roots);
  return delta;
}

// ---- inspection --------------------------------------------------------------------------------

std::optional<Language> language_for_extension(std::string_view lowercase_extension) {
  // Matches exactly, so the caller has to lower-case first: "cpp" is found and "CPP" is not.
  for (const auto& [extension, language] : kExtensions) {
    if (extension == lowercase_extension) return language;
  }
  return std::nullopt;
}

// Walks the tree with an explicit stack, so deep nesting cannot exhaust the thread's call stack.
// Total size and bytes per language are added up on the way, and whatever was gathered when a
// limit is hit is still returned.
LocalProjectFacts inspect_local_project(const fs::path& path, const WalkLimits& limits) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + limits.time_limit;
  LocalProjectFacts facts;
  std::uint64_t size = 0;
  std::size_t entries = 0;
  // Set whenever something was left out or could not be read. The size is then only what was
  // counted, not the project's full size.
  bool incomplete = false;
  // Byte count per language, indexed like the distinct names of the extension table.
  std::map<std::string_view, std::pair<std::uint64_t, std::string_view>> tally;

  std::vector<std::string> stack{path.string()};
  // Checked for each directory and each entry, so one huge directory cannot run past the limits.
  // The steady clock is unaffected by changes to the system time.
  auto bound_reached = [&] { return entries >= limits.max_entries || Clock::now() >= deadline; };
  while (!stack.empty()) {
    if (bound_reached()) {
      incomplete = true;
      break;
    }
    const std::string directory = std::move(stack.back());
    stack.pop_back();
    int error = 0;
    auto dir = DirStream::open(directory.c_str(), error);
    // An unreadable directory is left out and the walk goes on. If it is the project folder
    // itself, the result has size 0 and is marked incomplete.
    if (!dir) {
      incomplete = true;
      continue;
    }
    while (true) {
      const ListedEntry listed = next_entry(dir->get());
      if (listed.error != 0) {
        incomplete = true;
        break;
      }
      // Tested before the limits, so a tree that ends exactly at the limit is not marked
      // incomplete. With a limit of 3 and three plain files, the end is seen here first; a fourth
      // entry would trip the check below.
      if (listed.entry == nullptr) break;
      if (bound_reached()) {
        incomplete = true;
        // Leaves only the inner loop. Neither the entry count nor the clock goes back, so if
        // directories remain, the check at the top of the outer loop ends the walk.
        break;
      }
      ++entries;
      const auto type = entry_type(dir->fd(), listed.entry, error);
      if (!type) {
        incomplete = true;
        continue;
      }
      const std::string_view name = listed.entry->d_name;
      if (*type == DT_REG) {
        struct stat info {};
        if (::fstatat(dir->fd(), listed.entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
          incomplete = true;
          continue;
        }
        const auto bytes = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
        // Every regular file counts towards the size, whether or not its extension names a
        // language.
        size = saturating_add(size, bytes);
        if (const auto language = language_of(name)) {
          auto& slot = tally[language->name];
          slot.second = language->color;
          // An empty file counts as one byte so that it still has a say in the language. Three
          // empty ".py" files against a 2-byte ".sh" file give Python 3 and Shell 2, so Python is
          // chosen.
          slot.first = saturating_add(slot.first, std::max<std::uint64_t>(bytes, 1));
        }
      } else if (*type == DT_DIR) {
        // The converted name is only for the comparison; the child path below is built from the
        // raw bytes so that it can be opened.
        const std::string lowered = lower_name(is_ascii(name) ? std::string(name) : text::lossy_utf8(name));
        if (contains(kSkippedDirectories, lowered)) continue;
        std::string child = directory;
        child.push_back('/');
        child += name;
        stack.push_back(std::move(child));
      }
      // Symbolic links and every other kind count as an entry only.
    }
  }

  const std::pair<const std::string_view, std::pair<std::uint64_t, std::string_view>>* best = nullptr;
  for (const auto& item : tally) {
    // Ascending name order, so ">=" lets the greatest name win a tie.
    if (best == nullptr || item.second.first >= best->second.first) best = &item;
  }
  if (best != nullptr) {
    facts.language = std::string(best->first);
    facts.language_color = std::string(best->second.second);
  }
  facts.source_size_bytes = size;
  facts.size_incomplete = incomplete;
  // These two look in the project folder itself and run even when the walk was cut short, so
  // reaching a limit does not hide a README or a suggestion.
  facts.has_readme = find_readme(path).has_value();
  facts.resource_suggestions = detect_resource_suggestions(path);
  return facts;
}

// Lists the folder instead of probing the five names because letter case may vary, and returns the
// spelling found on disk. With several candidates the first in listing order wins. A link named
// like a README is not accepted.
std::optional<fs::path> find_readme(const fs::path& folder) {
  int error = 0;
  auto dir = DirStream::open(folder.c_str(), error);
  if (!dir) return std::nullopt;
  while (true) {
    const ListedEntry listed = next_entry(dir->get());
    if (listed.entry == nullptr) return std::nullopt;
    const auto type = entry_type(dir->fd(), listed.entry, error);
    if (!type || *type != DT_REG) continue;
    const std::string_view name = listed.entry->d_name;
    if (name.size() > 32) continue;  // longer than any README name, however it lower-cases
    if (contains(kReadmeNames, lower_name(text::lossy_utf8(name)))) return folder / std::string(name);
  }
}

std::vector<models::ProjectResourceSuggestion> detect_resource_suggestions(const fs::path& path) {
  std::vector<models::ProjectResourceSuggestion> found;
  if (auto homepage = package_homepage(path)) found.push_back(std::move(*homepage));
  if (auto domain = custom_domain(path)) found.push_back(std::move(*domain));
  for (const auto& row : hosting_table()) {
    for (const auto file : row.files) {
      if (is_regular_no_follow(path / std::string(file))) {
        found.push_back(suggestion(std::string(row.key), std::string(row.label), std::nullopt, "hosting",
                                   std::string(row.provider), std::nullopt, std::string(file)));
        // One suggestion per provider: with both "fly.toml"-style rows' first and second files
        // present, only the earlier one in the row is named as evidence.
        break;
      }
    }
  }
  std::set<std::pair<std::string, std::string>> seen;
  std::vector<models::ProjectResourceSuggestion> unique;
  for (auto& s : found) {
    if (seen.emplace(s.key, s.url.value_or("")).second) unique.push_back(std::move(s));
  }
  return unique;
}

// Returns an empty string, not an error, for text that does not parse, has no host or belongs to
// no listed provider.
std::string provider_for_url(std::string_view url_text) {
  const auto parsed = url::parse(url_text);
  if (!parsed || !parsed->host || parsed->host->empty()) return {};
  const std::string host = lower_name(*parsed->host);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kProviders = {{
      {"vercel.app", "Vercel"},
      {"netlify.app", "Netlify"},
      {"pages.dev", "Cloudflare"},
      {"github.io", "GitHub Pages"},
      {"web.app", "Firebase"},
  }};
  for (const auto& [domain, provider] : kProviders) {
    // Accepts the domain itself or a name below it. The dot check matters: "my.vercel.app"
    // matches, while "notvercel.app" also ends in "vercel.app" but has a "t" before it and is
    // refused.
    if (host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                           host[host.size() - domain.size() - 1] == '.')) {
      return std::string(provider);
    }
  }
  return {};
}

}  // namespace quillbox::scanner
