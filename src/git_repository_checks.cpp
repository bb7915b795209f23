/*
 * Decides whether a project folder may be published by comparing two views of its repository: what
 * lstat and realpath say about the .git directory, and what Git itself reports for the same
 * places. The publish check first settles a canonical project path and its .git path, and the
 * later path comparisons are made against those two, so they must be resolved before anything
 * else. Git's answers come through one object shared by the path, worktree, shallow and object
 * format checks, which lets them draw on a single Git run. Failures travel back as messages in a
 * Result, and the first one ends the check.
 */
#include "git.hpp"

#include "git_internal.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <tuple>
#include <utility>
#include <vector>

// ---- repository checks ----
//
// What a publish requires of a repository (`verify_publish_repository`), checked on its metadata
// folder and through Git's own answers about it.

namespace quillbox::git {
namespace process = platform::process;
namespace fs = std::filesystem;
using namespace detail;

namespace {

std::string system_text(int code) { return platform::process::error_text(code); }

// realpath(3): every symbolic link, "." and ".." resolved.
Result<fs::path> resolve_canonical(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  // errno is turned into text before any other call can overwrite it.
  if (resolved == nullptr) return fail(system_text(errno));
  // realpath allocates the buffer itself when given a null second argument, so the text is copied
  // into the path and the buffer then has to be released with free.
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

// A relative answer is taken from `base`: with base /p, ".git/index" becomes /p/.git/index, while
// "/q/index" stays as it is. Nothing is normalised and the disk is not touched, so "." and ".."
// survive into the result.
fs::path resolve_reported_path(const fs::path& base, std::string_view reported) {
  fs::path path{std::string(reported)};
  if (path.is_absolute()) return path;
  return base / path;
}

// Both paths must already be canonical, because the realpath result is compared with
// `metadata_directory / entry` directly. Three tests follow one another: the reported text names
// the expected place, the entry itself is no symbolic link, and no directory on the way to it is
// one either. `entry` is the name below the metadata directory, `description` only feeds the
// messages.
Result<void> verify_reported_metadata_path(const fs::path& canonical_project, const fs::path& metadata_directory,
                                           std::string_view reported, std::string_view entry,
                                           std::string_view description) {
  const fs::path reported_path = resolve_reported_path(canonical_project, reported);
  const fs::path expected = metadata_directory / std::string(entry);
  // The comparison goes element by element without resolving anything, so /p/./.git/index does not
  // match /p/.git/index even though both name the same file.
  if (reported_path != expected) {
    return fail(fill("Git resolved a different {}: {}", description, reported_path.string()));
  }
  auto info = metadata_no_follow(reported_path);
  if (!info) {
    // The index is the one entry that may be absent, and only with ENOENT; a missing HEAD or
    // config, or an index that cannot be inspected for another reason, falls through to the
    // failure below.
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
  // lstat reports the link itself, so this has to come before the realpath below, which would
  // follow it and could only give the less specific message.
  if (S_ISLNK(info->st_mode)) {
    return fail(fill("The Git {} redirects through a symlink or reparse point; Quillbox will not publish redirected metadata",
                     description));
  }
  auto resolved = resolve_canonical(reported_path);
  if (!resolved) return fail(fill("Could not resolve the Git {}: {}", description, resolved.error()));
  // The last element is known not to be a link by now, so a difference here comes from a directory
  // further up the path.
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
    // A listing type of DT_DIR or DT_REG is taken at its word, which spares a stat call for nearly
    // everything in a large object store. DT_LNK, DT_UNKNOWN and special files go on to fstatat,
    // and in strict mode regular files do too, because the listing carries no link count.
    if (type == DT_DIR) return Visit::Enter;
    if (type == DT_REG && !strict_) return Visit::Next;
    const std::string path = entry.whole();
    struct stat info {};
    // The name is looked up relative to the open parent descriptor, not through the full path, and
    // the no-follow flag makes a link show up as a link.
    if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      message_ = fill("Could not inspect {} at {}: {}", description_, path, system_text(errno));
      return Visit::Stop;
    }
    // Reached by directories on file systems that list entries as DT_UNKNOWN; without it strict
    // mode would refuse them as non-regular.
    if (S_ISDIR(info.st_mode)) return Visit::Enter;
    if (auto refused = refusal(info, path)) {
      message_ = std::move(*refused);
      return Visit::Stop;
    }
    return Visit::Next;
  }
  // Why an entry that is no directory is refused, if it is.
  std::optional<std::string> refusal(const struct stat& info, const std::string& path) const {
    // Links are tested first and in both modes, so strict mode reports a link as a redirect and
    // not as a non-regular file.
    if (S_ISLNK(info.st_mode)) {
      return fill("{} redirects through a symlink or reparse point at {}; Quillbox will not publish this repository",
                  description_, path);
    }
    // In strict mode a regular file with a link count of 2 is refused, as is a FIFO or a socket.
    // Without strict all of these pass.
    if (strict_ && !(S_ISREG(info.st_mode) && info.st_nlink == 1)) {
      return fill("{} contains a non-regular or hard-linked file at {}; Quillbox will not publish this repository",
                  description_, path);
    }
    return std::nullopt;
  }
  void listed(int /*fd*/, const std::string& /*path*/, const ListingFacts& /*facts*/) {}
  // Always returns a text, which is why the caller that fails to open the root may dereference the
  // result without testing it.
  std::optional<std::string> unreadable(int error, const std::string& path) {
    return fill("Could not enumerate {} at {}: {}", description_, path, system_text(error));
  }
  std::string message() const { return message_; }

 private:
  // A view, not a copy: the described text has to outlive the walk.
  std::string_view description_;
  bool strict_;
  // Empty until `entry` returns Visit::Stop, and set before each such return.
  std::string message_;
};

}  // namespace

// A missing root counts as having no redirects, since a repository need not have, for example, a
// logs directory. A root that is not a directory is judged by the same `refusal` rule as the
// entries below it, so a link is refused and a plain file passes when not strict.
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
  // O_NOFOLLOW and O_DIRECTORY repeat the lstat finding at the moment of opening: if the root has
  // been replaced by a link or a file in between, open fails and nothing is walked.
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(*look.unreadable(errno, root.string()));
  // A returned value means the walk ended early and holds the message; an empty one means the
  // whole tree was accepted.
  if (auto stop = walk_tree(fd, root.string(), look)) return fail(std::move(*stop));
  return {};
}

