#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>
#include <type_traits>

extern char** environ;

namespace quillbox::platform::process {
namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text() { return error_text(errno); }

// A descriptor at 0, 1 or 2 would be overwritten by the child's own dup2 of another stream before
// it is used; callers never see such low numbers unless the program closed its standard streams.
Result<Fd> above_standard_streams(int fd) {
  Fd owned(fd);
  if (fd > 2) return owned;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return fail(errno_text());
  return Fd(moved);
}

Result<void> set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail(errno_text());
  return {};
}

// Where one standard stream of the child comes from, set up before the vfork.
constexpr int kInheritStream = -2;
constexpr int kNullStream = -1;

// Connects one standard stream of the child: the descriptor the child takes as `target`
// (`kInheritStream`, `kNullStream` or the child's end of a new pipe, kept in `child_end` until the
// start is done).
Result<int> connect_stream(Stdio mode, int target, Fd& parent_end, Fd& child_end) {
  const bool input = target == STDIN_FILENO;
  switch (mode) {
    case Stdio::Inherit:
      return kInheritStream;
    case Stdio::Null:
      return kNullStream;
    case Stdio::Pipe: {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) return fail(errno_text());
      Fd read_end(ends[0]);
      Fd write_end(ends[1]);
      parent_end = QB_TRY(above_standard_streams(input ? write_end.release() : read_end.release()));
      child_end = QB_TRY(above_standard_streams(input ? read_end.release() : write_end.release()));
      return child_end.get();
    }
  }
  return kNullStream;
}

// Everything the child needs between the vfork and the exec, prepared before.
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* cwd;  // null: the program's own
  int streams[3];   // per standard stream: a descriptor above 2, kNullStream or kInheritStream
  bool new_group;
  pid_t die_with;  // the program's pid: the child dies with its starting thread; 0: it outlives it
  bool limit_memory;
  rlimit memory;
  volatile int* error;  // set to the errno of the step that failed; then the child exits 127
};

// The vfork child: system calls only, on the plan's values; never returns. Not instrumented: it
// runs on the suspended parent's stack.
[[noreturn]] __attribute__((noinline, no_sanitize_address)) void exec_child(const ChildPlan& plan) noexcept {
  // Every signal is blocked (the parent blocked them before the vfork): default actions first, so
  // no handler of the program can run here, then none blocked.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &default_action, nullptr);
  }
  if (plan.die_with != 0) {
    // SIGTERM, which Git cleans up on (see the header), not SIGKILL, after which it cannot.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) goto failed;
    // The program may have died before the request: then the child was handed to another parent.
    if (::getppid() != plan.die_with) ::_exit(127);
  }
  if (plan.new_group && ::setpgid(0, 0) != 0) goto failed;
  for (int target = 0; target < 3; ++target) {
    int fd = plan.streams[target];
    if (fd == kInheritStream) continue;
    if (fd == kNullStream) {
      fd = ::open("/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY);
      if (fd < 0) goto failed;
      if (fd == target) continue;
      if (::dup2(fd, target) < 0) goto failed;
      ::close(fd);
    } else if (::dup2(fd, target) < 0) {
      goto failed;
    }
  }
  if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) goto failed;
    for (rlim_t fd = 3; fd < files.rlim_cur && fd < (1u << 20); ++fd) ::close(static_cast<int>(fd));
  }
  if (plan.cwd != nullptr && ::chdir(plan.cwd) != 0) goto failed;
  if (plan.limit_memory && ::setrlimit(RLIMIT_DATA, &plan.memory) != 0) goto failed;
  {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
  }
  ::execve(plan.program, plan.argv, plan.envp);
failed:
  *plan.error = errno;
  ::_exit(127);
}

std::atomic<std::uint64_t> largest_child_peak{0};

// Records what wait4 said about a reaped child.
std::uint64_t note_peak(const rusage& usage) {
  const std::uint64_t peak = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // reported in KiB
  std::uint64_t seen = largest_child_peak.load();
  while (peak > seen && !largest_child_peak.compare_exchange_weak(seen, peak)) {
  }
  return peak;
}

