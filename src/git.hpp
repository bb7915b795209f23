#pragma once
// The Git runner: every Git process of the program is built and run here.
//
// Git runs on repositories the program did not create, with configurations it does not control,
// in the background of a desktop app. So a run never reads a terminal (standard input is
// /dev/null unless input is piped, GIT_TERMINAL_PROMPT=0), never lets the user's environment
// redirect it (the 23 variables below are removed), and reports through one English message that
// starts with the caller's label.
//
// What a Git run may cost. A folder is outside input, and Git reads whatever its metadata names,
// whole: a ref, an ignore or excludes file, an alternates list linked to /dev/zero or made a sparse
// file of many gigabytes would have Git take the machine's memory, eight folders at once in the
// start-up scan. So:
// - Memory: every Git process started for a folder runs with a data-segment limit (RLIMIT_DATA,
//   set in the child before it runs Git and inherited by what Git starts): `kMemoryLimit`, and
//   `kTransferMemoryLimit` for a push or a clone. The limit counts the heap and other private
//   writable memory, not read-only file mappings, so Git's mapped pack files and index stay free
//   and only what Git builds in memory counts. Both were chosen by measuring Git on large real
//   projects (see their comments). Git that runs out (it says "out of memory" or "cannot allocate
//   memory", or crashes) fails its command with "{folder} needs more memory than Quillbox allows Git
//   for one folder ({limit})", never with Git's own words or as a "no".
// - Time: a run is given up when it makes no progress, never because it takes long (see
//   `platform::process::Bounds`): the runtime gives each step (and the full scan each folder) one
//   allowance of time without progress, two minutes, shared by all of its runs, so Git stuck on a
//   hung drive or on a FIFO outside the metadata folder (an alternate object store) ends with
//   "{label}: git did not answer within {waited} in {folder}" and its caller's claim on the folder
//   is released, within about one limit however many runs the step makes, while `git add -A` of
//   gigabytes that goes on for many minutes never meets it. {waited} is the time the run itself
//   went without progress: less than the limit when other runs of the step had drawn on it. A
//   capped run also has a limit of its own on time without progress (a status's few seconds, a
//   push's or a clone's long wait), never a clock from its start. A run that ended so is never
//   taken as Git's answer. Every run, capped or not, is killed with its group when the runtime
//   shuts down. A folder deleted before Git starts there says "{label}: {folder} no longer exists".
// - Before Git starts, the look at the folder (`command`) fails the command at once when a pipe, a
//   socket or a device is anywhere in the metadata folders Git will use (its own and, for a linked
//   work tree, the common one, loose objects included), or is one of the work tree's top-level
//   files Git reads (`.gitignore`, `.gitattributes`, `.gitmodules`, `.mailmap`): "{path} is a
//   pipe, a socket or a device, not Git metadata". One rule, not a list of the places Git reads,
//   so stuck folders cost the start-up scan no more than healthy ones. The walk reads only the
//   directories' listings (the entry types they give; a link's target is looked at, as Git
//   follows links), depth first with one open directory per level and no list of any folder's
//   entries, so its memory is the same whatever the number of refs or objects; it lists a large
//   folder of files again only once it has changed: 100,000 loose objects cost about 0.1 s at the
//   first look of a run of the program and a few milliseconds after. A command that reads no ref
//   but HEAD, its branch and the upstream (the scan's status and remote, `RefReach`) leaves a
//   folder of thousands of refs outside refs/heads, refs/remotes and refs/replace (loose tags)
//   unlisted, and looks only at the refs it opens there by name: those HEAD leads to and the
//   upstream the configuration names.
//
// The capped run (`checked_output_capped_internal`) bounds memory and time:
// - Git starts as the leader of a new process group. Two reader threads drain standard output and
//   standard error, each keeping at most cap + 1 bytes; they share one atomic stop flag with the
//   calling thread (set by a reader on a read error or once it holds more than the cap).
// - The calling thread polls every 10 ms (waking early when Git exits or a reader ends). When the
//   stop flag is set, or the run's own time without progress or the command's is used up, it
//   sends SIGKILL to the whole group and reaps Git. Until then it only peeks at Git's
//   exit status without reaping it, so the group id cannot be reused by an unrelated process
//   before the kill.
// - A process Git started that left the group can keep a pipe open after the kill; the readers
//   therefore also wait on an abandon signal the caller raises right after the kill, so they end
//   at once and the run is bounded by its time without progress.
// - The call returns only after both readers have been joined.
//
// Every other run (`checked_output`, `output`, `succeeds`, the run with input, the streamed run)
// leads a process group of its own and is bounded by the calling thread's
// `platform::process::Bounds` alone.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"
#include "result.hpp"