// Looks at the one entry and does not descend. Absence passes, and apart from a symbolic link the
// kind of entry does not matter here.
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

// Reads only the repository's own configuration, without included files, so a user-wide setting
// cannot change the answer. An unset or empty value is reported as "files", Git's default format.
Result<std::string> configured_reference_format(const fs::path& folder, std::string_view label) {
  Command cmd = command(folder);
  for (const char* item : {"config", "--local", "--no-includes", "--get", "extensions.refStorage"}) cmd.arg(item);
  auto run = collect(cmd, platform::process::Stdio::Null);
  // Failures are sorted by stage. A run that broke off after starting is reported as such; one
  // that never started is first checked for a vanished folder, and only then given the general
  // message.
  if (!run && run.error().stage != platform::process::RunStage::Start) return fail(run_failure(cmd, run.error(), label));
  if (auto gone = !run ? folder_gone(cmd, label) : std::nullopt) return fail(*gone);
  if (!run) return fail(fill("{}: could not inspect the Git reference format: {}", label, run.error().message));
  if (run->status.success()) {
    std::string format = trimmed(std::move(run->out));
    return format.empty() ? std::string("files") : format;
  }
  // `git config --get` exits with 1 when the key is not set, which is the normal case for a
  // file-based repository. Other non-zero codes are real failures.
  if (run->status.code() == 1) return std::string("files");
  return fail(fill("{}: could not inspect the Git reference format: {}", label, failure_detail(cmd, run->status, run->err)));
}