ExitStatus status_from_siginfo(const siginfo_t& info) {
  switch (info.si_code) {
    case CLD_EXITED:
      return ExitStatus{(info.si_status & 0xff) << 8};
    case CLD_DUMPED:
      return ExitStatus{(info.si_status & 0x7f) | 0x80};
    default:
      return ExitStatus{info.si_status & 0x7f};
  }
}

thread_local Bounds current_bounds;

// ---- the reaper ----
//
// The parent-death signal reaches only the child itself, and once only: not what Git started
// (pack-objects, ssh, the receiving side), nor a Git that does not end on it. So one small
// process per program, the reaper, outlives it and ends what is left: the program tells it, on a
// pipe only the program holds, each child it starts ("a" and the kill target: "-" and the group id
// for a group leader, else the pid) and each it is about to reap ("d", sent while the child is
// still unreaped, so its pid and group id cannot yet name another process). However the program
// ends (SIGKILL included), the kernel closes the pipe; the reaper then sends SIGTERM to what is
// left, gives it about half a second to clean up as Git does when interrupted, and sends SIGKILL
// to whatever still runs. It runs /bin/sh, in a group of its own (a terminal's Ctrl-C is not for
// it) and without the parent-death signal; without one (no /bin/sh), the signal alone remains.
constexpr const char* kReaperScript = R"sh(trap '' HUP INT QUIT PIPE
live=' '
while IFS= read -r line; do
  case $line in
    a*) live="$live${line#a} " ;;
    d*) t=${line#d}
        case $live in *" $t "*) live="${live%%" $t "*} ${live#*" $t "}" ;; esac ;;
  esac
done
set -- $live
[ $# -eq 0 ] && exit 0
for t; do kill -s TERM -- "$t" 2>/dev/null; done
i=0
while [ $i -lt 8 ]; do
  left=
  for t; do kill -s 0 -- "$t" 2>/dev/null && left="$left $t"; done
  [ -z "$left" ] && exit 0
  set -- $left
  sleep 0.05
  i=$((i+1))
done
for t; do kill -s KILL -- "$t" 2>/dev/null; done
)sh";

ssize_t write_without_sigpipe(int fd, std::string_view bytes, int& error);

std::atomic<int> reaper_input{-1};
std::atomic<pid_t> reaper_pid{-1};
std::once_flag reaper_once;

void start_reaper_once() {
  Command reaper("/bin/sh");
  reaper.arg("-c").arg(kReaperScript).arg("quillbox-reaper");
  reaper.in = Stdio::Pipe;
  reaper.new_process_group = true;
  reaper.outlives_task = true;
  reaper.current_dir("/");
  reaper.set_env("PATH", "/usr/bin:/bin");
  // Started whatever the calling thread's bounds say: it serves every child of the program.
  const BoundsScope unbounded(Bounds{});
  auto started = spawn(reaper);
  if (!started) return;
  if (!set_nonblocking(started->stdin_pipe.get())) return;
  reaper_pid.store(started->pid());
  reaper_input.store(started->stdin_pipe.release());
  // Never reaped or killed while the program runs; it ends by itself once the program has.
  (void)new Child(std::move(*started));
}

void tell_reaper(char operation, pid_t pid, bool group) {
  std::call_once(reaper_once, start_reaper_once);
  const int fd = reaper_input.load();
  if (fd < 0) return;
  char line[32];
  const int length = std::snprintf(line, sizeof line, "%c%s%d\n", operation, group ? "-" : "", static_cast<int>(pid));
  // One write of a few bytes: whole, never mixed with another thread's. A reaper behind on its
  // reading is waited for a while: a lost "d" would leave it a pid that may later name another
  // process; only a reaper that does not read at all is given up on.
  const std::string_view bytes(line, static_cast<std::size_t>(length));
  const auto until = Clock::now() + std::chrono::seconds(2);
  for (;;) {
    int error = 0;
    if (write_without_sigpipe(fd, bytes, error) >= 0 || error != EAGAIN || Clock::now() >= until) return;
    pollfd entry{fd, POLLOUT, 0};
    (void)::poll(&entry, 1, 100);
  }
}

// Starts hold it shared from their look at the stop until their kill is registered; `raise_stop`
// holds it exclusively. Writers first, so a stream of starts cannot hold a shutdown back.
pthread_rwlock_t start_gate = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;

