#include "git.hpp"

#include "git_internal.hpp"
#include "platform/fs.hpp"
#include "text.hpp"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace quillbox::git {
namespace process = platform::process;
namespace fs = std::filesystem;
using namespace detail;

// The runs of Git and the status: every runner of git.hpp and how a run's failure reads. The
// commands they run are built in git_command.cpp.

namespace {

std::string start_failure(const Command& command, std::string_view label, std::string_view reason) {
  if (auto gone = folder_gone(command, label)) return *gone;
  return fill("{}: could not start git: {}", label, reason);
}

// What one reader thread of the capped run hands back when it is joined.
struct ReaderSlot {
  std::optional<Result<std::string>> result;
  bool panicked = false;
  std::atomic<bool> done{false};
};

// What a status may say on standard error (a warning per unreadable file, say).
constexpr std::size_t kStatusErrorCap = 2'097'152;

}  // namespace

namespace detail {

std::expected<process::Output, process::RunError> collect(Command& command, process::Stdio input_mode,
                                                          std::string_view input, process::Stdio output_mode,
                                                          const process::Sinks& sinks) {
  // Refused before it starts: reported like a run that was stopped, never as Git's own answer.
  if (auto reason = refusal(command)) return std::unexpected(process::RunError{process::RunStage::Stopped, *reason});
  command.in = input_mode;
  command.out = output_mode;
  command.err = process::Stdio::Pipe;
  command.new_process_group = true;
  return process::run_to_end(command, input, sinks);
}

std::optional<std::string> folder_gone(const Command& command, std::string_view label) {
  if (!command.cwd) return std::nullopt;
  auto entry = platform::fs::stat_if_exists(command.cwd->string());
  if ((entry && !*entry) || (!entry && entry.error().code == ENOTDIR)) {
    return fill("{}: {} no longer exists", label, command.cwd->string());
  }
  return std::nullopt;
}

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

}  // namespace detail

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

std::string reported_path(std::string bytes) {
  if (bytes.ends_with('\n')) bytes.pop_back();
  return bytes;
}

Result<fs::path> git_path(const fs::path& folder, std::string_view name, std::string_view label) {
  return resolve_reported_path(folder, reported_path(QB_TRY(output(folder, {"rev-parse", "--git-path", name}, label))));
}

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

Result<std::string> checked_output_with_input(Command command, std::string_view input, std::string_view label) {
  return finished(command, collect(command, process::Stdio::Pipe, input), label);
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