namespace {

// The questions the publish checks ask `git rev-parse`, in the order they ask them.
constexpr std::string_view kRevParseQuestions[] = {
    "--absolute-git-dir", "--git-common-dir", "objects", "refs", "HEAD", "config", "index",
    "--is-inside-work-tree", "--show-toplevel", "--is-shallow-repository", "--show-object-format",
};
// Positions in the list above: 2 to 6 are the entries asked through --git-path, 8 is the worktree
// root. The checks also use 0, 1, 7, 9 and 10 as plain numbers, so inserting or moving a question
// means changing all of these together.
constexpr std::size_t kFirstGitPath = 2, kLastGitPath = 6, kTopLevel = 8;

// Whether Git answers question `index` with a path, which is read as Git wrote it (`reported_path`).
bool answers_a_path(std::size_t index) { return index <= kLastGitPath || index == kTopLevel; }

// Git's answers to those questions. Each Git run costs milliseconds, so all are asked in one run,
// kept only when Git answers every one with a line of its own; otherwise (a failure, a path with a
// line break) each is asked on its own when the checks reach it, so every answer and every failure
// reads as before. A path keeps its own white space: only the line end is Git's.
class RevParseAnswers {
 public:
  // Keeps a reference to the folder and a view of the label, so both must outlive the object.
  RevParseAnswers(const fs::path& folder, std::string_view label) : folder_(folder), label_(label) {}

  /// Asks them all at once.
  void prefetch() {
    Command cmd = command(folder_);
    cmd.arg("rev-parse");
    for (std::size_t i = 0; i < std::size(kRevParseQuestions); ++i) {
      // --git-path takes exactly one argument, so it is repeated before each of the five entries:
      // "--git-path objects --git-path refs" and so on.
      if (i >= kFirstGitPath && i <= kLastGitPath) cmd.arg("--git-path");
      cmd.arg(std::string(kRevParseQuestions[i]));
    }
    auto ran = collect(cmd, process::Stdio::Null);
    // A Git stopped, timed out or refused said nothing of the questions: asking again would only
    // hide why it ended.
    const bool said_nothing = !ran && ran.error().stage != process::RunStage::Start;
    auto run = finished(cmd, std::move(ran), label_);
    if (!run) {
      // Only this kind of failure is remembered. Any other leaves both `failure_` and `answers_`
      // empty, which sends `answer` to its one-by-one questions.
      if (said_nothing) failure_ = run.error();
      return;
    }
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < run->size();) {
      const std::size_t end = run->find('\n', at);
      if (end == std::string::npos) return;  // Git ends every answer with a line feed
      lines.push_back(run->substr(at, end - at));
      at = end + 1;
    }
    // The lines are matched to questions purely by position, so the count has to be exact. Eleven
    // questions with one path containing a line break give twelve lines, and the whole batch is
    // dropped.
    if (lines.size() == std::size(kRevParseQuestions)) answers_ = std::move(lines);
  }

  /// The answer to question `index`: a path as Git wrote it, anything else trimmed.
  Result<std::string> answer(std::size_t index) {
    // A remembered failure is given for every question, before any new Git run could start.
    if (failure_) return fail(*failure_);
    std::string said;
    if (answers_) {
      // Copied out, not moved, so the same question may be asked again.
      said = (*answers_)[index];
    } else if (index >= kFirstGitPath && index <= kLastGitPath) {
      said = QB_TRY(output(folder_, {"rev-parse", "--git-path", kRevParseQuestions[index]}, label_));
    } else {
      said = QB_TRY(output(folder_, {"rev-parse", kRevParseQuestions[index]}, label_));
    }
    return answers_a_path(index) ? reported_path(std::move(said)) : trimmed(std::move(said));
  }

 private:
  const fs::path& folder_;
  std::string_view label_;
  std::optional<std::vector<std::string>> answers_;
  std::optional<std::string> failure_;
};

// Two conditions: Git considers the folder part of a worktree, and that worktree starts exactly
// here. For a project at /p/sub inside a repository at /p the second fails, since the root
// resolves to /p.
Result<void> verify_worktree_root(const fs::path& folder, RevParseAnswers& answers) {
  std::string inside = QB_TRY(answers.answer(7));
  if (inside != "true") return fail("Git did not identify the selected folder as a worktree");
  auto project = resolve_canonical(folder);
  if (!project) return fail(fill("Could not resolve the selected project folder: {}", project.error()));
  std::string top = QB_TRY(answers.answer(kTopLevel));
  auto resolved_top = resolve_canonical(top);
  if (!resolved_top) return fail(fill("Could not resolve the Git worktree root: {}", resolved_top.error()));
  // Both sides went through realpath, so a project opened through a symbolic link still matches
  // the root Git reports.
  if (*resolved_top != *project) return fail(fill("Git resolved a different worktree root: {}", resolved_top->string()));
  return {};
}

}  // namespace