class StartGate {
 public:
  explicit StartGate(bool exclusive) {
    if (exclusive) {
      ::pthread_rwlock_wrlock(&start_gate);
    } else {
      ::pthread_rwlock_rdlock(&start_gate);
    }
  }
  ~StartGate() { ::pthread_rwlock_unlock(&start_gate); }
  StartGate(const StartGate&) = delete;
  StartGate& operator=(const StartGate&) = delete;
};

}  // namespace

// ---- bounds ----

const Bounds& thread_bounds() { return current_bounds; }

BoundsScope::BoundsScope(Bounds bounds) : previous_(std::exchange(current_bounds, std::move(bounds))) {}

BoundsScope::~BoundsScope() { current_bounds = std::move(previous_); }

Bounds Bounds::starting_now() const {
  Bounds bounds = *this;
  bounds.budget = time_limit ? std::make_shared<StallBudget>(*time_limit) : nullptr;
  return bounds;
}

std::string describe_limit(std::chrono::milliseconds limit) {
  const auto count = limit.count();
  if (count % 1000 != 0) return std::to_string(count) + (count == 1 ? " millisecond" : " milliseconds");
  return std::to_string(count / 1000) + (count == 1000 ? " second" : " seconds");
}

/// The kill a child gets when the stop of the bounds it was started under is raised. It lives only
/// until the child is reaped: destroying it waits for a kill in progress, so none reaches a reused pid.
class StopLink {
 public:
  StopLink(const std::stop_token& stop, pid_t pid, bool group) : callback_(stop, Kill{pid, group, &fired_}) {}
  [[nodiscard]] bool fired() const { return fired_.load(); }

 private:
  struct Kill {
    pid_t pid;
    bool group;
    std::atomic<bool>* fired;
    // A group leader (every Git run that can write) is asked to end as Git ends when interrupted;
    // the thread that waits for it kills it once `kEndGrace` has passed (`Child::end`). Any other
    // child may have an owner that only waits, so it is killed at once.
    void operator()() const noexcept {
      fired->store(true);
      if (group) ::killpg(pid, SIGTERM);
      ::kill(pid, group ? SIGTERM : SIGKILL);
    }
  };
  std::atomic<bool> fired_{false};  // before the callback: it may fire while being constructed
  std::stop_callback<Kill> callback_;
};

// ---- Command ----

Command& Command::arg(std::string value) {
  args.push_back(std::move(value));
  return *this;
}

Command& Command::set_env(std::string name, std::string value) {
  env_changes.emplace_back(std::move(name), std::move(value));
  return *this;
}

Command& Command::remove_env(std::string name) {
  env_changes.emplace_back(std::move(name), std::nullopt);
  return *this;
}

Command& Command::current_dir(std::filesystem::path path) {
  cwd = std::move(path);
  return *this;
}

