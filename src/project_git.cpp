#include "project_git.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <utility>

#include "paths.hpp"
#include "platform/fs.hpp"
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

std::string system_reason(int code) { return platform::fs::Error{"", code}.reason(); }

}  // namespace

Result<void> verify_worktree(const std::filesystem::path& folder, std::optional<std::string_view> expected_branch) {
  if (auto root = git::verify_worktree_root(folder, "Could not verify the initialized Git worktree"); !root) {
    return fail(root.error());
  }
  git::Command git_dir = git::command(folder);
  git_dir.arg("rev-parse").arg("--git-dir");
  const std::string reported =
      git::trimmed(QB_TRY(git::checked_output(std::move(git_dir), "Could not resolve the initialized Git directory")));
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

Result<bool> initialize(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat((folder / ".git").c_str(), &info) != 0) {
    if (errno != ENOENT) return fail("Could not inspect the local .git path: " + system_reason(errno));
    if (auto made = git::initialize_main_branch(folder, "Could not initialize the local Git repository"); !made) {
      return fail(made.error());
    }
    if (auto verified = verify_worktree(folder, "main"); !verified) return fail(verified.error());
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