// For callers that need only this check. Nothing is prefetched, so just the two questions it uses
// are put to Git, each in a run of its own.
Result<void> verify_worktree_root(const fs::path& folder, std::string_view label) {
  RevParseAnswers answers(folder, label);
  return verify_worktree_root(folder, answers);
}

// The order matters: the .git directory is established from the file system before Git is asked
// anything, and later comparisons rely on `metadata` being canonical. Passing means all checks
// held; the first that does not decides the message.
Result<void> verify_publish_repository(const fs::path& folder, std::string_view label) {
  auto project = resolve_canonical(folder);
  if (!project) return fail(fill("Could not resolve the selected project folder: {}", project.error()));
  const fs::path metadata = *project / ".git";

  auto info = metadata_no_follow(metadata);
  if (!info) {
    return fail(fill("Publishing requires a standalone .git directory inside the selected project: {}",
                     system_text(info.error())));
  }
  // A linked worktree has a .git file here instead of a directory, and lstat shows a symbolic link
  // as a link, so both end in this refusal.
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
  // Git may give the common directory relative to where it ran, typically ".git", so it is joined
  // to the project path before being resolved.
  auto common = resolve_canonical(resolve_reported_path(*project, common_dir));
  if (!common) return fail(fill("Could not resolve the Git common directory: {}", common.error()));
  if (*common != metadata) return fail(fill("Git resolved a different common metadata directory: {}", common->string()));

  // Runs parallel to questions 2 to 6 and is indexed by `i - kFirstGitPath`: question 6, "index",
  // takes element 4, "index file". The two lists must keep the same order.
  static constexpr std::string_view kGitPathDescriptions[] = {
      "object directory", "reference directory", "HEAD file", "configuration file", "index file",
  };
  for (std::size_t i = kFirstGitPath; i <= kLastGitPath; ++i) {
    // The same word serves as the question put to Git and as the name expected below the metadata
    // directory.
    const std::string_view entry = kRevParseQuestions[i];
    const std::string_view description = kGitPathDescriptions[i - kFirstGitPath];
    std::string reported = QB_TRY(answers.answer(i));
    if (auto checked = verify_reported_metadata_path(*project, metadata, reported, entry, description); !checked) {
      return checked;
    }
  }

  // Here success of lstat is the refusal: these files point Git at metadata or objects kept
  // elsewhere, so their mere presence is enough, whatever they contain. ENOENT is the only result
  // that lets the check go on.
  for (const char* redirect : {"commondir", "objects/info/alternates", "objects/info/http-alternates"}) {
    const fs::path path = metadata / redirect;
    auto found = metadata_no_follow(path);
    if (found) return fail(fill("Git metadata redirects through {}; Quillbox will not publish this repository", path.string()));
    if (found.error() != ENOENT) {
      return fail(fill("Could not inspect Git metadata at {}: {}", path.string(), system_text(found.error())));
    }
  }

  // The last value is `strict`. Only the reflogs must be regular files with a single link; object
  // files may be hard-linked, as Git itself does when cloning from a local path.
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

  // Uses the answers already fetched, so after a successful prefetch this costs no further Git
  // run.
  if (auto root = verify_worktree_root(folder, answers); !root) return root;

  std::string shallow = QB_TRY(answers.answer(9));
  if (shallow == "true") return fail("Shallow Git repositories cannot be published because their hidden history was not reviewed");
  // Anything but the two expected words is refused too, so an answer that is not understood never
  // counts as a complete history.
  if (shallow != "false") return fail(fill("Git returned an invalid shallow-repository state: {}", shallow));

  std::string object_format = QB_TRY(answers.answer(10));
  if (object_format != "sha1") {
    return fail(fill("Git object format {} is not supported for GitHub publishing; Quillbox currently requires SHA-1",
                     object_format));
  }

  // Asked through `git config` and not as part of the rev-parse batch, so it takes a separate run,
  // made only once everything else has passed. A repository set to "reftable" is refused here.
  std::string reference_format = QB_TRY(configured_reference_format(folder, label));
  if (reference_format != "files") {
    return fail(fill(
        "Git reference format {} is not supported for GitHub publishing; Quillbox currently requires file-based refs",
        reference_format));
  }
  return {};
}

}  // namespace quillbox::git