std::optional<std::string> Command::effective_env(std::string_view name) const {
  for (auto it = env_changes.rbegin(); it != env_changes.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  const std::string key(name);
  if (const char* value = ::getenv(key.c_str())) return std::string(value);
  return std::nullopt;
}

std::vector<std::string> Command::environment() const {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  for (const auto& [name, value] : env_changes) {
    std::erase_if(entries, [&](const std::string& entry) {
      return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
    });
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

// ---- ExitStatus ----

bool ExitStatus::success() const { return WIFEXITED(raw) && WEXITSTATUS(raw) == 0; }

std::optional<int> ExitStatus::code() const {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
  if (WIFSIGNALED(raw)) return WTERMSIG(raw);
  return std::nullopt;
}

std::string ExitStatus::describe() const {
  if (auto exit_code = code()) return "exit status: " + std::to_string(*exit_code);
  if (auto number = signal()) {
    std::string text = "signal: " + std::to_string(*number);
    if (const char* name = sigabbrev_np(*number)) text += std::string(" (SIG") + name + ")";
    if (WCOREDUMP(raw)) text += " (core dumped)";
    return text;
  }
  return "unrecognized wait status: " + std::to_string(raw);
}

// ---- Child ----

Child::Child() = default;

Child::Child(Child&& other) noexcept
    : stdin_pipe(std::move(other.stdin_pipe)),
      stdout_pipe(std::move(other.stdout_pipe)),
      stderr_pipe(std::move(other.stderr_pipe)),
      pid_(std::exchange(other.pid_, -1)),
      group_leader_(other.group_leader_),
      reaped_(other.reaped_),
      status_(other.status_),
      pidfd_(std::move(other.pidfd_)),
      stop_link_(std::move(other.stop_link_)),
      stopped_(other.stopped_),
      watched_(other.watched_),
      peak_memory_(other.peak_memory_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    reap_on_drop();
    stdin_pipe = std::move(other.stdin_pipe);
    stdout_pipe = std::move(other.stdout_pipe);
    stderr_pipe = std::move(other.stderr_pipe);
    pid_ = std::exchange(other.pid_, -1);
    group_leader_ = other.group_leader_;
    reaped_ = other.reaped_;
    status_ = other.status_;
    pidfd_ = std::move(other.pidfd_);
    stop_link_ = std::move(other.stop_link_);
    stopped_ = other.stopped_;
    watched_ = other.watched_;
    peak_memory_ = other.peak_memory_;
  }
  return *this;
}

Child::~Child() { reap_on_drop(); }

void Child::reap_on_drop() {
  stdin_pipe = Fd();
  stdout_pipe = Fd();
  stderr_pipe = Fd();
  stop_link_.reset();
  if (pid_ > 0 && !reaped_) {
    signal_all(SIGTERM);
    (void)wait_exit_for(kEndGrace);
    signal_all(SIGKILL);
    forget_at_reaper();
    int status = 0;
    rusage usage{};
    while (::wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    note_peak(usage);
    reaped_ = true;
  }
  pid_ = -1;
  pidfd_ = Fd();
}

void Child::signal_all(int signal) const {
  if (group_leader_) ::killpg(pid_, signal);
  ::kill(pid_, signal);
}

bool Child::wait_exit_for(std::chrono::milliseconds grace) {
  const auto until = Clock::now() + grace;
  for (;;) {
    auto peeked = peek_exit();
    if (!peeked || *peeked) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    if (pidfd_.valid()) {
      pollfd entry{pidfd_.get(), POLLIN, 0};
      ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
}

void Child::forget_at_reaper() const {
  if (watched_) tell_reaper('d', pid_, group_leader_);
}

Result<ExitStatus> Child::end() {
  if (reaped_ || pid_ <= 0) return wait();
  signal_all(SIGTERM);
  (void)wait_exit_for(kEndGrace);
  // It, or a process of its group that outlived it, did not end in time.
  signal_all(SIGKILL);
  return wait();
}

Result<std::optional<ExitStatus>> Child::peek_exit() {
  if (reaped_) return status_;
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return fail(errno_text());
  }
  if (info.si_pid == 0) return std::optional<ExitStatus>{};
  return std::optional<ExitStatus>{status_from_siginfo(info)};
}

Result<ExitStatus> Child::wait() {
  if (reaped_) return status_;
  if (stop_link_) {
    // The stop's kill must be gone before the pid is released: wait for the end without reaping.
    siginfo_t info;
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
      if (errno != EINTR) return fail(errno_text());
    }
    stopped_ = stop_link_->fired();
    stop_link_.reset();
  }
  forget_at_reaper();
  int status = 0;
  rusage usage{};
  while (::wait4(pid_, &status, 0, &usage) < 0) {
    if (errno != EINTR) return fail(errno_text());
  }
  reaped_ = true;
  peak_memory_ = note_peak(usage);
  status_ = ExitStatus{status};
  pidfd_ = Fd();
  return status_;
}

Result<void> Child::kill() {
  if (reaped_ || pid_ <= 0) return {};
  if (::kill(pid_, SIGKILL) != 0) return fail(errno_text());
  return {};
}

bool Child::stopped() const { return stopped_ || (stop_link_ && stop_link_->fired()); }

Result<void> Child::kill_group() {
  if (reaped_ || pid_ <= 0) return {};
  if (!group_leader_) return fail("the process does not lead a process group");
  if (::killpg(pid_, SIGKILL) != 0) return fail(errno_text());
  return {};
}

// ---- spawn ----

Result<Child> spawn(const Command& command) {
  Child child;
  Fd child_in, child_out, child_err;
  ChildPlan plan{};
  plan.streams[STDIN_FILENO] = QB_TRY(connect_stream(command.in, STDIN_FILENO, child.stdin_pipe, child_in));
  plan.streams[STDOUT_FILENO] = QB_TRY(connect_stream(command.out, STDOUT_FILENO, child.stdout_pipe, child_out));
  plan.streams[STDERR_FILENO] = QB_TRY(connect_stream(command.err, STDERR_FILENO, child.stderr_pipe, child_err));
  std::string cwd;
  if (command.cwd) {
    cwd = command.cwd->string();
    plan.cwd = cwd.c_str();
  }
  plan.new_group = command.new_process_group;
  if (command.memory_limit) {
    // The hard limit too, so the child cannot raise it; never above the program's own hard limit.
    rlimit own{};
    if (::getrlimit(RLIMIT_DATA, &own) != 0) return fail(errno_text());
    const rlim_t wanted = static_cast<rlim_t>(*command.memory_limit);
    plan.limit_memory = true;
    plan.memory.rlim_max = own.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, own.rlim_max);
    plan.memory.rlim_cur = plan.memory.rlim_max;
  }

  std::vector<std::string> argv_text;
  argv_text.reserve(command.args.size() + 1);
  argv_text.push_back(command.program);
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& item : argv_text) argv.push_back(item.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = command.environment();
  std::vector<char*> envp;
  for (auto& item : env_text) envp.push_back(item.data());
  envp.push_back(nullptr);
  plan.program = command.program.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  volatile int error = 0;
  plan.error = &error;

  plan.die_with = command.outlives_task ? 0 : ::getpid();

  {
    // From the look at the stop until the kill is registered no stop is raised (`raise_stop`), so
    // a child either is refused or is killed by the stop.
    const StartGate gate(false);
    const Bounds& bounds = thread_bounds();
    if (bounds.stop.stop_requested()) return fail(std::string(kClosing));
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::vfork();
    if (pid == 0) exec_child(plan);
    const int vfork_error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) return fail(error_text(vfork_error));
    if (error != 0) {
      // The child failed before its program ran and has exited.
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return fail(error_text(error));
    }
    child.pid_ = pid;
    child.group_leader_ = command.new_process_group;
    if (!command.outlives_task && bounds.stop.stop_possible()) {
      child.stop_link_ = std::make_unique<StopLink>(bounds.stop, pid, command.new_process_group);
    }
  }
  if (!command.outlives_task) {
    tell_reaper('a', child.pid_, child.group_leader_);
    child.watched_ = true;
  }
  const pid_t pid = child.pid_;
  // pidfds are close-on-exec by definition; without one, waiting falls back to short sleeps.
  long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
  if (pidfd >= 0) child.pidfd_ = Fd(static_cast<int>(pidfd));
  return child;
}

void start_reaper() { std::call_once(reaper_once, start_reaper_once); }

std::optional<pid_t> reaper() {
  start_reaper();
  const pid_t pid = reaper_pid.load();
  if (pid <= 0) return std::nullopt;
  return pid;
}

void raise_stop(std::stop_source& source) {
  const StartGate gate(true);
  source.request_stop();
}

std::uint64_t peak_child_memory() { return largest_child_peak.load(); }

void reset_peak_child_memory() { largest_child_peak.store(0); }

// ---- progress ----

namespace {

// A small /proc file, read whole (up to the buffer); empty when it cannot be read.
std::string_view read_proc(const std::string& path, char* buffer, std::size_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::size_t used = 0;
  while (used < size) {
    const ssize_t got = ::read(fd, buffer + used, size - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return {buffer, used};
}

// Adds every number of `text` to `sum`.
void add_numbers(std::string_view text, std::uint64_t& sum) {
  std::uint64_t value = 0;
  bool in_number = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      in_number = true;
    } else if (in_number) {
      sum += value;
      value = 0;
      in_number = false;
    }
  }
  if (in_number) sum += value;
}

// The work of one process so far, and its live children, looked at `depth` levels deep.
bool add_activity(pid_t pid, std::uint64_t& sum, int depth) {
  char buffer[4096];
  const std::string base = "/proc/" + std::to_string(pid);
  const std::string_view stat = read_proc(base + "/stat", buffer, sizeof buffer);
  // After the name (which may hold anything, so the last ")"): state, then 4 ids, the terminal,
  // its group, the flags, and then the 4 fault counts and the 4 CPU times.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string_view::npos) return false;
  std::string_view rest = stat.substr(name_end + 1);
  for (int field = 0; field < 15; ++field) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (field >= 7) add_numbers(rest.substr(0, end), sum);
    rest.remove_prefix(end);
  }
  add_numbers(read_proc(base + "/io", buffer, sizeof buffer), sum);
  if (depth > 0) {
    const std::string children(read_proc(base + "/task/" + std::to_string(pid) + "/children", buffer, sizeof buffer));
    pid_t child = 0;
    for (char c : children + ' ') {
      if (c >= '0' && c <= '9') {
        child = child * 10 + (c - '0');
      } else if (child > 0) {
        (void)add_activity(child, sum, depth - 1);
        child = 0;
      }
    }
  }
  return true;
}

}  // namespace

