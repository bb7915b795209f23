#pragma once
// The program's conversations with Git: a reader of a Git run's output that never holds Git up (it
// drains standard error while it waits and gives up a Git that makes no progress), and the
// `cat-file --batch-command` conversation the object readers (object_reading.hpp) read through.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "git.hpp"
#include "object_reading.hpp"
#include "platform/process.hpp"
#include "result.hpp"

namespace quillbox::secrets {
namespace process = platform::process;

// The most of a conversation's standard error kept: enough for Git's last words.
inline constexpr std::size_t kConversationErrorCap = 65536;
// What a conversation reads at once, and asks its pipe to hold where the system allows: a user's
// pipes share one allowance of the system, so no more.
inline constexpr std::size_t kConversationBuffer = 256u << 10;
// How long a reader that has caught up with Git waits before reading again. Git writing less than
// the pipe holds (64 KiB at least) in that time never waits for the reader; writing faster, it
// fills the pipe, the reads come full and the reader does not pause.
inline constexpr auto kCatchUpPause = std::chrono::microseconds(500);

// What a pipe holds.
std::size_t pipe_capacity(int fd);

// What a `BufferedReader` of `child` needs before its first read: both pipes read without waiting
// (standard error only while waiting for output, so it never holds the reader; the output first,
// polled for only when none is there, so the wait stays under the time without progress).
Result<void> read_without_waiting(const process::Child& child);

// Reads a child's output (prepared by `read_without_waiting`) through a fixed buffer. While it waits it also drains the child's
// standard error (keeping the first `kConversationErrorCap` bytes), so Git never blocks on it, and
// gives the child up once its command's time without progress is used up (`watch`).
class BufferedReader {
 public:
  BufferedReader(int fd, int error_fd, process::ProgressWatch* watch, const git::Command* command)
      : fd_(fd), error_fd_(error_fd), watch_(watch), command_(command) {}

  /// One line with its line feed (without one at the end of the stream); empty at the end. It
  /// stays as it is until the next line is read.
  Result<std::string_view> read_line() {
    line_.clear();
    for (;;) {
      if (at_ == end_) {
        if (!QB_TRY(fill())) return std::string_view(line_);
      }
      const char* start = buffer_.get() + at_;
      const void* newline = std::memchr(start, '\n', end_ - at_);
      const std::size_t take = newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1 : end_ - at_;
      line_.append(start, take);
      at_ += take;
      if (newline) return std::string_view(line_);
    }
  }

  /// The next `size` bytes: a view of the buffer while they are in it whole, else copied into
  /// `spill`. It lasts until the next read.
  Result<std::string_view> read_view(std::size_t size, std::string& spill) {
    if (end_ - at_ >= size) {
      const std::string_view bytes(buffer_.get() + at_, size);
      at_ += size;
      return bytes;
    }
    spill.clear();
    QB_TRY(read_exact(size, spill));
    return std::string_view(spill);
  }

  /// Exactly `size` bytes into `out` (appended).
  Result<void> read_exact(std::size_t size, std::string& out) {
    while (size > 0) {
      if (at_ == end_ && !QB_TRY(fill())) return fail("unexpected end of the stream");
      const std::size_t take = std::min(size, end_ - at_);
      out.append(buffer_.get() + at_, take);
      at_ += take;
      size -= take;
    }
    return {};
  }

  /// What arrived next: the rest of the buffer, or the next read; empty at the end of the stream.
  Result<std::string_view> read_some() {
    if (at_ == end_ && !QB_TRY(fill())) return std::string_view();
    const std::string_view got(buffer_.get() + at_, end_ - at_);
    at_ = end_;
    return got;
  }

  /// Hands the next `size` bytes to `take` in the pieces they arrive in, holding none of them.
  template <class Take>
  Result<void> read_pieces(std::uint64_t size, Take&& take) {
    while (size > 0) {
      if (at_ == end_ && !QB_TRY(fill())) return fail("unexpected end of the stream");
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, end_ - at_));
      take(std::string_view(buffer_.get() + at_, piece));
      at_ += piece;
      size -= piece;
    }
    return {};
  }

  /// What the child wrote to standard error so far (all of it once its end was read).
  const std::string& errors() const { return errors_; }
  /// True once standard output was read to its end.
  bool ended() const { return ended_; }

  /// Reads standard error to its end (the child has exited).
  void drain_errors() {
    while (error_fd_ >= 0) read_errors();
  }

 private:
  void read_errors();
  Result<bool> fill();

  int fd_;
  int error_fd_;
  process::ProgressWatch* watch_;
  const git::Command* command_;
  std::string errors_;
  std::string line_;
  std::uint64_t received_ = 0;
  bool ended_ = false;
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kConversationBuffer);
  // What the pipe holds: a read of less than half of it found Git behind the reader.
  std::size_t pipe_bytes_ = pipe_capacity(fd_);
  bool caught_up_ = false;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
};


// A `cat-file --batch-command --buffer` conversation (answers as `--batch` gives them). A thread of its own takes chunks from `source` and writes
// their requests while the caller reads the answers in request order, so Git never idles waiting
// for the next request; each answer is still read whole before the next one. A full pipe on either
// side only makes the other side wait: the writer never reads and the reader never writes, and a
// chunk is handed to the reader before its requests are written.
class Conversation {
 public:
  static Result<std::unique_ptr<Conversation>> start(const RepoContext& context, ChunkQueue& source);

  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;
  ~Conversation();

  BufferedReader& reader() { return reader_; }

  /// The chunk whose answers come next; none after the last.
  ChunkPtr next() { return requested_.pop(); }

  /// After the last answer: the requests' fate, then Git's exit.
  Result<void> finish();

  /// `error`, the failure of a read, or the reason Git stopped answering when that was the memory
  /// it was allowed.
  std::string explain(std::string error);

 private:
  Conversation(git::Command command, process::Child child, ChunkQueue& source)
      : command_(std::move(command)),
        child_(std::move(child)),
        watch_(child_),
        // Git that makes no progress is given up (and killed with the conversation), as a plain
        // run would be.
        reader_(child_.stdout_pipe.get(), child_.stderr_pipe.get(), &watch_, &command_),
        source_(source) {}

  void write_requests();

  git::Command command_;
  process::Child child_;
  process::ProgressWatch watch_;
  BufferedReader reader_;
  ChunkQueue& source_;
  ChunkQueue requested_{kRequestedBytes};
  std::thread writer_;
  std::optional<std::string> write_error_;
};

}  // namespace quillbox::secrets