namespace quillbox::git {

using Command = platform::process::Command;
using ExitStatus = platform::process::ExitStatus;

/// The Git program every run uses.
inline constexpr std::string_view kProgram = "/usr/bin/git";

/// The memory (RLIMIT_DATA) of every Git process started for a folder. Measured on large real
/// projects, the most any inspection needed was 256 MiB: `git status` of 300,000 files (36 MB
/// index; its 20 threads' stacks count, 192 MiB is too little) and `rev-list --objects` of 1.8
/// million objects (it failed at 192 MiB); `git add -A` of 3.8 GB in 40,000 files and the
/// path history of 200,000 commits needed less. Four times that leaves room for larger histories
/// and keeps eight hostile folders of the start-up scan within 8 GiB.
inline constexpr std::uint64_t kMemoryLimit = 1ull << 30;
/// The memory of a push or a clone: packing holds whole versions of a file for its deltas (six
/// versions of a 100 MB file packed fully at 2 GiB; at 1 GiB Git gave up some deltas).
inline constexpr std::uint64_t kTransferMemoryLimit = 2ull << 30;
/// How long a push or a clone may go without progress (no byte sent or received, no work of Git or
/// ssh): a server may check a large push for minutes before it answers, while a connection that is
/// gone never does. A transfer that moves data over a slow link is never cut.
inline constexpr std::chrono::minutes kTransferStallLimit{30};

/// Variables removed from every Git process's environment, in removal order.
inline constexpr std::array<std::string_view, 23> kRemovedVariables = {
    "GIT_DIR",           "GIT_WORK_TREE",        "GIT_COMMON_DIR",        "GIT_INDEX_FILE",
    "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_QUARANTINE_PATH", "GIT_NAMESPACE",
    "GIT_PREFIX",        "GIT_CEILING_DIRECTORIES", "GIT_SHALLOW_FILE",   "GIT_DEFAULT_HASH",
    "GIT_CONFIG_COUNT",  "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_GLOBAL",     "GIT_CONFIG_SYSTEM",
    "GIT_CONFIG_NOSYSTEM", "GIT_TEMPLATE_DIR",   "GIT_DEFAULT_REF_FORMAT", "GIT_EXEC_PATH",
    "GIT_SSH",           "GIT_SSH_COMMAND",      "GIT_SSH_VARIANT",
};

/// The first arguments of every command `command` builds: no monitor, no hook, no signature
/// check, no repository found without a .git, no pager.
inline constexpr std::array<std::string_view, 9> kSettledArguments = {
    "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "-c", "log.showSignature=false",
    "-c", "safe.bareRepository=explicit", "--no-pager",
};

/// Set by `command` on a command that must not run (the folder's configuration could not be
/// settled), to the reason; every runner here then fails with it at once, without starting Git.
inline constexpr std::string_view kRefusalVariable = "QUILLBOX_GIT_REFUSED";

/// How long a `git status` may go without progress (output, or work Git does): a status of a
/// million files that reads for seconds never meets it, one held by a pipe in the work tree or a
/// hung drive ends soon, whoever runs it.
inline constexpr std::chrono::seconds kStatusStallLimit{5};

/// Whether a status lists the branch headers (`# branch.*`) before the entries.
enum class StatusHeaders { None, Branch };

/// The one `git status` of a folder, for the scan and the publish alike: porcelain v2 (no colour,
/// no translation, paths as recorded) with every setting that shapes what it lists given on the
/// command line (see git.cpp).
[[nodiscard]] Command status_command(const std::filesystem::path& folder, StatusHeaders headers,
                                     std::string_view program = kProgram);

/// Runs `status_command` under the status's rule: `kStatusStallLimit` without progress, each output
/// stream kept up to `cap` bytes (more fails the run).
[[nodiscard]] Result<std::string> status(const std::filesystem::path& folder, StatusHeaders headers, std::size_t cap,
                                         std::string_view label, std::string_view program = kProgram);

/// Whether the folder's status lists any entry (a changed, unmerged or untracked one), under the
/// same rule; the output is read as it arrives and Git ended at the first entry, so a work tree of
/// any size costs no memory.
[[nodiscard]] Result<bool> has_changes(const std::filesystem::path& folder, std::string_view label);

/// A Git command for `folder`, not started: program `program` (tests pass a stand-in), working
/// directory the folder as given, the memory limit `kMemoryLimit`, the sanitized environment with GIT_NO_REPLACE_OBJECTS=1,
/// GIT_NO_LAZY_FETCH=1, GIT_OPTIONAL_LOCKS=0 and the folder's parent as GIT_CEILING_DIRECTORIES,
/// the arguments `kSettledArguments`, and every key of the folder's own configuration that names
/// a program set again to the user's own value or to none (GIT_CONFIG_COUNT; see git_command.cpp). No
/// program named inside the folder runs.
///
/// Which repository Git opens is kept to the folder's own: Git looks for one only in the folder
/// itself (the ceiling), where it takes `.git` (a directory, or a `.git` file naming a linked work
/// tree's metadata) and never the folder itself or anything else as a bare repository
/// (`safe.bareRepository=explicit`, which Git honours on its command line). A `.git` that is not
/// a repository (empty, broken) leaves Git with none, so the command fails. The look at the
/// folder's configuration reads the same `.git`, and leaves every other case to a listing by Git
/// under the same rules. A caller that names a repository itself (GIT_DIR) is not affected.
/// Callers append their arguments and may set further variables (a removed one included).
[[nodiscard]] Command command(const std::filesystem::path& folder, std::string_view program = kProgram);

/// How far a command reads refs, which sets how much of the refs folder the look walks.
enum class RefReach {
  All,       ///< any ref (a listing, a name given by the caller): the whole metadata folder
  Head,      ///< HEAD, the pseudo refs and what they name (`remote get-url`, a status without headers)
  Upstream,  ///< also the branch and its upstream (a status with the branch headers)
};

/// `command` for a command that reads no more refs than `reach`. Below `All`, a large folder of
/// refs/ other than heads, remotes and replace (600,000 loose tags) is not listed; the refs such a
/// command opens there by name (what HEAD and the pseudo refs name, the upstream the configuration
/// names for the branch, and the names Git tries for each) are looked at one by one instead, and a
/// shape the look cannot follow so walks it whole.
[[nodiscard]] Command command(const std::filesystem::path& folder, RefReach reach, std::string_view program = kProgram);

/// The reason `command` gave for not running this command, if any (`kRefusalVariable`).
[[nodiscard]] std::optional<std::string> refusal(const Command& command);

/// Removes the 23 redirecting variables from the command's environment, sets
/// GIT_TERMINAL_PROMPT=0, allows no transport (an empty GIT_ALLOW_PROTOCOL; a caller that needs
/// one sets it again), no editor, and Git's messages untranslated (LC_ALL=C). Changes made
/// afterwards stay.
void sanitize_repository_environment(Command& command);

/// Makes Git ignore the system and the user's global configuration files.
void ignore_outside_configuration(Command& command);

/// Creates the empty bare repository `path` (SHA-1, no template) with the sanitized environment,
/// no outside configuration and the memory limit: the private repositories of the safety scan and
/// of the push.
[[nodiscard]] Result<void> init_isolated_bare(const std::filesystem::path& path, std::string_view label);

/// Runs the command to its end (standard input empty, both outputs collected together, no size
/// limit, the thread's bounds) and answers standard output exactly as written, or
/// "{label}: {detail}".
[[nodiscard]] Result<std::string> checked_output(Command command, std::string_view label);

/// `checked_output` of `command(folder)` with `args` appended.
[[nodiscard]] Result<std::string> output(const std::filesystem::path& folder,
                                         std::initializer_list<std::string_view> args, std::string_view label);

/// True when Git started in `folder` with `args` and exited with status 0, false when it exited
/// otherwise or could not be started. Outputs discarded. A run that was stopped, timed out, ran out
/// of memory or was refused is no answer: it fails with "{label}: {detail}".
[[nodiscard]] Result<bool> succeeds(const std::filesystem::path& folder, std::initializer_list<std::string_view> args,
                                    std::string_view label);
/// What Git wrote when it succeeded; none when it failed or could not start (as `succeeds`, its output kept).
[[nodiscard]] Result<std::optional<std::string>> output_if_succeeds(const std::filesystem::path& folder,
                                                                    std::initializer_list<std::string_view> args,
                                                                    std::string_view label);

/// Output bytes as text: invalid UTF-8 replaced by U+FFFD, Unicode white space trimmed at both ends.
/// Never for a path: see `reported_path`.
[[nodiscard]] std::string trimmed(std::string bytes);

/// A path Git printed on a line of its own (`rev-parse --show-toplevel`, `--git-dir`, `--git-path`,
/// a `config --path` value): its bytes as written less the one line feed Git ends the line with.
/// Nothing else is removed or decoded, as a folder's name may end in a space or a line break, or be
/// no UTF-8 at all.
[[nodiscard]] std::string reported_path(std::string bytes);

/// Where the folder's repository keeps `name` (`rev-parse --git-path`), joined to the folder when
/// Git answers a relative path.
[[nodiscard]] Result<std::filesystem::path> git_path(const std::filesystem::path& folder, std::string_view name,
                                                     std::string_view label);

/// Like `checked_output`, with `input` written to Git's standard input, which is then closed.
[[nodiscard]] Result<std::string> checked_output_with_input(Command command, std::string_view input,
                                                            std::string_view label);

/// The capped run: each output stream limited to `cap` bytes; the run given up when it goes
/// `stall_limit` without progress (its own limit) or uses up the command's time without progress
/// (the thread's `platform::process::Bounds`): "{label}: git did not answer within {waited} in
/// {folder}". A run that works is never cut, however long it takes.
[[nodiscard]] Result<std::string> checked_output_capped_internal(Command command, std::size_t cap,
                                                                 std::chrono::milliseconds stall_limit,
                                                                 std::string_view label);

/// Runs the command with standard output handed to `consume` as it arrives, never held whole, and
/// standard error kept up to `error_cap` bytes (more fails the run: "{label}: output exceeded the
/// {cap}-byte safety limit"); bounded by the thread's bounds. A failure of `consume` ends the run
/// with that failure as it is; Git's own failure is "{label}: {detail}".
[[nodiscard]] Result<void> streamed_output(Command command, const platform::process::Sink& consume,
                                           std::size_t error_cap, std::string_view label);

/// Reads `stream` to its end, keeping at most cap + 1 bytes; sets `stop` on a read error or when it
/// holds more than `cap`. Ends early, with what it has, when `abandon` is raised. Closes the stream
/// when it returns, so a writer that goes on gets a broken pipe. Adds what it reads to `received`.
[[nodiscard]] Result<std::string> read_capped_stream(platform::process::Fd stream, std::size_t cap,
                                                     std::atomic<bool>& stop,
                                                     const platform::process::Wakeup& abandon,
                                                     std::atomic<std::uint64_t>* received = nullptr);

/// The detail of a failed run: standard error decoded and trimmed, or "git exited with {status}".
[[nodiscard]] std::string output_error(const ExitStatus& status, std::string_view stderr_bytes);

/// Whether a failed run of `command` ran out of the memory it was allowed: it said so (or that it
/// could not start a thread, whose stack counts), or crashed (SIGSEGV, SIGBUS, SIGABRT: a failed
/// allocation Git does not check).
[[nodiscard]] bool ran_out_of_memory(const Command& command, const ExitStatus& status, std::string_view stderr_bytes);

/// "{folder} needs more memory than Quillbox allows Git for one folder ({limit})".
[[nodiscard]] std::string memory_message(const Command& command);

/// The detail of a failed run of `command`: `memory_message` when it ran out of memory, else
/// `output_error`.
[[nodiscard]] std::string failure_detail(const Command& command, const ExitStatus& status,
                                         std::string_view stderr_bytes);

/// Creates a repository in `folder` on branch main with SHA-1 objects and no template files,
/// ignoring the system and global Git configuration.
[[nodiscard]] Result<void> initialize_main_branch(const std::filesystem::path& folder, std::string_view label);

/// A path as one entry of an alternates list (`objects/info/alternates` lines, or the
/// colon-separated GIT_ALTERNATE_OBJECT_DIRECTORIES): C-quoted, as Git reads it, when it holds a
/// colon, a line break or a leading double quote, unchanged otherwise.
[[nodiscard]] std::string alternate_entry(const std::filesystem::path& path);

// ---- repository checks ----

/// Succeeds only for a standalone repository whose whole history a scan can review: a real .git
/// directory inside `folder` holding all metadata itself, Git's worktree top equal to the folder,
/// full history, SHA-1 objects and file-based references. Changes nothing.
[[nodiscard]] Result<void> verify_publish_repository(const std::filesystem::path& folder, std::string_view label);

/// Git sees `folder` as a worktree whose top, symbolic links resolved, is the folder itself.
[[nodiscard]] Result<void> verify_worktree_root(const std::filesystem::path& folder, std::string_view label);

/// A path Git printed, taken relative to `base` unless it is absolute.
[[nodiscard]] std::filesystem::path resolve_reported_path(const std::filesystem::path& base, std::string_view reported);

/// One entry of `rev-parse --git-path`: it must be `metadata_directory`/`entry` and not redirect.
[[nodiscard]] Result<void> verify_reported_metadata_path(const std::filesystem::path& canonical_project,
                                                         const std::filesystem::path& metadata_directory,
                                                         std::string_view reported, std::string_view entry,
                                                         std::string_view description);

/// Walks a metadata tree refusing symbolic links; `strict` also refuses anything but regular files
/// with a single link.
[[nodiscard]] Result<void> verify_metadata_tree_has_no_redirects(const std::filesystem::path& root,
                                                                 std::string_view description, bool strict);

/// An optional metadata entry may be absent or anything but a symbolic link.
[[nodiscard]] Result<void> verify_optional_metadata_entry_has_no_redirects(const std::filesystem::path& path,
                                                                           std::string_view description);

/// The repository's `extensions.refStorage`, "files" when unset or empty.
[[nodiscard]] Result<std::string> configured_reference_format(const std::filesystem::path& folder,
                                                              std::string_view label);

}  // namespace quillbox::git
