#pragma once
// Child processes: describe, start, talk to, wait for and kill them.
//
// Every process of the program is started here, so the rules that keep a desktop app safe from
// its children hold in one place:
// - every descriptor the program opens is close-on-exec, and the child additionally closes every
//   descriptor above 2 before it runs, so no pipe or file of another thread leaks into it;
// - standard input is /dev/null unless the caller pipes or explicitly inherits it;
// - the child starts with an empty signal mask and default signal actions, whatever the app
//   blocks or ignores (so a child that writes to a closed pipe dies of SIGPIPE as usual);
// - a command may carry a memory limit (RLIMIT_DATA), set in the child before it runs its program;
// - writing to a child never raises SIGPIPE in the program (`write_some`).
// A `Child` that is dropped before it was waited for is killed and reaped, so no code path leaves a
// zombie or an orphaned worker behind.
//
// Starting: vfork, a few system calls in the child, exec. posix_spawn cannot set a resource limit,
// and a limit set from outside (prlimit) after the start would come after the child had already run
// its program; the vfork child sets it before exec, and the parent thread stays suspended until
// the exec (or the failure) as it does in posix_spawn, so nothing else of the program runs in the
// child. The child only makes system calls on values prepared before the vfork: no allocation, no
// lock, no signal handler (all signals stay blocked until their actions are the defaults).
//
// Bounds: a thread may carry `Bounds` (the runtime installs them for every task and step it runs).
// Every child started on such a thread is killed, with the group it leads, as soon as the bounds'
// stop is raised (the program shuts down), unless it is the user's own program (`outlives_task`).
// Once the stop is raised no child starts there at all: `spawn` refuses. A stop raised through
// `raise_stop` waits for the starts in progress and holds back new ones while it kills, so no
// child can start after the check and before its kill is registered.
// A child that makes no progress is given up: the bounds' `time_limit` is how long the children of
// one command may go without progress, together (`StallBudget`, shared by every run of the command,
// so a command stuck at every step still ends within about one limit). Progress is output the
// program receives from the child, or CPU time, page faults or I/O of the child or a process it
// started, read from /proc only while the child is silent (`ProgressWatch`); a run that works for
// an hour never meets the limit. The kill on stop is a callback that lives only until the child is
// reaped, so it can never reach a reused pid.
//
// Lifetime: no child but the user's own programs outlives the program, however the program ends
// (a crash or SIGKILL included), and each ends as Git ends when interrupted: it removes its lock
// files and ends the processes it started. So the program never kills a child outright: it sends
// SIGTERM (to the group the child leads), gives it `kEndGrace` to end, and only then sends SIGKILL
// (`Child::end`). When the program itself dies, the child gets SIGTERM from the kernel: it asks
// for it when its parent goes (PR_SET_PDEATHSIG) before it runs its program; and the reaper, a
// small process that outlives the program, sends SIGTERM and then SIGKILL to every group still
// running (process.cpp). The kernel sends the parent-death signal when the THREAD that started
// the child ends, not the process. That is safe here because a `Child` kills and reaps its process
// when dropped and every `Child` lives in a frame of the thread that started it (a run, a
// conversation, a listing), so the starting thread cannot end while its child is still wanted:
// pool workers end only between tasks, and the threads a step starts for itself (the scan's
// workers, the slices of a review, the history listing) are joined with their children reaped. A
// child handed to another thread to outlive its starter must be the user's own (`outlives_task`),
// which gets no such signal. Processes Git starts in turn do not inherit the signal: Git ends
// them on its own SIGTERM, and the reaper ends the group.
//
// Peak memory: reaping a child reads its resource use (wait4), so `Child::peak_memory` and
// `Output::peak_memory` hold the largest resident size of the child and the processes it waited
// for, and `peak_child_memory` the largest of all children since `reset_peak_child_memory`. The
// kernel starts that figure at the program's own peak when the child runs its program, so it
// tells the child's peak only where the program's is smaller (a test, a bench's small host).
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs.hpp"
#include "result.hpp"

