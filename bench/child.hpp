#pragma once
// The benchmarks measure in a child process, so that its peak memory and its children are its own.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <type_traits>

namespace quillbox::bench {

/// Runs `body` in a forked child and answers the record it returned (sent back through a pipe),
/// or none when the child died before sending it.
template <class T, class Body>
std::optional<T> in_child(Body&& body) {
  static_assert(std::is_trivially_copyable_v<T>);
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const T record = body();
    const bool sent = ::write(fds[1], &record, sizeof record) == static_cast<ssize_t>(sizeof record);
    _exit(sent ? 0 : 3);
  }
  ::close(fds[1]);
  T record{};
  const bool got = child > 0 && ::read(fds[0], &record, sizeof record) == static_cast<ssize_t>(sizeof record);
  ::close(fds[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return record;
}

}  // namespace quillbox::bench
