#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <algorithm>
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

// Keeps the spawn attribute objects' lifetimes tied to one scope.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  bool actions_ready = false;
  bool attributes_ready = false;
  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attributes_ready) posix_spawnattr_destroy(&attributes);
  }
};

// Connects one standard stream of the child. `child_end` is kept open until the spawn is done.
Result<void> connect_stream(SpawnSetup& setup, Stdio mode, int target, Fd& parent_end, Fd& child_end) {
  const bool input = target == STDIN_FILENO;
  switch (mode) {
    case Stdio::Inherit:
      return {};
    case Stdio::Null: {
      int rc = posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", input ? O_RDONLY : O_WRONLY, 0);
      if (rc != 0) return fail(error_text(rc));
      return {};
    }
    case Stdio::Pipe: {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) return fail(errno_text());
      Fd read_end(ends[0]);
      Fd write_end(ends[1]);
      parent_end = QB_TRY(above_standard_streams(input ? write_end.release() : read_end.release()));
      child_end = QB_TRY(above_standard_streams(input ? read_end.release() : write_end.release()));
      int rc = posix_spawn_file_actions_adddup2(&setup.actions, child_end.get(), target);
      if (rc != 0) return fail(error_text(rc));
      return {};
    }
  }
  return {};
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

}  // namespace

// ---- bounds ----

const Bounds& thread_bounds() { return current_bounds; }

BoundsScope::BoundsScope(Bounds bounds) : previous_(std::exchange(current_bounds, std::move(bounds))) {}

BoundsScope::~BoundsScope() { current_bounds = std::move(previous_); }

Bounds Bounds::starting_now() const {
  Bounds bounds = *this;
  bounds.deadline.reset();
  bounds.deadline = bounds.end_of_run();
  return bounds;
}

std::optional<std::chrono::steady_clock::time_point> Bounds::end_of_run() const {
  if (deadline) return deadline;
  if (time_limit) return std::chrono::steady_clock::now() + *time_limit;
  return std::nullopt;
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
    void operator()() const noexcept {
      fired->store(true);
      if (group) ::killpg(pid, SIGKILL);
      ::kill(pid, SIGKILL);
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
      stopped_(other.stopped_) {}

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
    if (group_leader_) ::killpg(pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  pid_ = -1;
  pidfd_ = Fd();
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
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return fail(errno_text());
  }
  reaped_ = true;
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
  SpawnSetup setup;
  if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) return fail(error_text(rc));
  setup.actions_ready = true;
  if (int rc = posix_spawnattr_init(&setup.attributes); rc != 0) return fail(error_text(rc));
  setup.attributes_ready = true;

  Child child;
  Fd child_in, child_out, child_err;
  if (auto r = connect_stream(setup, command.in, STDIN_FILENO, child.stdin_pipe, child_in); !r) return fail(r.error());
  if (auto r = connect_stream(setup, command.out, STDOUT_FILENO, child.stdout_pipe, child_out); !r) {
    return fail(r.error());
  }
  if (auto r = connect_stream(setup, command.err, STDERR_FILENO, child.stderr_pipe, child_err); !r) {
    return fail(r.error());
  }
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3); rc != 0) return fail(error_text(rc));
  std::string cwd;
  if (command.cwd) {
    cwd = command.cwd->string();
    if (int rc = posix_spawn_file_actions_addchdir_np(&setup.actions, cwd.c_str()); rc != 0) {
      return fail(error_text(rc));
    }
  }

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (command.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attributes, 0);
  }
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&setup.attributes, &empty);
  sigset_t all;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setflags(&setup.attributes, flags);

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

  pid_t pid = -1;
  int rc = posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
  if (rc != 0) return fail(error_text(rc));
  child.pid_ = pid;
  child.group_leader_ = command.new_process_group;
  if (const Bounds& bounds = thread_bounds(); !command.outlives_task && bounds.stop.stop_possible()) {
    child.stop_link_ = std::make_unique<StopLink>(bounds.stop, pid, command.new_process_group);
  }
  // pidfds are close-on-exec by definition; without one, waiting falls back to short sleeps.
  long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
  if (pidfd >= 0) child.pidfd_ = Fd(static_cast<int>(pidfd));
  return child;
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
  if (written < 0 && error == EPIPE && !was_blocked) {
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

std::expected<Output, RunError> run_to_end(const Command& command, std::string_view input) {
  const Bounds& bounds = thread_bounds();
  const std::optional<std::chrono::milliseconds> time_limit = bounds.time_limit;
  const std::optional<Clock::time_point> end = bounds.end_of_run();
  auto child_or = spawn(command);
  if (!child_or) return std::unexpected(RunError{RunStage::Start, child_or.error()});
  Child child = std::move(*child_or);
  const Clock::time_point deadline = end.value_or(Clock::time_point::max());

  // Ends the run early: the child, and what it started in its group, must not outlive a run that
  // gave up on it.
  auto abandon = [&](RunStage stage, std::string message) {
    if (command.new_process_group) (void)child.kill_group();
    (void)child.kill();
    (void)child.wait();
    return std::unexpected(RunError{stage, std::move(message)});
  };
  auto timed_out = [&] { return abandon(RunStage::TimedOut, no_answer(command, time_limit)); };

  for (Fd* pipe : {&child.stdin_pipe, &child.stdout_pipe, &child.stderr_pipe}) {
    if (!pipe->valid()) continue;
    if (auto made = set_nonblocking(pipe->get()); !made) return abandon(RunStage::Wait, made.error());
  }
  if (child.stdin_pipe.valid() && input.empty()) child.stdin_pipe = Fd();

  Output output;
  std::string* sinks[2] = {&output.out, &output.err};
  Fd* sources[2] = {&child.stdout_pipe, &child.stderr_pipe};
  bool exited = false;
  Clock::time_point give_up{};
  char buffer[65536];

  for (;;) {
    const bool pipes_open = child.stdin_pipe.valid() || child.stdout_pipe.valid() || child.stderr_pipe.valid();
    // Output the child itself wrote is in the pipes before it exits; what keeps a pipe open past
    // the grace is a process it left behind, and that must not hold this run.
    if (exited && (!pipes_open || Clock::now() >= give_up)) break;
    if (!exited && Clock::now() >= deadline) return timed_out();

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
      if (end) {
        // Rounded up, so the wake-up is never before the deadline.
        const long long left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        timeout_ms = timeout_ms < 0 ? left : std::min(timeout_ms, left);
      }
    }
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
      } else {
        sinks[stream]->append(buffer, static_cast<std::size_t>(got));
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
  output.status = *status;
  return output;
}

}  // namespace quillbox::platform::process