namespace quillbox::platform::process {

using Fd = platform::fs::Fd;

/// Where one standard stream of the child goes.
enum class Stdio {
  Null,     ///< /dev/null: end of file on input, output discarded
  Pipe,     ///< a pipe whose other end the `Child` holds
  Inherit,  ///< the program's own stream
};

/// An unstarted process description. The environment is the program's own at start time with
/// `env_changes` applied in order (a later change of the same name wins).
struct Command {
  std::string program;  ///< absolute path; PATH is never searched
  std::vector<std::string> args;  ///< arguments after argv[0] (argv[0] is the program path)
  std::optional<std::filesystem::path> cwd;  ///< none: the program's current directory
  std::vector<std::pair<std::string, std::optional<std::string>>> env_changes;  ///< none value = remove
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Null;
  Stdio err = Stdio::Null;
  bool new_process_group = false;  ///< start as leader of a group whose id is the child's pid
  /// The user's own program (an editor, a terminal): not killed when the starting thread's bounds stop.
  bool outlives_task = false;
  /// The largest data segment (RLIMIT_DATA: the heap and every other private writable mapping, not
  /// read-only file mappings) the child and the processes it starts may have, in bytes; none: the
  /// program's own limit.
  std::optional<std::uint64_t> memory_limit;
  /// For `run_to_end`: how long this run itself may go without progress, beside the command's time
  /// (a status's few seconds); none: only the command's.
  std::optional<std::chrono::milliseconds> stall_limit;

  explicit Command(std::string program_path) : program(std::move(program_path)) {}
  Command& arg(std::string value);
  Command& set_env(std::string name, std::string value);
  Command& remove_env(std::string name);
  Command& current_dir(std::filesystem::path path);

  /// The value `name` will have in the child (after the changes), or none.
  [[nodiscard]] std::optional<std::string> effective_env(std::string_view name) const;
  /// The child's whole environment as "NAME=value" entries.
  [[nodiscard]] std::vector<std::string> environment() const;
};

/// How a child ended, as wait(2) reports it.
struct ExitStatus {
  int raw = 0;
  [[nodiscard]] bool success() const;
  /// The exit code of a normal exit.
  [[nodiscard]] std::optional<int> code() const;
  /// The signal that ended the child.
  [[nodiscard]] std::optional<int> signal() const;
  /// "exit status: 1", "signal: 9 (SIGKILL)".
  [[nodiscard]] std::string describe() const;
};

/// What is left of a command's time without progress; shared by the runs of the command.
class StallBudget {
 public:
  explicit StallBudget(std::chrono::milliseconds total) : left_(std::chrono::nanoseconds(total).count()) {}
  void take(std::chrono::nanoseconds spent) { left_.fetch_sub(spent.count()); }
  void give_back(std::chrono::nanoseconds spent) { left_.fetch_add(spent.count()); }
  [[nodiscard]] bool used_up() const { return left_.load() <= 0; }

 private:
  std::atomic<std::int64_t> left_;
};

/// What bounds the children a thread starts.
struct Bounds {
  /// Raised: every child started under it is killed (SIGKILL, its group too when it leads one).
  std::stop_token stop;
  /// How long the children of one command may go without progress, together; none: no limit.
  std::optional<std::chrono::milliseconds> time_limit;
  /// What is left of that time, shared by every child the command starts (`starting_now`); none:
  /// each run has the whole `time_limit` for itself.
  std::shared_ptr<StallBudget> budget;

  /// These bounds with a budget of their own: the bounds of a command that starts now.
  [[nodiscard]] Bounds starting_now() const;
  /// These bounds with the stop alone: for a run with a limit of its own, longer than a command's.
  [[nodiscard]] Bounds stop_only() const { return Bounds{stop, std::nullopt, nullptr}; }
};

/// The bounds of the calling thread; none installed: a stop never raised and no time limit.
[[nodiscard]] const Bounds& thread_bounds();

/// Installs bounds on the calling thread for its lifetime, then restores the previous ones.
class BoundsScope {
 public:
  explicit BoundsScope(Bounds bounds);
  ~BoundsScope();
  BoundsScope(const BoundsScope&) = delete;
  BoundsScope& operator=(const BoundsScope&) = delete;

 private:
  Bounds previous_;
};

/// `body` made to run with the calling thread's bounds on whichever thread calls it: for the threads
/// a step starts for its own work, so their children are bounded and stopped like the step's.
template <class F>
[[nodiscard]] auto with_thread_bounds(F body) {
  // Constrained, so std::jthread passes a stop token only where `body` takes one.
  return [bounds = thread_bounds(), body = std::move(body)]<class... Args>(Args&&... args) mutable
    requires std::invocable<F&, Args...>
  {
    const BoundsScope scope(bounds);
    return body(std::forward<Args>(args)...);
  };
}

class StopLink;

/// A started child. Movable; dropping one that was not reaped kills (SIGKILL) and reaps it.
class Child {
 public:
  Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] bool reaped() const { return reaped_; }
  /// A pidfd that polls readable once the child has exited; -1 where the kernel has none.
  [[nodiscard]] int exit_fd() const { return pidfd_.get(); }