std::optional<std::uint64_t> activity(pid_t pid) {
  std::uint64_t sum = 0;
  if (!add_activity(pid, sum, 3)) return std::nullopt;
  return sum;
}

ProgressWatch::ProgressWatch(const Child& child, std::optional<std::chrono::milliseconds> own_limit)
    : pid_(child.pid()), own_limit_(own_limit), last_look_(Clock::now()) {
  const Bounds& bounds = thread_bounds();
  limit_ = bounds.time_limit;
  if (limit_) budget_ = bounds.budget ? bounds.budget : std::make_shared<StallBudget>(*limit_);
  if (!limit_ && !own_limit_) return;
  const std::chrono::milliseconds shortest = std::min(limit_.value_or(*own_limit_), own_limit_.value_or(*limit_));
  // Often enough to end near the limit, seldom enough to cost nothing.
  // (CPU time is counted in 10 ms ticks: a look covers several.)
  period_ = std::clamp<std::chrono::nanoseconds>(shortest / 16, std::chrono::milliseconds(100), std::chrono::seconds(1));
}

void ProgressWatch::ended_well() {
  if (budget_) budget_->give_back(streak_);
  streak_ = {};
}

bool ProgressWatch::stuck(std::uint64_t received) {
  if (!budget_ && !own_limit_) return false;
  const Clock::time_point now = Clock::now();
  if (now < last_look_ + period_) return false;
  const auto elapsed = now - last_look_;
  last_look_ = now;
  bool moved = received != last_received_;
  last_received_ = received;
  if (!moved) {
    // Also what the child did that no one read: a silent child at work counts as progress.
    const auto done = activity(pid_);
    moved = done != last_activity_;
    last_activity_ = done;
  }
  if (moved) {
    if (budget_) budget_->give_back(streak_);
    streak_ = {};
    return false;
  }
  if (budget_) budget_->take(elapsed);
  streak_ += elapsed;
  return (own_limit_ && streak_ >= *own_limit_) || (budget_ && budget_->used_up());
}

