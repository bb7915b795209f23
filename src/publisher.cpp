/*
 * Publishes a local project folder to a GitHub repository and can undo its local work when
 * repository creation fails. The flow checks the request and the remote state, scans the project
 * again, prepares a commit, creates the repository if asked, pushes that exact commit over SSH,
 * confirms the branch with GitHub and then sets up origin. LocalPreparation carries the state
 * between these steps: each field is recorded next to the change it describes, because the
 * rollback decides from those fields what it may undo. The rollback compares the folder with those
 * records first and stops with a message when something else has changed it. From the push onwards
 * nothing is rolled back, since the commit may already be on GitHub.
 */
#include "publisher.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <utility>

#include "agent_tools.hpp"
#include "auth.hpp"
#include "catalog.hpp"
#include "commands.hpp"
#include "git.hpp"
#include "platform/process.hpp"
#include "platform/scratch.hpp"
#include "github.hpp"
#include "log.hpp"
#include "secrets.hpp"
#include "text.hpp"
#include "workspace.hpp"

namespace quillbox::publisher {
namespace {

namespace fs = std::filesystem;
namespace sys = platform::fs;

// Passed to update-ref as the expected old value, it makes Git refuse the update when the ref
// already exists.
constexpr std::string_view kZeroOid = "0000000000000000000000000000000000000000";
constexpr std::string_view kGitignore = ".gitignore";
// Push output is a few lines (no progress without a terminal); the cap only bounds a runaway.
constexpr std::size_t kPushOutputCap = 1 << 20;

// Trimming drops the line end Git prints, so that callers can compare the result directly with
// ids, ref names and messages.
Result<std::string> git_text(const fs::path& project, std::initializer_list<std::string_view> args,
                             std::string_view label) {
  return git::trimmed(QB_TRY(git::output(project, args, label)));
}

// A commit's tree and message through plumbing: `git show --format` would re-encode them for
// `i18n.logOutputEncoding` (UTF-16 turns a tree id into other bytes).
Result<std::string> tree_of(const fs::path& project, const std::string& commit, std::string_view label) {
  // The suffix peels the commit to its tree: for a commit C, "C^{tree}" resolves to the id of the
  // top folder C records.
  return git_text(project, {"rev-parse", "--verify", commit + "^{tree}"}, label);
}

// Reads the raw commit object, whose header lines end at the first blank line. An object with
// "tree ...", "author ...", a blank line and "Initial commit" gives "Initial commit". Without a
// blank line the message is empty, which the caller's comparison then rejects.
Result<std::string> message_of(const fs::path& project, const std::string& commit, std::string_view label) {
  const std::string object = QB_TRY(git::output(project, {"cat-file", "commit", commit}, label));
  const std::size_t body = object.find("\n\n");
  return git::trimmed(body == std::string::npos ? std::string() : object.substr(body + 2));
}

// The branch HEAD is on, from its full name: `symbolic-ref --short` writes "heads/main" when a tag
// "main" exists too, which would push to another branch.
Result<std::string> current_branch(const fs::path& project) {
  constexpr std::string_view kDetached = "Detached HEAD cannot be published automatically";
  // On a detached HEAD symbolic-ref fails, so the label given here serves as the message for that
  // case.
  const std::string ref = QB_TRY(git_text(project, {"symbolic-ref", "--quiet", "HEAD"}, kDetached));
  constexpr std::string_view kBranches = "refs/heads/";
  // "refs/heads/main" goes on and gives "main". A HEAD that points outside refs/heads/, or to the
  // bare prefix with no branch name, is refused, because the result is later put behind
  // "refs/heads/" for the push.
  if (!ref.starts_with(kBranches) || ref.size() == kBranches.size()) {
    return fail(std::string(kDetached) + ": HEAD points to " + ref);
  }
  return ref.substr(kBranches.size());
}

// An empty failpoint counts as success, so the calls between steps have no effect unless a test
// supplies one.
Result<void> at(const Failpoint& failpoint, std::string_view point) {
  if (!failpoint) return {};
  return failpoint(point);
}

bool git_entry_examinable(const fs::path& project) {
  struct stat info;
  return ::stat((project / ".git").c_str(), &info) == 0;
}

// Upper-case digits are refused because snapshots are compared as text with the lower-case ids Git
// prints.
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The name becomes part of web and SSH addresses, so only ASCII letters, digits and three
// punctuation marks pass. "." and ".." are made of accepted characters but mean folders in a path,
// hence the separate test. Since other bytes fail, the limit of 100 bytes is also a limit of 100
// characters.
bool valid_repository_name(std::string_view name) {
  if (name.empty() || name.size() > 100 || name == "." || name == "..") return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The prefix says what was reviewed: a commit, or the tree of files that have no commit yet. Only
// the form is checked here; whether the id fits the project is found by comparing it with a new
// scan and with the prepared commit or tree.
bool valid_snapshot(std::string_view snapshot) {
  std::string_view digits;
  if (snapshot.starts_with("commit:")) {
    digits = snapshot.substr(7);
  } else if (snapshot.starts_with("tree:")) {
    digits = snapshot.substr(5);
  } else {
    return false;
  }
  // The ends of the range are the lengths of a SHA-1 id (40) and a SHA-256 id (64). A length in
  // between passes here and can only fail at the later comparison.
  if (digits.size() < 40 || digits.size() > 64) return false;
  for (char c : digits) {
    if (!is_lower_hex(c)) return false;
  }
  return true;
}

// ---- the generated .gitignore ----

std::string gitignore_verify_error(const std::string& reason) {
  return "Could not verify the generated .gitignore before cleanup: " + reason;
}
constexpr std::string_view kGitignoreReplaced = "The generated .gitignore was replaced during publishing; Quillbox preserved it";

/// The bytes of the project's .gitignore when it still is the file `identity` names; none when it
/// is gone. Anything else at that path is someone else's. Only one byte more than the default is
/// read: enough to tell whether it still holds the default, whatever was appended meanwhile.
Result<std::optional<std::string>> read_own_gitignore(const fs::path& project, const FileIdentity& identity) {
  const std::string path = (project / kGitignore).string();
  auto found = sys::stat_if_exists(path, sys::Follow::No);
  if (!found) return fail(gitignore_verify_error(found.error().reason()));
  if (!*found) return std::optional<std::string>();
  if (!(*found)->is_regular()) return fail(std::string(kGitignoreReplaced));
  // Opening never blocks: a FIFO swapped in since the look fails the identity check instead.
  auto opened = sys::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!opened) {
    // The file may vanish between the look and the opening; that is the same answer as not finding
    // it at first.
    if (opened.error().not_found()) return std::optional<std::string>();
    // With O_NOFOLLOW this error means that a symbolic link now has the name, so the path no
    // longer holds the generated file.
    if (opened.error().code == ELOOP) return fail(std::string(kGitignoreReplaced));
    return fail(gitignore_verify_error(opened.error().reason()));
  }
  auto current = FileIdentity::from_file(opened->get());
  if (!current) return fail(gitignore_verify_error(current.error()));
  if (!current->same_file(identity)) return fail(std::string(kGitignoreReplaced));
  auto bytes = sys::read_up_to(opened->get(), secrets::DEFAULT_GITIGNORE.size());
  if (!bytes) return fail(gitignore_verify_error(bytes.error().reason()));
  return std::optional<std::string>(std::move(*bytes));
}

/// Removes the project's .gitignore if it still is the file `identity` names.
Result<void> remove_own_gitignore(const fs::path& project, const FileIdentity& identity) {
  // Only the identity matters here, not the bytes: an unfinished file differs from the default and
  // still has to be removable. The rollback compares the bytes separately, before it undoes
  // anything.
  QB_TRY(read_own_gitignore(project, identity));
  auto removed = sys::remove_file((project / kGitignore).string());
  if (!removed) return fail("Could not remove the generated .gitignore after the failed publish: " + removed.error().reason());
  return {};
}

/// Creates the default .gitignore exclusively. A file this call created but could not finish is
/// removed again, once its identity proves it is still that file.
Result<FileIdentity> create_default_gitignore(const fs::path& project, const Failpoint& failpoint) {
  // O_EXCL makes the call fail when anything has the name, a symbolic link included, so a file the
  // user put there after the check is not overwritten.
  auto created = sys::open((project / kGitignore).string(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (!created) {
    return fail("Could not create the default .gitignore without replacing an existing path: " +
                created.error().reason());
  }
  // Taken first, so an unfinished file can be told apart from one that replaced it.
  auto identity = FileIdentity::from_file(created->get());
  // Without an identity nothing could prove later that the path still holds this file, so it is
  // left in place rather than removed.
  if (!identity) return fail("Could not identify the generated .gitignore: " + identity.error());
  // Closes the file, tries to remove it and returns the original error, extended when the removal
  // failed too. Every failure after the identity is known goes through here, because the caller
  // receives no identity from a failed call and could not clean up itself.
  auto abandon = [&](std::string error) -> std::string {
    (void)created->close();
    return with_rollback(std::move(error), remove_own_gitignore(project, *identity));
  };
  // The same result holds an error from the failpoint or from the write, so both take the one
  // cleanup path below.
  Result<void> written = at(failpoint, "gitignore-write");
  if (written) {
    if (auto all = sys::write_all(created->get(), secrets::DEFAULT_GITIGNORE); !all) written = fail(all.error().reason());
  }
  if (!written) return fail(abandon("Could not write the default .gitignore: " + written.error()));
  Result<void> synced = at(failpoint, "gitignore-sync");
  if (synced) {
    if (auto flushed = sys::full_sync(created->get()); !flushed) synced = fail(flushed.error().reason());
  }
  if (!synced) return fail(abandon("Could not sync the default .gitignore: " + synced.error()));
  // Some file systems report a failed write only at close, so this result counts as much as that
  // of the write.
  if (auto closed = created->close(); !closed) {
    return fail(abandon("Could not write the default .gitignore: " + closed.error().reason()));
  }
  return std::move(*identity);
}

constexpr std::string_view kIdentityLabel = "Git author identity is not configured";
constexpr project_git::Operation kPublish{"publish", "publishing", false};

/// Asks for the author identity before a repository exists, so a publish that cannot commit
/// creates nothing. Once the repository exists, conditional includes (`includeIf` on its path or
/// branch) may bring an identity in: with any of them configured, a failure here is not final and
/// the check after `git init` decides.
Result<void> require_author_identity_before_init(const fs::path& project) {
  auto identity = git::output(project, {"var", "GIT_AUTHOR_IDENT"}, kIdentityLabel);
  if (identity) return {};
  // Git matches the pattern against names whose section is in lower case, so "includeif" also
  // finds entries spelled "includeIf" in the file.
  if (QB_TRY(git::succeeds(project, {"config", "--get-regexp", "^includeif\\."}, "Could not read the Git configuration"))) {
    return {};
  }
  // The failure reported is that of the identity, since the configuration query itself succeeded
  // and merely found no conditional include.
  return fail(std::move(identity).error());
}

// ---- preparation steps ----

Result<void> prepare_committed(LocalPreparation& prep, const fs::path& project, std::string_view snapshot) {
  prep.commit = QB_TRY(git_text(project, {"rev-parse", "HEAD"}, "Could not resolve the reviewed commit"));
  // Compares the whole text, prefix included. A "tree:" snapshot therefore fails here too: it
  // means that the project had no commit when it was reviewed and has one now.
  if ("commit:" + prep.commit != snapshot) {
    return fail("The local Git revision changed after the reviewed scan. Scan again");
  }
  prep.tree =
      QB_TRY(tree_of(project, prep.commit, "Could not resolve the reviewed commit tree"));
  // Local changes are only reported and do not stop the publish: the push names the commit by id,
  // so edits outside it cannot get in.
  if (QB_TRY(git::has_changes(project, "Could not inspect local changes"))) {
    prep.steps.emplace_back("Uncommitted local changes were not pushed; only the reviewed commit was published");
  }
  return {};
}

// Builds the first commit with separate low-level steps: stage, write the tree, create the commit
// object, then move the branch. Until the last step no ref points to the new commit, so the tree
// and message can be checked before the branch changes. The fields of `prep` must be set in this
// order, because after a failure the rollback reads how far the work got from them.
Result<void> prepare_initial_commit(LocalPreparation& prep, const fs::path& project, std::string_view snapshot,
                                    const Failpoint& failpoint) {
  // Asked before anything is written: without an identity there is nothing to publish.
  QB_TRY(git_text(project, {"var", "GIT_AUTHOR_IDENT"}, kIdentityLabel));
  // This has to come before staging: `git add -A` must already obey the ignore rules, and the new
  // file itself belongs in the commit.
  if (QB_TRY(secrets::needs_default_gitignore(project))) {
    prep.gitignore_identity = QB_TRY(create_default_gitignore(project, failpoint));
    prep.steps.emplace_back("Created a default .gitignore");
    QB_TRY(at(failpoint, "gitignore-created"));
  }
  // Taken before staging, this is the state the rollback puts back. In a repository that has no
  // index yet it records that absence, and restoring then means removing the index.
  prep.index_snapshot = QB_TRY(IndexSnapshot::capture(project));
  QB_TRY(at(failpoint, "index-captured"));
  // symbolic-ref also answers for a branch without commits, where rev-parse would fail. Once this
  // field is set, the rollback assumes that staging may have begun.
  prep.initial_ref = QB_TRY(git_text(project, {"symbolic-ref", "HEAD"}, "Could not determine the initial Git branch"));
  QB_TRY(at(failpoint, "branch-read"));
  QB_TRY(output_with_isolated_hooks(project, {"-c", "core.autocrlf=false", "add", "-A"},
                                    "Could not stage the initial commit"));
  // Recorded at once: the index is now this preparation's own, and the rollback may put back the
  // original only while the index is still exactly what staging left.
  prep.staged_index_snapshot = QB_TRY(IndexSnapshot::capture(project));
  QB_TRY(at(failpoint, "staged"));
  const std::string tree =
      git::trimmed(QB_TRY(output_with_isolated_hooks(project, {"write-tree"}, "Could not write the initial Git tree")));
  // write-tree may store cached tree data in the index, which changes its bytes but not its
  // content. Without this second capture the rollback could take Git's own rewrite for someone
  // else's change and refuse to restore.
  prep.staged_index_snapshot = QB_TRY(IndexSnapshot::capture(project));
  // Set before the comparison below, so that the rollback after a mismatch can check the index by
  // its tree.
  prep.tree = tree;
  QB_TRY(at(failpoint, "tree-written"));
  // The staged files must give exactly the tree that was reviewed. A file edited, added or deleted
  // since then changes the tree id, and the publish stops before a commit exists.
  if ("tree:" + tree != snapshot) {
    return fail("The local files changed after the reviewed scan. Scan again (reviewed " + std::string(snapshot) +
                ", prepared tree:" + tree + ")");
  }
  // commit-tree only writes an object. If a later check fails, that object may stay in the
  // repository, but no branch leads to it.
  const std::string commit = QB_TRY(
      git_text(project, {"commit-tree", tree, "-m", "Initial commit"}, "Could not create the initial commit object"));
  QB_TRY(at(failpoint, "commit-created"));
  // Reads the tree back from the stored commit instead of relying on the argument passed above, so
  // what was reviewed is tied to the commit that will be pushed.
  const std::string commit_tree = QB_TRY(tree_of(project, commit, "Could not verify the generated initial commit tree"));
  if (commit_tree != tree) {
    return fail("The initial commit tree changed after the safety review; Quillbox will not publish it");
  }
  const std::string message = QB_TRY(message_of(project, commit, "Could not verify the generated initial commit message"));
  if (message != "Initial commit") {
    return fail("The initial commit message changed unexpectedly; Quillbox will not publish it");
  }
  if (!prep.initial_ref) return fail("The initial branch reference is unavailable");
  // Set before the attempt, while `initial_commit_attached` follows after it. If the step fails in
  // between, it is unknown whether the branch moved, and the rollback then leaves index and
  // repository alone.
  prep.initial_ref_update_started = true;
  QB_TRY(at(failpoint, "ref-update"));
  // The zero old value makes this a creation only: if another process has committed to the branch
  // meanwhile, Git refuses instead of replacing that commit. Hooks are isolated because a ref
  // update can run one as well.
  QB_TRY(output_with_isolated_hooks(project, {"update-ref", *prep.initial_ref, commit, std::string(kZeroOid)},
                                    "Could not attach the initial commit to the local branch"));
  // Filled in only once the branch holds the commit, so in the rollback an empty `commit` means
  // that no ref of this preparation needs deleting.
  prep.commit = commit;
  prep.initial_commit_attached = true;
  prep.steps.emplace_back("Created initial commit");
  QB_TRY(at(failpoint, "commit-attached"));
  return {};
}

// Brings the project to a commit and branch that can be pushed, whatever it starts from: no
// repository, one without commits, or one with history. A failure may leave `prep` half filled;
// prepare_local then hands it to the rollback.
Result<void> prepare_steps(LocalPreparation& prep, const fs::path& project, std::string_view snapshot,
                           const Failpoint& failpoint) {
  if (prep.initialized_repository) {
    QB_TRY(require_author_identity_before_init(project));
    // Stored before `git init` runs, so that the rollback can recognize and remove the folder even
    // if the initialization fails half-way.
    prep.created_repository = QB_TRY(project_git::create_git_directory(project));
    QB_TRY(git::initialize_main_branch(project, "Could not initialize the local Git repository"));
    QB_TRY(project_git::record_initialized_files(*prep.created_repository));
    prep.steps.emplace_back("Initialized Git repository (branch main)");
    QB_TRY(at(failpoint, "initialized"));
  }
  // This check and the configuration check below also cover a repository that was there before,
  // and both come ahead of staging and commit creation.
  QB_TRY(git::verify_publish_repository(project, secrets::kVerifyLabel));
  QB_TRY(secrets::reject_executable_local_config(project));
  // An existing origin is refused early because the last stage runs `git remote add origin`, which
  // would fail after the push had already happened.
  if (QB_TRY(git::succeeds(project, {"remote", "get-url", "origin"}, "Could not inspect the origin remote"))) {
    return fail("The local repository already has an origin remote");
  }
  // HEAD resolves only when its branch has a commit. A repository that exists but has no commits
  // therefore takes the same path as one just created.
  if (QB_TRY(git::succeeds(project, {"rev-parse", "--verify", "HEAD"}, "Could not inspect the committed revision"))) {
    QB_TRY(prepare_committed(prep, project, snapshot));
  } else {
    QB_TRY(prepare_initial_commit(prep, project, snapshot, failpoint));
  }
  // Read last for both paths. With existing history a detached HEAD fails here, and the rollback
  // then finds no recorded change to undo.
  prep.branch = QB_TRY(current_branch(project));
  QB_TRY(at(failpoint, "prepared"));
  return {};
}

constexpr std::string_view kIndexChanged = "The Git index changed during publishing; Quillbox preserved it";

/// The index must still be what this preparation left: the written tree when there is one, else
/// the bytes of the last snapshot taken.
Result<void> ensure_index_unchanged(const LocalPreparation& prep, const fs::path& project) {
  // Comparing trees asks whether the staged content is the same, so a refresh of file times in the
  // index does not count as a change. Byte comparison is left for failures that came before a tree
  // was written.
  if (prep.tree) {
    const std::string current = git::trimmed(
        QB_TRY(output_with_isolated_hooks(project, {"write-tree"}, "Could not verify the Git index before cleanup")));
    if (current != *prep.tree) return fail(std::string(kIndexChanged));
    return {};
  }
  // The staged snapshot is preferred because after staging the original bytes can no longer be
  // expected. With neither snapshot nothing was recorded, and the check passes.
  const auto& expected = prep.staged_index_snapshot ? prep.staged_index_snapshot : prep.index_snapshot;
  if (expected && !QB_TRY(expected->matches_current())) return fail(std::string(kIndexChanged));
  return {};
}

/// Removes `path`, closing `fd` first; errors ignored (used to drop our own index lock).
void drop_lock(sys::Fd& fd, const std::string& path) {
  (void)fd.close();
  (void)sys::remove_file(path);
}

// ---- publish helpers ----

std::string web_address(std::string_view host, std::string_view owner, std::string_view name) {
  return "https://" + std::string(host) + "/" + std::string(owner) + "/" + std::string(name);
}

/// The owner and web address GitHub answered go into SSH addresses and the Git configuration, so
/// they must be what a repository of this name looks like.
Result<void> check_created_repository(const github::CreatedRepository& created, std::string_view name,
                                      std::string_view web_host) {
  if (!workspace::validate_repo_coordinate(created.owner_login, name)) {
    return fail("GitHub returned an invalid repository response: the owner login is not a valid GitHub account name");
  }
  // GitHub treats names without regard to case, so for the name "tool" an answer ending in "/Tool"
  // is accepted. Another host, owner or path is not.
  if (!text::equal_ignoring_ascii_case(created.html_url, web_address(web_host, created.owner_login, name))) {
    return fail("GitHub returned an invalid repository response: the repository web address is not " +
                web_address(web_host, created.owner_login, name));
  }
  return {};
}

/// The outcome of a blocking step whose own failure and the pool's must be told apart.
struct StepOutcome {
  // Wrapped this way, a failure of the step does not look like a failure to run it: QB_TRY around
  // run_blocking returns early only for the latter, and the caller handles this field itself.
  Result<void> result;
};

}  // namespace

// ---- records ----

Result<IndexSnapshot> IndexSnapshot::capture(const fs::path& project) {
  IndexSnapshot snapshot;
  // Git is asked for the path because it is not the same everywhere: a linked worktree keeps its
  // index outside the folder's own .git.
  snapshot.path = QB_TRY(git::git_path(project, "index", "Could not locate the Git index"));
  auto bytes = sys::read_bounded(snapshot.path.string(), secrets::kIndexFileLimit);
  // A missing index is a valid state and leaves `bytes` empty. Any other read failure stops the
  // preparation, because staging without a backup could not be undone.
  if (bytes) {
    snapshot.bytes = std::move(*bytes);
  } else if (!bytes.error().not_found()) {
    return fail("Could not back up the Git index at " + snapshot.path.string() + ": " + bytes.error().reason());
  }
  return snapshot;
}

Result<bool> IndexSnapshot::matches_current() const {
  // A symbolic link at the path counts as a change, whatever it points to. If this look fails, the
  // read below decides.
  if (auto found = sys::stat(path.string(), sys::Follow::No); found && S_ISLNK(found->mode)) return false;
  auto current = sys::read_bounded(path.string(), secrets::kIndexFileLimit);
  if (!bytes) {
    // No index was recorded, so one that can be read is a change. One over the size limit is too:
    // the error still proves that a file is there.
    if (current || current.error().code == EFBIG) return false;  // an index appeared
    if (current.error().not_found()) return true;
    return fail("Could not inspect the Git index: " + current.error().reason());
  }
  // A failed read also counts as changed, so in doubt the callers keep the index instead of
  // replacing it.
  return current && *current == *bytes;
}

// ---- rollback ----

Result<void> LocalPreparation::ensure_generated_gitignore_unchanged(const fs::path& project) const {
  if (!gitignore_identity) return {};
  const auto bytes = QB_TRY(read_own_gitignore(project, *gitignore_identity));
  // A file that is gone passes, as nothing of the user's can be lost with it. An edited one stops
  // the rollback before its first change, because the rollback would otherwise delete those edits
  // at the end.
  if (bytes && *bytes != secrets::DEFAULT_GITIGNORE) {
    return fail("The generated .gitignore was edited during publishing; Quillbox preserved it");
  }
  return {};
}

// Puts the index back as it was before staging. It takes Git's lock, shows under it that index and
// branch are still as the preparation left them, and then replaces or removes the index. The
// generated commit must already be detached from the branch, since a branch that resolves is taken
// for someone else's commit.
Result<void> LocalPreparation::restore_index(const fs::path& project) const {
  if (!index_snapshot) return {};
  if (!staged_index_snapshot) {
    // Staging never changed the index (Git replaces it whole or not at all): once it is shown
    // unchanged there is nothing to put back.
    if (!QB_TRY(index_snapshot->matches_current())) return fail(std::string(kIndexChanged));
    return {};
  }
  if (!initial_ref) return fail("The initial branch reference is unavailable");
  const IndexSnapshot& expected = staged_index_snapshot ? *staged_index_snapshot : *index_snapshot;
  if (expected.path != index_snapshot->path) return fail("The Git index path changed during publishing");
  // The lock has to carry the name Git itself would use, which is the index name with ".lock"
  // added: "index" gives "index.lock" in the same folder.
  const std::string name = index_snapshot->path.filename().string();
  if (name.empty() || !text::is_valid_utf8(name)) return fail("The Git index path has an invalid file name");
  const std::string index_path = index_snapshot->path.string();
  const std::string lock_path = (index_snapshot->path.parent_path() / (name + ".lock")).string();

  // Git's own lock: while we hold it no Git process changes the index.
  auto locked = sys::open(lock_path, O_WRONLY | O_CREAT | O_EXCL, 0666);
  // The lock file may belong to a running Git process, so it is neither waited for nor removed
  // here.
  if (!locked) {
    return fail("Could not lock the Git index for recovery; Quillbox preserved it: " + locked.error().reason());
  }
  sys::Fd lock = std::move(*locked);
  // Every failure while the lock is held must leave through this function. A plain QB_TRY would
  // return with the lock file still on disk, and later Git commands would refuse to change the
  // index.
  auto release_and = [&](std::string error) {
    drop_lock(lock, lock_path);
    return fail(std::move(error));
  };
  // The comparison only counts once the lock is held; one made earlier could be out of date by the
  // time the index is replaced.
  auto matches = expected.matches_current();
  if (!matches) return release_and(matches.error());
  if (!*matches) return release_and(std::string(kIndexChanged));

  git::Command head = git::command(project);
  head.arg("symbolic-ref").arg("HEAD");
  auto branch = git::checked_output(std::move(head), "Could not verify the initial branch before index recovery");
  if (!branch) return release_and(branch.error());
  if (git::trimmed(*branch) != *initial_ref) {
    return release_and("The initial branch changed during publishing; Quillbox preserved the Git index");
  }
  // The branch must not resolve at this point. The rollback deletes its own commit first, so a
  // commit found here came from another process, and its index must stay.
  auto concurrent =
      git::succeeds(project, {"rev-parse", "--verify", *initial_ref}, "Could not verify the initial branch before index recovery");
  if (!concurrent) return release_and(concurrent.error());
  if (*concurrent) {
    return release_and("A concurrent commit appeared during publishing; Quillbox preserved the Git index");
  }

  // Follows Git's own way of updating an index: the full content goes into the lock file, is
  // synced and closed, and the file is renamed over the index. A reader sees the old index or the
  // new one, not a partial one, and the rename releases the lock at the same time.
  if (index_snapshot->bytes) {
    Result<void> prepared;
    if (auto written = sys::write_all(lock.get(), *index_snapshot->bytes); !written) {
      prepared = fail(written.error().reason());
    } else if (auto synced = sys::full_sync(lock.get()); !synced) {
      prepared = fail(synced.error().reason());
    } else if (auto closed = lock.close(); !closed) {
      prepared = fail(closed.error().reason());
    }
    if (!prepared) return release_and("Could not prepare the Git index recovery: " + prepared.error());
    if (auto renamed = sys::rename_replace(lock_path, index_path); !renamed) {
      return release_and("Could not restore the Git index: " + renamed.error().reason());
    }
    return {};
  }
  (void)lock.close();
  // There was no index before, so the staged one is removed while the lock still stands. The lock
  // is removed even if that fails, and the index error is the one reported.
  std::optional<std::string> index_error;
  if (auto removed = sys::remove_file(index_path); !removed) {
    index_error = "Could not remove the temporary Git index: " + removed.error().reason();
  }
  auto unlocked = sys::remove_file(lock_path);
  if (index_error) return fail(*index_error);
  if (!unlocked) return fail("Could not release the Git index lock: " + unlocked.error().reason());
  return {};
}

// Undoes the local preparation in reverse order, with checks ahead of the destructive steps. It
// stops at the first thing that does not match the records, and what has not been undone by then
// stays. There are two cases: a repository created by this publish, and an existing one without
// commits that was staged into. For a project with history neither applies.
Result<void> LocalPreparation::rollback(const fs::path& project) const {
  QB_TRY(ensure_generated_gitignore_unchanged(project));
  // The update was begun but not confirmed, so a commit on the branch could be this one or someone
  // else's. Deleting it or restoring the index would be a guess.
  if (initial_ref_update_started && !initial_commit_attached) {
    return fail(
        "The initial branch update did not complete cleanly; Quillbox preserved the Git index and repository to avoid "
        "overwriting concurrent work");
  }
  if (created_repository) {
    // The checks below ask Git, so the repository must first be shown to be the one created here.
    const bool present = QB_TRY(project_git::created_repository_present(project, *created_repository, kPublish));
    // If `git init` did not finish, Git cannot be asked about the folder, so the checks are
    // skipped and the removal below judges by what it finds inside.
    if (present && created_repository->initialized) {
      if (!commit.empty()) {
        const std::string head =
            QB_TRY(git_text(project, {"rev-parse", "HEAD"}, "Could not verify the generated Git commit before cleanup"));
        if (head != commit) return fail("Local Git history changed during publishing; Quillbox preserved it");
        const std::string commit_tree = QB_TRY(tree_of(project, commit, "Could not verify the generated Git tree before cleanup"));
        // The commit must still lead to the tree recorded during preparation; a missing record is
        // treated like a difference.
        if (!tree || *tree != commit_tree) {
          return fail("The generated Git tree changed during publishing; Quillbox preserved it");
        }
        if (QB_TRY(git::has_changes(project, "Could not verify the generated worktree before cleanup"))) {
          return fail("Local files changed during publishing; Quillbox preserved the Git repository");
        }
        const std::string refs = QB_TRY(git_text(project, {"for-each-ref", "--format=%(refname) %(objectname)"},
                                                 "Could not verify generated Git refs before cleanup"));
        // Exactly one ref is expected, for example "refs/heads/main" followed by the commit id. A
        // tag or second branch made meanwhile adds a line, the texts differ, and the repository is
        // kept.
        const std::string expected = initial_ref ? *initial_ref + " " + commit : std::string();
        if (refs != expected) return fail("Git refs changed during publishing; Quillbox preserved the repository");
        if (initial_ref) {
          // Passing the commit as old value lets Git delete the branch only if it still points
          // there, which covers a commit made after the checks above.
          QB_TRY(output_with_isolated_hooks(project, {"update-ref", "-d", *initial_ref, commit},
                                            "Could not remove the generated initial commit"));
        }
      } else {
        if (QB_TRY(git::succeeds(project, {"rev-parse", "--verify", "HEAD"}, "Could not verify Git refs before cleanup"))) {
          return fail("A Git commit appeared during publishing; Quillbox preserved it");
        }
        // The HEAD test sees only the current branch. This one also finds tags and other branches,
        // which would be lost with the repository.
        const std::string refs =
            QB_TRY(git_text(project, {"for-each-ref", "--format=%(refname)"}, "Could not verify Git refs before cleanup"));
        if (!refs.empty()) return fail("Git refs appeared during publishing; Quillbox preserved the repository");
        if (index_snapshot) QB_TRY(ensure_index_unchanged(*this, project));
      }
      // Needed even though the repository is about to go: the removal accepts little besides HEAD,
      // config and empty folders, so a leftover index would make it keep the repository.
      QB_TRY(restore_index(project));
    }
    if (present) {
      // Once staging may have begun, the objects in the repository are this publish's own.
      project_git::Operation operation = kPublish;
      // From staging on, objects in the repository are expected. The removal then keeps such a
      // repository without an error instead of reporting foreign content.
      operation.writes_objects = initial_ref.has_value();
      QB_TRY(project_git::remove_created_repository(project, *created_repository, commit, operation));
    }
  } else if (!initialized_repository && initial_ref) {
    // An existing repository is not removed, only its branch and index are put back. `initial_ref`
    // is set only on the path that makes a first commit, so a project with history does not get
    // here.
    if (initial_commit_attached) {
      const std::string current = QB_TRY(
          git_text(project, {"rev-parse", *initial_ref}, "Could not verify the generated initial commit before cleanup"));
      if (current != commit) return fail("The initial branch changed during publishing; Quillbox preserved it");
    }
    // Checked while the branch still exists: if the index was changed by someone else, the
    // rollback ends here with the generated commit still attached.
    QB_TRY(ensure_index_unchanged(*this, project));
    if (initial_commit_attached) {
      QB_TRY(output_with_isolated_hooks(project, {"update-ref", "-d", *initial_ref, commit},
                                        "Could not remove the generated initial commit"));
    }
    QB_TRY(restore_index(project));
  }
  // Comes last because the generated file is part of the staged content: removing it earlier would
  // show up as a local change and make the checks above fail.
  if (gitignore_identity) QB_TRY(remove_own_gitignore(project, *gitignore_identity));
  return {};
}

// ---- local preparation ----

Result<void> validate_request(const models::PublishRequest& request) {
  // Trims the name itself, so the result is the same for a caller that has not trimmed the request
  // yet.
  if (!valid_repository_name(text::trim_white_space(request.name))) {
    return fail("Repository names must be 1-100 characters using letters, numbers, dots, hyphens, or underscores");
  }
  // Counts code points rather than bytes: 350 accented letters pass although they take 700 bytes
  // in UTF-8.
  if (text::code_point_count(request.description) > 350) {
    return fail("Repository descriptions cannot exceed 350 characters");
  }
  if (!valid_snapshot(request.scanSnapshot)) return fail("The reviewed safety snapshot is missing or invalid");
  return {};
}

// Keeps the original error in front, so that a failed cleanup does not hide its cause. "A" with
// the cleanup error "B" becomes "A. Cleanup also failed: B".
std::string with_rollback(std::string error, const Result<void>& cleanup) {
  if (cleanup) return error;
  return error + ". Cleanup also failed: " + cleanup.error();
}

// Points core.hooksPath at a fresh scratch folder for this one command, so the project's own hooks
// do not run. The option on the command line outranks the configuration files, and `hooks` stays
// in scope until Git has finished.
Result<std::string> output_with_isolated_hooks(const fs::path& project, const std::vector<std::string>& arguments,
                                               std::string_view label) {
  auto hooks = platform::scratch::Folder::create(platform::scratch::Purpose::Hooks);
  if (!hooks) return fail("Could not isolate Git hooks: " + hooks.error());
  git::Command command = git::command(project);
  command.arg("-c").arg("core.hooksPath=" + hooks->path().string());
  for (const auto& argument : arguments) command.arg(argument);
  return git::checked_output(std::move(command), label);
}

Result<LocalPreparation> prepare_local(const fs::path& project, std::string_view snapshot, const Failpoint& failpoint) {
  LocalPreparation prep;
  // Recorded before anything is created, as the answer changes once .git exists. It decides
  // whether prepare_steps initializes a repository and tells the rollback whose repository it is
  // dealing with.
  prep.initialized_repository = !git_entry_examinable(project);
  if (auto prepared = prepare_steps(prep, project, snapshot, failpoint); !prepared) {
    // The rollback works from whatever `prep` holds at this point, which is why prepare_steps
    // fills it in place instead of returning a finished value.
    return fail(with_rollback(std::move(prepared).error(), prep.rollback(project)));
  }
  return prep;
}

// ---- push and origin ----

Result<void> push_exact_commit(const fs::path& project, std::string_view url, std::string_view branch,
                               std::string_view commit, const PushOptions& options) {
  // The push runs with another repository as its Git directory, so the path to the objects has to
  // be resolved here, on its own.
  auto objects = sys::canonicalize(
      QB_TRY(git::git_path(project, "objects", "Could not locate the Git object directory")).string());
  if (!objects) return fail("Could not resolve the Git object directory: " + objects.error().reason());
  auto temp = platform::scratch::Folder::create(platform::scratch::Purpose::Push);
  if (!temp) return fail("Could not isolate the Git push: " + temp.error());
  const fs::path repository = temp->path() / "push.git";

  // The push starts from an empty bare repository that borrows the project's objects as an
  // alternate. The project's own configuration, refs and hooks thus play no part, and nothing has
  // to be copied.
  QB_TRY(git::init_isolated_bare(repository, "Could not initialize the isolated push repository"));

  git::Command push{std::string(git::kProgram)};
  // Packing the objects (delta windows on every core) takes more than an inspection, and more
  // the more objects the history holds.
  push.memory_limit = secrets::push_memory_limit(secrets::stored_objects(fs::path(*objects)), secrets::machine_memory());
  push.current_dir(project);
  git::sanitize_repository_environment(push);
  push.set_env("GIT_DIR", repository.string());
  push.set_env("GIT_ALTERNATE_OBJECT_DIRECTORIES", git::alternate_entry(fs::path(*objects)));
  // Replacement refs can make Git show another object under an id; with this set, the objects used
  // are the ones the ids really name.
  push.set_env("GIT_NO_REPLACE_OBJECTS", "1");
  git::ignore_outside_configuration(push);
  // BatchMode: ssh must fail rather than ask for a password, a passphrase or a host key.
  push.set_env("GIT_SSH_COMMAND", agent_tools::quote_word(options.ssh_program) + " -o BatchMode=yes");
  // Stated outright, so that Git does not have to work out from the program's name which options
  // it understands.
  push.set_env("GIT_SSH_VARIANT", "ssh");
  push.set_env("GIT_ALLOW_PROTOCOL", "ssh");
  // Git takes "-c" settings only ahead of the subcommand, so these and the arguments below must be
  // added before "push".
  for (const char* item : {"-c", "core.fsmonitor=false", "-c", "push.followTags=false", "-c", "push.recurseSubmodules=no"}) {
    push.arg(item);
  }
  // The objects sent are those the review listed: the same walk, from the commits themselves.
  for (std::string_view item : secrets::kOneHistoryArguments) push.arg(std::string(item));
  for (const char* item : {"push", "--no-verify", "--no-follow-tags", "--recurse-submodules=no"}) push.arg(item);
  push.arg(std::string(url));
  // The source is a commit id, so the push does not depend on where a local branch points by now.
  // The destination needs its full name, because an id does not tell Git whether a new ref is a
  // branch or a tag. Without a leading "+" Git refuses to overwrite remote history that is not an
  // ancestor.
  push.arg(std::string(commit) + ":refs/heads/" + std::string(branch));
  // A transfer has its own, longer time without progress instead of the step's.
  const platform::process::BoundsScope transfer(platform::process::thread_bounds().stop_only());
  QB_TRY(git::checked_output_capped_internal(std::move(push), kPushOutputCap, options.time_limit,
                                             "Could not push the repository"));
  return {};
}

Result<void> add_origin_and_track(const fs::path& project, std::string_view url, std::string_view branch) {
  // For the branch "main" the calls leave branch.main.remote set to "origin" and branch.main.merge
  // to "refs/heads/main". They are separate commands: if a later one fails, the earlier settings
  // remain.
  QB_TRY(git::output(project, {"remote", "add", "origin", url}, "Could not add the origin remote"));
  const std::string branch_text(branch);
  QB_TRY(git::output(project, {"config", "branch." + branch_text + ".remote", "origin"},
                     "Could not configure the local upstream remote"));
  QB_TRY(git::output(project, {"config", "branch." + branch_text + ".merge", "refs/heads/" + branch_text},
                     "Could not configure the local upstream branch"));
  return {};
}

// The push goes to an address from a separate repository, so Git does not update origin/<branch>
// in the project. This writes that ref directly, and must therefore follow the check that GitHub
// holds the commit.
Result<void> record_pushed_branch(const fs::path& project, std::string_view branch, std::string_view commit) {
  const std::string ref = "refs/remotes/origin/" + std::string(branch);
  QB_TRY(output_with_isolated_hooks(project, {"update-ref", "-m", "publish: pushed and verified", ref, std::string(commit)},
                                    "Could not record " + ref + " as pushed"));
  return {};
}

// ---- the publish flow ----

PublishOptions options_for(const state::AppState& state) {
  // Takes only the SSH host and program from the application's inputs; the other options keep
  // their defaults.
  PublishOptions options;
  options.ssh_host = state.inputs().github_ssh_host;
  options.push.ssh_program = state.inputs().ssh_program;
  return options;
}

Result<models::PublishResult> publish(state::AppState& state, runtime::Runtime& runtime, models::PublishRequest request,
                                      const PublishOptions& options) {
  // Trimmed before the checks, so that the validated name is the very text used in addresses and
  // messages below. `name` refers to this field, which must not change afterwards.
  request.name = std::string(text::trim_white_space(request.name));
  request.description = std::string(text::trim_white_space(request.description));
  const std::string& name = request.name;
  QB_TRY(validate_request(request));
  const models::WorkspaceRoot root = QB_TRY(state.workspace_root(request.rootId));
  const fs::path project = QB_TRY(commands::validate_local_project(runtime, "workspace validation", root, request.folder));
  // Kept in scope until the function returns, so it covers the preparation, the push and a
  // possible rollback.
  const auto lease = QB_TRY(state.acquire_operation(project));

  const std::string token = QB_TRY(auth::require_token(state.credentials()));
  const github::GitHubClient& github = state.github();
  const std::string login = QB_TRY(github.current_user(token));
  // The login becomes part of SSH addresses and of the Git configuration.
  if (!workspace::validate_repo_coordinate(login, name)) {
    return fail("GitHub returned an invalid user response: the login is not a valid GitHub account name");
  }
  const std::string coordinate = login + "/" + name;
  // Three answers are possible: no value means that the repository does not exist, false that it
  // does, and true that it is archived. All GitHub checks up to here precede the first local
  // change, so a refusal leaves the project untouched.
  const std::optional<bool> archived = QB_TRY(github.repo_state(login, name, token));
  if (request.useExistingRepository) {
    if (!archived) return fail("The repository " + coordinate + " no longer exists");
    if (*archived) return fail("The repository " + coordinate + " is archived; unarchive it before publishing");
  } else if (archived) {
    return fail("The repository " + coordinate + " already exists");
  }

  const models::PublishScanResult scan =
      QB_TRY(runtime.run_blocking("secret scan", [project] { return secrets::scan_publish(project); }));
  // The scan is run again because the files may have changed since the review. Equal snapshots
  // mean that the findings below belong to the content the user saw.
  if (scan.snapshot != request.scanSnapshot) {
    return fail("The local Git content changed after the reviewed scan. Run the safety scan again");
  }
  std::size_t lfs = 0;
  std::size_t critical = 0;
  for (const auto& finding : scan.findings) {
    // Findings that cannot be overridden are reported as LFS pointers. They are tested first and
    // without regard to `overrideRisks`, so consent to other risks does not let them through.
    if (!finding.canOverride) ++lfs;
    if (finding.severity == models::FindingSeverity::Critical) ++critical;
  }
  if (lfs > 0) {
    return fail("Publish blocked by " + std::to_string(lfs) +
                " Git LFS pointer(s). Quillbox cannot override LFS findings because the referenced payloads were not "
                "scanned or uploaded");
  }
  // Files the scan skipped block just like critical findings: with 0 critical and 2 skipped the
  // publish stops unless the user chose to override. Findings of lower severity do not block.
  if (!request.overrideRisks && (critical > 0 || scan.skipped > 0)) {
    return fail("Publish blocked by the safety scan: " + std::to_string(critical) + " critical finding(s), " +
                std::to_string(scan.skipped) + " unscanned text file(s)");
  }

  LocalPreparation prep = QB_TRY(runtime.run_blocking(
      "local Git preparation", [project, snapshot = request.scanSnapshot, failpoint = options.failpoint] {
        return prepare_local(project, snapshot, failpoint);
      }));

  // Both start from the login and are replaced by what GitHub answers when it creates the
  // repository.
  std::string owner = login;
  std::string url = web_address(options.web_host, login, name);
  const bool create = !request.useExistingRepository;
  if (create) {
    auto created = github.create_repo(name, request.description, request.isPrivate, token);
    if (created) {
      // An answer that fails this check is turned into a failed creation, so it goes through the
      // same question below of whether the repository exists after all.
      if (auto checked = check_created_repository(*created, name, options.web_host); !checked) {
        created = fail(checked.error());
      }
    }
    if (!created) {
      const std::string& error = created.error();
      // An error does not prove that nothing was created, as the answer may have been lost on the
      // way. So GitHub is asked again. If it cannot say, or says that the repository exists, the
      // local commit is kept; only a clear "does not exist" leads to the rollback.
      auto again = github.repo_state(login, name, token);
      if (!again) {
        return fail(error + ". Quillbox could not determine whether GitHub created the repository (" + again.error() +
                    "), so it preserved the reviewed local commit for recovery");
      }
      if (*again) {
        return fail(error + ". GitHub now reports " + url +
                    " exists, so Quillbox preserved the reviewed local commit for recovery");
      }
      auto cleanup = runtime.run_blocking("local Git rollback", [&prep, project] { return prep.rollback(project); });
      return fail(with_rollback(error, cleanup));
    }
    owner = created->owner_login;
    url = created->html_url;
  }

  // Both texts name the same repository: the URL form is used for the push, and the scp-like form
  // is what the project keeps as origin.
  const std::string push_url = "ssh://git@" + options.ssh_host + "/" + owner + "/" + name + ".git";
  const std::string origin_url = "git@" + options.ssh_host + ":" + owner + "/" + name + ".git";
  // `pushed` is the verified commit, or empty after a failed push or verification: origin/<branch>
  // then stays unset, since nothing on GitHub is known to be that commit.
  auto set_up_origin = [&](std::string_view step, std::string pushed) {
    return runtime.run_blocking(step, [project, origin_url, branch = prep.branch, pushed = std::move(pushed)] {
      Result<void> tracked = add_origin_and_track(project, origin_url, branch);
      // Runs only after the remote and the tracking settings are in place, so origin/<branch> is
      // not recorded for a remote that could not be added.
      if (tracked && !pushed.empty()) tracked = record_pushed_branch(project, branch, pushed);
      return StepOutcome{std::move(tracked)};
    });
  };

  const StepOutcome pushed = QB_TRY(runtime.run_blocking("Git push", [project, push_url, &prep, push = options.push] {
    return StepOutcome{push_exact_commit(project, push_url, prep.branch, prep.commit, push)};
  }));
  Result<void> delivered = pushed.result;
  if (delivered) {
    // A push that reports success is still confirmed by asking GitHub for the branch. A failed
    // query and a different commit are both treated as not delivered.
    auto head = github.branch_head(owner, name, prep.branch, token);
    if (!head) {
      delivered = fail(head.error());
    } else if (!text::equal_ignoring_ascii_case(*head, prep.commit)) {
      delivered = fail("GitHub branch verification returned " + *head + ", expected " + prep.commit);
    }
  }
  // No rollback here: the remote branch may have moved, and the local commit is needed to try
  // again. Origin is set up without recording a pushed branch, and the message says whether that
  // worked.
  if (!delivered) {
    const StepOutcome recovery = QB_TRY(set_up_origin("recovery setup", std::string()));
    return fail(delivered.error() + ". Quillbox preserved the repository at " + url +
                " and the reviewed local commit rather than risk deleting concurrent remote work. " +
                (recovery.result ? std::string("Local origin was configured for recovery")
                                 : "Local origin setup also failed: " + recovery.result.error()));
  }

  const StepOutcome tracking = QB_TRY(set_up_origin("local tracking setup", prep.commit));
  // Reports success even if the local tracking setup failed, since the commit is verified on
  // GitHub by now. That failure appears as a warning among the steps. Only the steps are moved out
  // of `prep`; its branch and commit are still used below.
  models::PublishResult result{true, url, std::move(prep.steps)};
  if (create) {
    result.steps.push_back("Created " + std::string(request.isPrivate ? "private" : "public") + " repo " + owner + "/" +
                           name);
  } else {
    result.steps.push_back("Published to existing repo " + owner + "/" + name + " without force");
  }
  result.steps.push_back("Pushed and verified branch " + prep.branch + " at " + prep.commit);
  result.steps.push_back(tracking.result
                             ? "Added remote origin " + origin_url
                             : "Warning: the GitHub push succeeded, but local origin setup failed: " +
                                   tracking.result.error());
  return result;
}

// Wraps the publish with an entry in the activity log. A failed publish returns before anything is
// recorded here, and a failed entry becomes a warning, because the project is already on GitHub
// and an error would suggest otherwise.
Result<models::PublishResult> publish_repo(state::AppState& state, runtime::Runtime& runtime,
                                           const models::PublishRequest& request, const PublishOptions& options) {
  const std::string target = catalog::local_target({request.rootId, request.folder});
  models::PublishResult result = QB_TRY(publish(state, runtime, request, options));
  if (auto recorded = state.record_activity("publish", target, "success",
                                            std::string("Published the reviewed project snapshot to GitHub"));
      !recorded) {
    log::warn(commands::kLogTarget, "The project was published, but its activity could not be recorded: " + recorded.error());
    result.steps.emplace_back("Warning: publishing succeeded, but Quillbox could not update its activity log");
  }
  return result;
}

}  // namespace quillbox::publisher