  /// The exit status if the child has ended, without blocking and without reaping it, so its pid
  /// (and the id of the group it leads) stays reserved until `wait`.
  [[nodiscard]] Result<std::optional<ExitStatus>> peek_exit();
  /// Blocks until the child has ended and reaps it. A reaped child answers its status again.
  [[nodiscard]] Result<ExitStatus> wait();
  /// SIGKILL to the child alone. No effect once reaped.
  [[nodiscard]] Result<void> kill();
  /// SIGKILL to the process group the child leads (only for `new_process_group`); no effect once reaped.
  [[nodiscard]] Result<void> kill_group();
  /// Ends the child as an interrupted Git ends, and reaps it: SIGTERM (to its group too, when it
  /// leads one), up to `kEndGrace` for it to exit, then SIGKILL to what is left of both.
  [[nodiscard]] Result<ExitStatus> end();
  /// True once the stop of the bounds it was started under has killed it.
  [[nodiscard]] bool stopped() const;
  /// Once reaped: the largest resident size, in bytes, of the child and the processes it waited for.
  [[nodiscard]] std::optional<std::uint64_t> peak_memory() const { return peak_memory_; }

  Fd stdin_pipe;   ///< write end when `in` is Pipe
  Fd stdout_pipe;  ///< read end when `out` is Pipe
  Fd stderr_pipe;  ///< read end when `err` is Pipe

 private:
  friend Result<Child> spawn(const Command& command);
  void reap_on_drop();
  void signal_all(int signal) const;
  /// True once the child has exited (or its state cannot be read), false after `grace`.
  bool wait_exit_for(std::chrono::milliseconds grace);
  /// Tells the reaper the child is about to be reaped.
  void forget_at_reaper() const;
  pid_t pid_ = -1;
  bool group_leader_ = false;
  bool reaped_ = false;
  ExitStatus status_{};
  Fd pidfd_;
  std::unique_ptr<StopLink> stop_link_;
  bool stopped_ = false;
  bool watched_ = false;  ///< the reaper was told of it
  std::optional<std::uint64_t> peak_memory_;
};

/// How long a child asked to end (SIGTERM) has before it is killed: Git removes its locks and ends
/// its own children in milliseconds.
inline constexpr std::chrono::milliseconds kEndGrace{500};

/// Starts the program's reaper now, if it is not running yet (it starts with the first child
/// otherwise); its pid, none when it could not be started.
void start_reaper();
[[nodiscard]] std::optional<pid_t> reaper();

/// The largest resident size, in bytes, of any child reaped since the last reset (or the start):
/// what the Git processes of a piece of work needed at most.
[[nodiscard]] std::uint64_t peak_child_memory();
void reset_peak_child_memory();

/// Watches one running child on behalf of the calling thread's bounds. Time the child spends
/// without progress is taken from the command's budget (a budget of its own when the bounds have
/// none) and given back when it goes on or ends well; the run is stuck once the budget is used up
/// while it makes none, or once it has gone `own_limit` without progress (a run's own, shorter or
/// longer than the command's: a status's few seconds, a transfer's long wait under `stop_only`
/// bounds). The caller counts the bytes it received from the child, which are progress without a
/// look at /proc.
class ProgressWatch {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressWatch(const Child& child, std::optional<std::chrono::milliseconds> own_limit = std::nullopt);
  ProgressWatch(const ProgressWatch&) = delete;
  ProgressWatch& operator=(const ProgressWatch&) = delete;
  /// A run that ended well was not stuck: what it took is given back.
  void ended_well();
  /// Looks again when a look is due; true when the run is stuck. `received`: the bytes the caller
  /// has read from the child so far.
  [[nodiscard]] bool stuck(std::uint64_t received);
  /// When the next look is due (never, without a limit).
  [[nodiscard]] Clock::time_point next_look() const;
  /// How long a stuck run went without progress, for its message: the limit it met, or less when
  /// the command's time ran out first because other runs of the command had drawn on it (whole
  /// seconds, or milliseconds under one second).
  [[nodiscard]] std::chrono::milliseconds waited() const;
  /// The command's limit (the bounds'), none without one.
  [[nodiscard]] std::optional<std::chrono::milliseconds> limit() const { return limit_; }

 private:
  pid_t pid_;
  std::optional<std::chrono::milliseconds> limit_;
  std::optional<std::chrono::milliseconds> own_limit_;
  std::shared_ptr<StallBudget> budget_;
  std::chrono::nanoseconds period_{0};
  Clock::time_point last_look_;
  std::uint64_t last_received_ = 0;
  std::optional<std::uint64_t> last_activity_;
  std::chrono::nanoseconds streak_{0};
};

