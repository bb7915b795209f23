#include "secrets.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "git.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/scratch.hpp"
#include "text.hpp"

namespace quillbox::secrets {
namespace fs = std::filesystem;
namespace process = platform::process;

namespace {

// The local keys that run or redirect a program, and the same keys under another name (a helper
// for one URL, the program of one signature format). Every other key that names a program (pager,
// editor, alias, signature checks, submodule update) is harmless here: no Git run of the program
// starts it (git::command), so such a repository publishes.
constexpr std::string_view kExecutableConfig =
    R"(^(include\.path|includeif\..*\.path|core\.(attributesfile|fsmonitor|hookspath|sshcommand)|)"
    R"(filter\..*\.(clean|process|smudge)|diff\..*\.(command|textconv)|credential\.helper|credential\..*\.helper|)"
    R"(gpg\.program|gpg\.ssh\.program|gpg\..*\.program|url\..*\.(insteadof|pushinsteadof))$)";
constexpr std::string_view kPromisorConfig = R"(^(extensions\.partialclone|remote\..*\.(promisor|partialclonefilter))$)";

// The commits of the history, one id a line: what `history_changes` reads.
git::Command history_commits(const RepoContext& context, const std::string& revision) {
  git::Command cmd = context.command();
  for (const char* item : {"rev-list", revision.c_str(), "--"}) cmd.arg(item);
  return cmd;
}

// The paths each commit it is given added, changed or deleted: all of a root commit's; for a merge
// those that differ from every parent (a path taken unchanged from one parent was named by that
// parent's own commits), so the listing costs what the history holds, not what each merge would
// print against each parent. Plumbing: no setting of the folder or the user (`log.showRoot`,
// `diff.orderFile`, ...) changes what it names or its order, and submodules are named whatever a
// `.gitmodules` of the work tree says to ignore.
git::Command history_changes(const RepoContext& context) {
  git::Command cmd = context.command();
  for (const char* item : {"-c", "core.deltaBaseCacheLimit=32m", "diff-tree", "--stdin", "--root", "-c", "-r",
                           "--name-only", "-z", "--no-renames", "--no-commit-id", "--ignore-submodules=none"}) {
    cmd.arg(item);
  }
  return cmd;
}

Result<models::PublishScanResult> scan_revision(const fs::path& project, const std::string& revision,
                                                const ScanOptions& options) {
  // The repository's own objects (a standalone .git, as checked): a history plain Git lists here is
  // never refused for its size.
  StoredObjects store = QB_TRY(StoredObjects::walk(project, project / ".git/objects"));
  const RepoContext context{project, std::nullopt, std::nullopt, review_memory_limit(store.count(), machine_memory())};
  QB_TRY(store.check_second_copies(context, options));
  ScanAccumulator accumulator;
  // The path history names every path an environment file has had, but only a history whose trees
  // hold one needs it: it starts once a reader saw such a tree, and runs beside the rest of the
  // listing, keeping only the environment files it names. Its failure is reported only after those
  // of the listing steps, as if it ran after them. It ends early when they fail.
  std::atomic<bool> abandoned{false};
  std::vector<std::string> environment_files;
  std::optional<Result<void>> history_run;
  auto list_history = [&] {
    std::string pending;
    auto keep = [&](std::string_view record) -> Result<void> {
      std::string path = text::lossy_utf8(record);
      if (!path.empty() && is_environment_file(path)) environment_files.push_back(std::move(path));
      return {};
    };
    auto take = [&](std::string_view bytes) -> Result<void> {
      if (abandoned.load()) return fail("Could not enumerate historical Git paths: the scan ended");
      return take_records(pending, bytes, '\0', keep);
    };
    try {
      history_run = piped_listing(history_commits(context, revision), history_changes(context), take,
                                  "Could not enumerate historical Git paths");
      if (*history_run && !pending.empty()) (void)keep(pending);
    } catch (const std::exception& error) {
      history_run = fail(std::string("Could not enumerate historical Git paths: ") + error.what());
    }
  };
  std::thread history_thread;
  bool history_started = false;
  auto start_history = [&] {
    if (std::exchange(history_started, true)) return;
    try {
      history_thread = std::thread(process::with_thread_bounds(list_history));
    } catch (const std::system_error&) {
      list_history();
    }
  };
  struct JoinOnExit {
    std::thread& thread;
    std::atomic<bool>& abandoned;
    ~JoinOnExit() {
      abandoned.store(true);
      if (thread.joinable()) thread.join();
    }
  } join_history{history_thread, abandoned};

  // Each object is read while the listing goes on, in the order Git lists them, and carries its
  // label with it: nothing of the listing is kept beyond the objects on their way.
  ObjectReading reading(context, FindingLocation::History, options);
  bool cut = false;
  ReachableObjectsParser parser([&](ListedObject&& listed) -> Result<void> {
    store.reach(listed.oid);
    if (reading.add(listed.oid, listed.paths, listed.place)) {
      if (!history_started && reading.environment_file_seen()) start_history();
      return {};
    }
    cut = true;
    return fail("Could not enumerate the reachable Git objects: the scan ended");
  });
  // Git keeps every object it has listed; of its cache of delta bases (96 MB by default) a third
  // reads as fast, and the rest is what a 10 M-object listing needs within Git's memory limit
  // (the path history above alike).
  auto listed = listing(context.command(), {"-c", "core.deltaBaseCacheLimit=32m", "rev-list", "--objects", "-z", revision},
                        [&](std::string_view bytes) { return parser.feed(bytes); }, "Could not enumerate the reachable Git objects");
  if (listed) listed = std::move(parser).finish();
  if (listed && !reading.close()) cut = true;
  if (!listed && !cut) reading.abandon();
  if (listed && reading.environment_file_seen()) start_history();
  reading.join();
  // What a push would refuse of the loose objects reached comes first: a damaged one is also why
  // the reading of it failed, if it did.
  QB_TRY(store.check_reached(options));
  auto failed = reading.failure();
  if (!listed && (!cut || !failed)) return fail(std::move(listed).error());
  if (failed && failed->stage < Stage::Paths) return fail(std::move(failed->message));

  // Every tree was read, unless a reader failed: then the history is listed anyway, so its own
  // failure still comes first.
  if (failed || reading.environment_file_seen()) start_history();
  if (history_thread.joinable()) history_thread.join();
  if (history_run) QB_TRY(std::move(*history_run));
  if (failed) return fail(std::move(failed->message));
  for (auto& path : environment_files) {
    accumulator.add(environment_finding(std::move(path), FindingLocation::History));
  }
  reading.deliver(accumulator);
  return std::move(accumulator).finish(true, "commit:" + revision);
}

// The scan's private folder, removed with its content when the scan ends, or by the next start
// when this run ends first.
struct ScanDirectory {
  static Result<platform::scratch::Folder> create() {
    return platform::scratch::Folder::create(platform::scratch::Purpose::Scan);
  }
};

// Creates a file of the scan directory with `content`.
Result<void> write_new_file(const fs::path& path, std::string_view content) {
  auto file = platform::fs::open(path.string(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!file) return fail(file.error().reason());
  if (auto written = platform::fs::write_all(file->get(), content); !written) return fail(written.error().reason());
  if (auto closed = file->close(); !closed) return fail(closed.error().reason());
  return {};
}

// The user's own core.excludesFile, from the global configuration or else the system's; none when
// neither sets it. The folder's own configuration is never asked: a value there would make the scan
// read any file of the machine the folder names.
Result<std::optional<std::string>> outside_excludes_file(const RepoContext& context) {
  for (const char* scope : {"--global", "--system"}) {
    git::Command cmd = context.command();
    for (const char* item : {"config", scope, "--includes", "--path", "--get", "core.excludesFile"}) cmd.arg(item);
    cmd.out = process::Stdio::Pipe;
    cmd.err = process::Stdio::Pipe;
    auto run = process::run_to_end(cmd);
    if (!run) return fail("Could not inspect global Git ignore rules: " + run.error().message);
    if (git::ran_out_of_memory(cmd, run->status, run->err)) {
      return fail("Could not inspect global Git ignore rules: " + git::memory_message(cmd));
    }
    if (run->status.success()) return std::optional<std::string>(git::reported_path(std::move(run->out)));
  }
  return std::optional<std::string>();
}

// The user's global ignore rules: core.excludesFile, or the platform's default location. A file
// that cannot be read, or is larger than any real list of rules, adds nothing.
Result<std::string> global_ignore_rules(const RepoContext& context) {
  fs::path file;
  if (auto configured = QB_TRY(outside_excludes_file(context))) {
    if (configured->empty()) return std::string();
    file = *configured;
  } else {
    const char* config_home = ::getenv("XDG_CONFIG_HOME");
    const char* home = ::getenv("HOME");
    if (config_home != nullptr && *config_home != '\0') {
      file = fs::path(config_home) / "git/ignore";
    } else if (home != nullptr && *home != '\0') {
      file = fs::path(home) / ".config/git/ignore";
    } else {
      return std::string();
    }
  }
  auto content = platform::fs::read_bounded(file.string(), kIgnoreFileLimit);
  if (!content) return std::string();
  std::string rules = std::move(*content);
  if (rules.empty() || rules.back() != '\n') rules += '\n';
  return rules;
}

// Copies the project's index (when it has one) to `destination`, the snapshot's temporary index.
// Its entries name objects of the project, which the snapshot borrows.
Result<void> copy_project_index(const fs::path& project, const fs::path& destination) {
  const fs::path reported = QB_TRY(git::git_path(project, "index", "Could not locate the Git index"));
  auto bytes = platform::fs::read_bounded(reported.string(), kIndexFileLimit);
  if (!bytes && bytes.error().not_found()) return {};
  if (!bytes) return fail("Could not copy the Git index into the safety snapshot: " + bytes.error().reason());
  auto written = write_new_file(destination, *bytes);
  if (!written) return fail("Could not copy the Git index into the safety snapshot: " + written.error());
  return {};
}

Result<models::PublishScanResult> scan_initial_tree(const fs::path& project, bool repository_exists,
                                                    const ScanOptions& options) {
  auto scratch = ScanDirectory::create();
  if (!scratch) return fail("Could not create a temporary Git index: " + scratch.error());
  const fs::path& temp = scratch->path();
  const fs::path index = temp / "index";

  RepoContext context{project, std::nullopt, std::nullopt, std::nullopt};
  std::optional<StoredObjects> store;
  if (repository_exists) {
    const fs::path reported = QB_TRY(git::git_path(project, "objects", "Could not locate the Git object directory"));
    std::error_code error;
    const fs::path objects = fs::canonical(reported, error);
    if (error) return fail("Could not resolve the Git object directory: " + error.message());
    // The snapshot's files are staged as objects of the project where it has them already.
    store = QB_TRY(StoredObjects::walk(project, objects));
    QB_TRY(store->check_second_copies(context, options));
    fs::create_directories(temp / "objects/info", error);
    if (error) return fail("Could not create the temporary object directory: " + error.message());
    // Git reads quoted entries, so a path with a line break cannot split the list.
    auto written = write_new_file(temp / "objects/info/alternates", git::alternate_entry(objects) + "\n");
    if (!written) return fail("Could not configure temporary Git object storage: " + written.error());
    context.objects = temp / "objects";
    // The publish stages into the project's own index, so the snapshot starts from a copy of it:
    // paths staged before any ignore rule existed are reviewed as they would be uploaded.
    QB_TRY(copy_project_index(project, index));
  } else {
    QB_TRY(git::init_isolated_bare(temp / "repo.git", "Could not initialize the temporary Git repository"));
    context.repository = temp / "repo.git";
  }

  const bool default_ignore = QB_TRY(needs_default_gitignore(project));
  {
    std::error_code error;
    fs::create_directory(temp / "hooks", error);
    if (error) return fail("Could not isolate Git hooks for the safety snapshot: " + error.message());
  }
  std::optional<fs::path> combined;
  if (default_ignore) {
    std::string rules = QB_TRY(global_ignore_rules(context));
    rules += DEFAULT_GITIGNORE;
    combined = temp / "combined-ignore";
    auto written = write_new_file(*combined, rules);
    if (!written) return fail("Could not write the combined Git ignore rules: " + written.error());
  }

  // Commands that work on the temporary index.
  auto staged = [&](std::initializer_list<std::string_view> args) {
    git::Command cmd = context.command();
    cmd.set_env("GIT_INDEX_FILE", index.string());
    cmd.arg("-c").arg("core.hooksPath=" + (temp / "hooks").string());
    // A split index would write its shared part into the project's repository.
    cmd.arg("-c").arg("core.splitIndex=false");
    if (context.repository) cmd.set_env("GIT_WORK_TREE", project.string());
    if (combined) cmd.arg("-c").arg("core.excludesFile=" + combined->string());
    for (auto item : args) cmd.arg(std::string(item));
    return cmd;
  };
  QB_TRY(git::checked_output(staged({"-c", "core.autocrlf=false", "add", "-A", "--", "."}),
                             "Could not stage the files into the safety snapshot"));
  if (default_ignore) {
    git::Command hash = context.command();
    for (const char* item : {"hash-object", "-w", "--stdin"}) hash.arg(item);
    const std::string blob = git::trimmed(
        QB_TRY(git::checked_output_with_input(std::move(hash), DEFAULT_GITIGNORE, "Could not hash the generated .gitignore")));
    QB_TRY(git::checked_output(staged({"update-index", "--add", "--cacheinfo", "100644," + blob + ",.gitignore"}),
                               "Could not add the generated .gitignore to the snapshot"));
  }
  const std::string tree =
      git::trimmed(QB_TRY(git::checked_output(staged({"write-tree"}), "Could not write the safety snapshot")));

  git::Command list = context.command();
  // Folders' trees too (`-t`): a project's own copy of one is what the publish's commit names.
  for (const char* item : {"ls-tree", "-r", "-t", "-z", "--full-tree"}) list.arg(item);
  list.arg(tree);
  const std::string listing = QB_TRY(git::checked_output(std::move(list), "Could not enumerate the safety snapshot"));
  ObjectMap map;
  std::size_t at = 0;
  while (at < listing.size()) {
    std::size_t end = listing.find('\0', at);
    if (end == std::string::npos) end = listing.size();
    const std::string_view record = std::string_view(listing).substr(at, end - at);
    at = end + 1;
    const std::size_t tab = record.find('\t');
    if (record.empty() || tab == std::string_view::npos) continue;
    const std::string head = text::lossy_utf8(record.substr(0, tab));
    const auto fields = split_white_space(head);
    // A submodule's commit is never pushed.
    if (store && fields.size() >= 3 && fields[1] != "commit") store->reach(fields[2]);
    if (fields.size() < 3 || fields[1] != "blob") continue;
    map[std::string(fields[2])].insert(text::lossy_utf8(record.substr(tab + 1)));
  }
  // The project's loose objects the snapshot names, the ones its publish would push.
  if (store) {
    store->reach(tree);
    QB_TRY(store->check_reached(options));
  }

  ScanAccumulator accumulator;
  ObjectReading reading(context, FindingLocation::Worktree, options);
  for (auto entry = map.begin(); entry != map.end();) {
    auto node = map.extract(entry++);
    if (!reading.add(ObjectInfo{std::move(node.key()), {node.mapped().begin(), node.mapped().end()}, 0, ObjectKind::Blob},
                     Place::File)) {
      break;
    }
  }
  (void)reading.close();
  reading.join();
  if (auto failed = reading.failure()) return fail(std::move(failed->message));
  reading.deliver(accumulator);
  return std::move(accumulator).finish(false, "tree:" + tree);
}

}  // namespace

Result<bool> needs_default_gitignore(const fs::path& project) {
  auto entry = platform::fs::stat_if_exists((project / ".gitignore").string(), platform::fs::Follow::No);
  if (!entry) return fail("Could not inspect the local .gitignore: " + entry.error().reason());
  return !entry->has_value();
}

namespace {

// Git's own words for a failed look at the configuration, never alone: which folder it was, and
// how Git ended when it said nothing.
std::string config_failure(const git::Command& cmd, const process::Output& run, const fs::path& project) {
  if (git::ran_out_of_memory(cmd, run.status, run.err)) return git::memory_message(cmd);
  const std::string said(text::trim_white_space(text::lossy_utf8(run.err)));
  return "Git could not read the configuration of " + project.string() + " (" + run.status.describe() + ")" +
         (said.empty() ? std::string() : ": " + said);
}

// One `git config` of the folder; none when the key or pattern is not set (Git's status 1).
Result<std::optional<std::string>> read_config(const fs::path& project, std::string_view scope,
                                               std::initializer_list<std::string_view> args) {
  const std::string prefix = "Could not inspect " + std::string(scope) + " Git configuration: ";
  git::Command cmd = git::command(project);
  cmd.arg("config").arg(std::string(scope));
  for (auto item : args) cmd.arg(std::string(item));
  if (auto refused = git::refusal(cmd)) return fail(prefix + *refused);
  cmd.out = process::Stdio::Pipe;
  cmd.err = process::Stdio::Pipe;
  auto run = process::run_to_end(cmd);
  if (!run) return fail(prefix + run.error().message);
  if (run->status.code() == 1) return std::optional<std::string>();
  if (!run->status.success()) return fail(prefix + config_failure(cmd, *run, project));
  return std::optional<std::string>(text::lossy_utf8(run->out));
}

}  // namespace

namespace {

// The per-worktree file is the folder's own only where Git reads it (extensions.worktreeConfig);
// elsewhere `--worktree` is `--local` again, which Git refuses outright once the repository has
// linked work trees.
Result<bool> reads_per_worktree_config(const fs::path& project) {
  const auto worktree_config = QB_TRY(read_config(project, "--local", {"--type=bool", "--get", "extensions.worktreeConfig"}));
  return worktree_config && git::trimmed(*worktree_config) == "true";
}

Result<std::vector<std::string>> local_config_keys(const fs::path& project, std::string_view pattern, bool per_worktree) {
  std::set<std::string> keys;
  for (const char* scope : {"--local", "--worktree"}) {
    if (std::string_view(scope) == "--worktree" && !per_worktree) continue;
    const auto listed = QB_TRY(read_config(project, scope, {"--includes", "--name-only", "--get-regexp", pattern}));
    if (!listed) continue;
    std::istringstream lines(*listed);
    for (std::string line; std::getline(lines, line);) {
      std::string key(text::trim_white_space(line));
      if (!key.empty()) keys.insert(std::move(key));
    }
  }
  return std::vector<std::string>(keys.begin(), keys.end());
}

}  // namespace

Result<std::vector<std::string>> local_config_keys(const fs::path& project, std::string_view pattern) {
  return local_config_keys(project, pattern, QB_TRY(reads_per_worktree_config(project)));
}

Result<void> reject_executable_local_config(const fs::path& project) {
  auto join = [](const std::vector<std::string>& keys) {
    std::string joined;
    for (const auto& key : keys) joined += (joined.empty() ? "" : ", ") + key;
    return joined;
  };
  const bool per_worktree = QB_TRY(reads_per_worktree_config(project));
  const auto executable = QB_TRY(local_config_keys(project, kExecutableConfig, per_worktree));
  if (!executable.empty()) {
    return fail(
        "Automatic publishing is disabled because this repository configures executable or redirecting Git settings: " +
        join(executable));
  }
  const auto promisor = QB_TRY(local_config_keys(project, kPromisorConfig, per_worktree));
  if (!promisor.empty()) {
    return fail(
        "Automatic publishing is disabled for partial-clone or promisor repositories because all reviewed objects must "
        "already exist locally: " +
        join(promisor));
  }
  return {};
}

namespace {

// A branch may name any object, but Git puts only a commit on a branch it is pushed: anything else
// is refused before the review reads it, so a publish never gets as far as GitHub with it.
Result<void> require_commit(const fs::path& project, const std::string& revision) {
  constexpr std::string_view kLabel = "Could not inspect the committed revision";
  // The commit a tag names peels to another id, anything else to none.
  const auto peeled =
      QB_TRY(git::output_if_succeeds(project, {"rev-parse", "--verify", "--quiet", revision + "^{commit}"}, kLabel));
  if (peeled && git::trimmed(*peeled) == revision) return {};
  const auto told = QB_TRY(git::output_if_succeeds(project, {"cat-file", "-t", revision}, kLabel));
  // An object Git cannot find or read, or a commit it could not peel, is a damaged repository:
  // the review's reading of it says why.
  if (!told) return {};
  const std::string type = git::trimmed(*told);
  if (type == "commit") return {};
  const auto ref = QB_TRY(git::output_if_succeeds(project, {"symbolic-ref", "--quiet", "HEAD"}, kLabel));
  constexpr std::string_view kBranches = "refs/heads/";
  const std::string name = ref ? git::trimmed(*ref) : std::string();
  const std::string what =
      name.starts_with(kBranches) ? "The branch " + name.substr(kBranches.size()) : std::string("HEAD");
  return fail(what + " names a Git " + type + ", not a commit; only a commit can be published");
}

Result<models::PublishScanResult> scan_folder(const fs::path& project, const ScanOptions& options) {
  struct stat info;
  if (::stat((project / ".git").c_str(), &info) != 0) return scan_initial_tree(project, false, options);

  if (auto verified = git::verify_publish_repository(project, kVerifyLabel); !verified) {
    return fail("The folder contains an invalid or unsupported Git repository: " + verified.error());
  }
  const fs::path graft_path = QB_TRY(git::git_path(project, "info/grafts", "Could not inspect Git history overrides"));
  struct stat graft;
  if (::stat(graft_path.c_str(), &graft) == 0 && S_ISREG(graft.st_mode) && graft.st_size >= 1) {
    return fail("Git graft files are not supported because they can hide history from the safety scan");
  }
  QB_TRY(reject_executable_local_config(project));

  // `--verify` names the commit it verified: one Git run both tells whether there is one and which.
  const auto head =
      QB_TRY(git::output_if_succeeds(project, {"rev-parse", "--verify", "HEAD"}, "Could not inspect the committed revision"));
  if (!head) return scan_initial_tree(project, true, options);
  const std::string revision = git::trimmed(*head);
  QB_TRY(require_commit(project, revision));
  return scan_revision(project, revision, options);
}

}  // namespace

Result<models::PublishScanResult> scan_publish(const fs::path& project, const ScanOptions& options) {
  Result<models::PublishScanResult> result = fail("");
  try {
    result = scan_folder(project, options);
  } catch (const std::bad_alloc&) {
    result = fail("Could not review " + project.string() + ": the program ran out of memory while reading its objects");
  }
  // A folder deleted or replaced while its review ran leaves Git without its objects: say so, as
  // every run does for a folder gone before Git starts, not what Git made of it.
  if (!result) {
    auto entry = platform::fs::stat_if_exists(project.string());
    if ((entry && (!*entry || !(*entry)->is_directory())) || (!entry && entry.error().code == ENOTDIR)) {
      result = fail("Could not review the project: " + project.string() + " no longer exists");
    }
  }
  // What the review took goes back to the system, not only to the allocator.
  ::malloc_trim(0);
  return result;
}

}  // namespace quillbox::secrets