std::chrono::milliseconds ProgressWatch::waited() const {
  for (const auto& limit : {own_limit_, limit_}) {
    if (limit && streak_ >= *limit) return *limit;
  }
  // The command's time ran out first: what this run itself waited, rounded down.
  const auto waited = std::chrono::floor<std::chrono::milliseconds>(streak_);
  if (waited < std::chrono::seconds(1)) return waited;
  return std::chrono::floor<std::chrono::seconds>(waited);
}

ProgressWatch::Clock::time_point ProgressWatch::next_look() const {
  if (!budget_ && !own_limit_) return Clock::time_point::max();
  return last_look_ + period_;
}

// ---- descriptor helpers ----

std::string error_text(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, possibly not in `buffer`.
  return strerror_r(code, buffer, sizeof buffer);
}

namespace {

// One write with SIGPIPE held back; answers the count or -1 with `error` set. SIGPIPE for a write
// is sent to the writing thread: block it here and consume it if it came, so a child that stops
// reading cannot end the program.
ssize_t write_without_sigpipe(int fd, std::string_view bytes, int& error) {
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  const bool was_blocked = sigismember(&previous, SIGPIPE) == 1;
  ssize_t written;
  do {
    written = ::write(fd, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  error = written < 0 ? errno : 0;
  // A reader that goes while a write waits for room ends the write short, and SIGPIPE comes too.
  const bool cut = written < 0 ? error == EPIPE : static_cast<std::size_t>(written) < bytes.size();
  if (cut && !was_blocked) {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return written;
}

ssize_t read_retrying(int fd, char* buffer, std::size_t size, int& error) {
  ssize_t got;
  do {
    got = ::read(fd, buffer, size);
  } while (got < 0 && errno == EINTR);
  error = got < 0 ? errno : 0;
  return got;
}

}  // namespace

Result<std::size_t> write_some(int fd, std::string_view bytes) {
  int error = 0;
  ssize_t written = write_without_sigpipe(fd, bytes, error);
  if (written < 0) return fail(error_text(error));
  return static_cast<std::size_t>(written);
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t written = QB_TRY(write_some(fd, bytes));
    if (written == 0) return fail("failed to write whole buffer");
    bytes.remove_prefix(written);
  }
  return {};
}

Result<Wakeup> Wakeup::create() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return fail(errno_text());
  Wakeup wakeup;
  wakeup.fd_ = Fd(fd);
  return wakeup;
}

void Wakeup::raise() const {
  const std::uint64_t one = 1;
  // A full counter (never reached here) would only mean it is raised already.
  [[maybe_unused]] ssize_t ignored = ::write(fd_.get(), &one, sizeof one);
}

bool Wakeup::raised() const {
  pollfd entry{fd_.get(), POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

void Wakeup::clear() const {
  std::uint64_t count = 0;
  [[maybe_unused]] ssize_t ignored = ::read(fd_.get(), &count, sizeof count);
}

Result<bool> wait_readable(int fd, const Wakeup& wakeup) {
  pollfd entries[2] = {{wakeup.fd(), POLLIN, 0}, {fd, POLLIN, 0}};
  while (::poll(entries, 2, -1) < 0) {
    if (errno != EINTR) return fail(errno_text());
  }
  if (entries[0].revents != 0) return false;
  return true;
}

// ---- run_to_end ----

namespace {

std::string program_name(const Command& command) {
  return std::filesystem::path(command.program).filename().string();
}

}  // namespace

std::string no_answer(const Command& command, std::optional<std::chrono::milliseconds> limit) {
  std::string message = program_name(command) + " did not answer within " +
                        (limit ? describe_limit(*limit) : std::string("its time limit"));
  if (command.cwd) message += " in " + command.cwd->string();
  return message;
}

std::expected<Output, RunError> run_to_end(const Command& command, std::string_view input, const Sinks& sinks) {
  auto child_or = spawn(command);
  if (!child_or && thread_bounds().stop.stop_requested()) {
    return std::unexpected(RunError{RunStage::Stopped, program_name(command) + " was not started because Quillbox is closing"});
  }
  if (!child_or) return std::unexpected(RunError{RunStage::Start, child_or.error()});
  Child child = std::move(*child_or);
  ProgressWatch watch(child, command.stall_limit);

  // Ends the run early: the child, and what it started in its group, must not outlive a run that
  // gave up on it.
  auto abandon = [&](RunStage stage, std::string message) {
    (void)child.end();
    return std::unexpected(RunError{stage, std::move(message)});
  };

  for (Fd* pipe : {&child.stdin_pipe, &child.stdout_pipe, &child.stderr_pipe}) {
    if (!pipe->valid()) continue;
    if (auto made = set_nonblocking(pipe->get()); !made) return abandon(RunStage::Wait, made.error());
  }
  if (child.stdin_pipe.valid() && input.empty()) child.stdin_pipe = Fd();

  Output output;
  std::string* collected[2] = {&output.out, &output.err};
  const Sink* taken[2] = {sinks.out ? &sinks.out : nullptr, sinks.err ? &sinks.err : nullptr};
  Fd* sources[2] = {&child.stdout_pipe, &child.stderr_pipe};
  std::uint64_t received = 0;
  bool exited = false;
  Clock::time_point give_up{};
  std::optional<Clock::time_point> stopped_at;
  char buffer[65536];

  for (;;) {
    const bool pipes_open = child.stdin_pipe.valid() || child.stdout_pipe.valid() || child.stderr_pipe.valid();
    // Output the child itself wrote is in the pipes before it exits; what keeps a pipe open past
    // the grace is a process it left behind, and that must not hold this run.
    if (exited && (!pipes_open || Clock::now() >= give_up)) break;
    if (!exited && watch.stuck(received)) return abandon(RunStage::TimedOut, no_answer(command, watch.waited()));
    // The stop asked it to end (SIGTERM); one that has not is ended here.
    if (!exited && child.stopped() && stopped_at && Clock::now() >= *stopped_at + kEndGrace) {
      return abandon(RunStage::Stopped, program_name(command) + " was stopped because Quillbox is closing");
    }
    if (!stopped_at && child.stopped()) stopped_at = Clock::now();

    pollfd entries[4];
    nfds_t count = 0;
    int in_index = -1, out_index[2] = {-1, -1}, exit_index = -1;
    if (child.stdin_pipe.valid()) {
      in_index = static_cast<int>(count);
      entries[count++] = {child.stdin_pipe.get(), POLLOUT, 0};
    }
    for (int stream = 0; stream < 2; ++stream) {
      if (!sources[stream]->valid()) continue;
      out_index[stream] = static_cast<int>(count);
      entries[count++] = {sources[stream]->get(), POLLIN, 0};
    }
    if (!exited && child.exit_fd() >= 0) {
      exit_index = static_cast<int>(count);
      entries[count++] = {child.exit_fd(), POLLIN, 0};
    }
    long long timeout_ms = -1;
    if (exited) {
      timeout_ms = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()).count();
    } else {
      if (child.exit_fd() < 0) timeout_ms = 10;
      if (const auto look = watch.next_look(); look != Clock::time_point::max()) {
        // Rounded up, so the wake-up is never before the look is due.
        const long long left = std::chrono::ceil<std::chrono::milliseconds>(look - Clock::now()).count();
        timeout_ms = timeout_ms < 0 ? left : std::min(timeout_ms, left);
      }
    }
    if (stopped_at) timeout_ms = timeout_ms < 0 ? 50 : std::min<long long>(timeout_ms, 50);
    if (timeout_ms >= 0) timeout_ms = std::clamp<long long>(timeout_ms, 0, 60'000);
    int ready = ::poll(entries, count, static_cast<int>(timeout_ms));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return abandon(RunStage::Wait, errno_text());
    }

    if (in_index >= 0 && entries[in_index].revents != 0) {
      int error = 0;
      ssize_t written = write_without_sigpipe(child.stdin_pipe.get(), input, error);
      if (written < 0) {
        if (error != EAGAIN) return abandon(RunStage::Write, error_text(error));
      } else if (written == 0) {
        return abandon(RunStage::Write, "failed to write whole buffer");
      } else {
        input.remove_prefix(static_cast<std::size_t>(written));
        if (input.empty()) child.stdin_pipe = Fd();
      }
    }
    for (int stream = 0; stream < 2; ++stream) {
      if (out_index[stream] < 0 || entries[out_index[stream]].revents == 0) continue;
      int error = 0;
      ssize_t got = read_retrying(sources[stream]->get(), buffer, sizeof buffer, error);
      if (got < 0) {
        if (error == EAGAIN) continue;
        return abandon(RunStage::Wait, error_text(error));
      }
      if (got == 0) {
        *sources[stream] = Fd();
        continue;
      }
      received += static_cast<std::uint64_t>(got);
      const std::string_view bytes(buffer, static_cast<std::size_t>(got));
      if (taken[stream] == nullptr) {
        collected[stream]->append(bytes);
      } else if (auto kept = (*taken[stream])(bytes); !kept) {
        return abandon(RunStage::Refused, kept.error());
      }
    }
    if (!exited && (exit_index < 0 || entries[exit_index].revents != 0)) {
      auto peeked = child.peek_exit();
      if (!peeked) return abandon(RunStage::Wait, peeked.error());
      if (*peeked) {
        exited = true;
        give_up = Clock::now() + kPipeGraceAfterExit;
      }
    }
  }
  child.stdin_pipe = Fd();
  child.stdout_pipe = Fd();
  child.stderr_pipe = Fd();
  auto status = child.wait();
  if (!status) return std::unexpected(RunError{RunStage::Wait, status.error()});
  if (child.stopped() && !status->success()) {
    return std::unexpected(RunError{RunStage::Stopped, program_name(command) + " was stopped because Quillbox is closing"});
  }
  if (status->success()) watch.ended_well();
  output.status = *status;
  output.peak_memory = child.peak_memory();
  return output;
}

}  // namespace quillbox::platform::process