/// How much the process `pid` and the live processes it started have done so far: CPU time, page
/// faults and I/O as /proc counts them, one number that only changes while they work; none when
/// /proc has nothing for `pid`.
[[nodiscard]] std::optional<std::uint64_t> activity(pid_t pid);

/// Starts the command. The message is the system's reason (exec and chdir failures included), or
/// `kClosing` when the calling thread's stop is raised.
[[nodiscard]] Result<Child> spawn(const Command& command);

/// Why `spawn` refused a start: the stop of the thread's bounds is raised.
inline constexpr std::string_view kClosing = "Quillbox is closing";

/// Raises `source`'s stop: every child started under it is killed and none starts under it any
/// more. Starts already past their check finish first (and are killed with the others).
void raise_stop(std::stop_source& source);

/// The system's text for an errno value.
[[nodiscard]] std::string error_text(int code);

/// One write(2) of a prefix of `bytes` with SIGPIPE held back (a closed reader gives EPIPE);
/// EINTR retried. Answers the number of bytes accepted.
[[nodiscard]] Result<std::size_t> write_some(int fd, std::string_view bytes);
/// Writes all of `bytes` to a blocking descriptor (SIGPIPE held back as above); a write that
/// accepts nothing is an error.
[[nodiscard]] Result<void> write_all(int fd, std::string_view bytes);

/// A level-triggered signal another thread can raise to wake pollers (an eventfd). Once raised it
/// stays raised until cleared.
class Wakeup {
 public:
  [[nodiscard]] static Result<Wakeup> create();
  void raise() const;
  [[nodiscard]] bool raised() const;
  /// Lowers it again (for a signal that is raised repeatedly).
  void clear() const;
  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  Fd fd_;
};

/// Waits until `fd` is readable (or at its end) or `wakeup` is raised. Answers true when `fd` is
/// ready, false when woken.
[[nodiscard]] Result<bool> wait_readable(int fd, const Wakeup& wakeup);

/// The stage at which `run_to_end` failed.
enum class RunStage {
  Start,
  Write,
  Wait,
  TimedOut,  ///< the command's time without progress was used up; the child (and its group) was killed
  Stopped,   ///< the bounds' stop killed the child
  Refused,   ///< a sink refused what the child wrote; the child (and its group) was killed
};
struct RunError {
  RunStage stage;
  /// The system's reason; for TimedOut and Stopped a sentence naming the program (and, on a time
  /// out, the limit and the child's working directory); for Refused the sink's reason.
  std::string message;
};

/// What a finished child wrote and how it ended.
struct Output {
  ExitStatus status;
  std::string out;  ///< empty unless `out` was Pipe (and no sink took it)
  std::string err;  ///< empty unless `err` was Pipe (and no sink took it)
  std::optional<std::uint64_t> peak_memory;  ///< as `Child::peak_memory`
};

/// Takes a piped output stream as it arrives instead of collecting it; a failure ends the run.
using Sink = std::function<Result<void>(std::string_view)>;
struct Sinks {
  Sink out;  ///< none: standard output is collected
  Sink err;  ///< none: standard error is collected
};

/// "N seconds" for a whole number of seconds, else "N milliseconds".
[[nodiscard]] std::string describe_limit(std::chrono::milliseconds limit);

/// "{program} did not answer within {waited} in {working directory}": a run given up after
/// `waited` without progress (`ProgressWatch::waited`; none: "its time limit"; no working
/// directory: no " in" part).
[[nodiscard]] std::string no_answer(const Command& command, std::optional<std::chrono::milliseconds> limit);

/// How long a run keeps reading pipes after the child itself has exited. Only a process the child
/// left behind (which still holds a pipe) can make this wait expire; then reading stops.
inline constexpr std::chrono::milliseconds kPipeGraceAfterExit{2000};

/// Starts `command`, writes `input` to its standard input when that is piped (then closes it),
/// reads every piped output stream together with the writing (one poll loop, so a child that fills
/// one pipe while the program waits on another cannot deadlock), handing each to its sink when it
/// has one, and waits for the child. Bounded by the thread's bounds: a child stuck until its
/// command's time without progress is used up is killed and reaped with the group it leads
/// (TimedOut); one killed by their stop answers Stopped. When writing fails or a sink refuses, the
/// child is killed and reaped before the error returns.
[[nodiscard]] std::expected<Output, RunError> run_to_end(const Command& command, std::string_view input = {},
                                                         const Sinks& sinks = {});

}  // namespace quillbox::platform::process
