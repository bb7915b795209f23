#include "git_conversation.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/fs.hpp"

namespace quillbox::secrets {

std::size_t pipe_capacity(int fd) {
  const int bytes = ::fcntl(fd, F_GETPIPE_SZ);
  return bytes > 0 ? static_cast<std::size_t>(bytes) : 65536;
}

Result<void> read_without_waiting(const process::Child& child) {
  for (int fd : {child.stderr_pipe.get(), child.stdout_pipe.get()}) {
    if (int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
      return fail(process::error_text(errno));
    }
  }
  (void)::fcntl(child.stdout_pipe.get(), F_SETPIPE_SZ, static_cast<int>(kConversationBuffer));
  return {};
}

void BufferedReader::read_errors() {
  char chunk[4096];
  auto got = platform::fs::read_some(error_fd_, chunk, sizeof chunk);
  if (!got || *got == 0) {
    error_fd_ = -1;
    return;
  }
  received_ += *got;
  errors_.append(chunk, std::min(*got, kConversationErrorCap - std::min(kConversationErrorCap, errors_.size())));
}

Result<bool> BufferedReader::fill() {
  if (caught_up_) {
    // Git writes an object or two at a time: a reader that reads each write as it comes costs
    // both sides more CPU than the reading. Once it has caught up, it lets Git's output gather
    // in the pipe first.
    caught_up_ = false;
    std::this_thread::sleep_for(kCatchUpPause);
  }
  for (;;) {
    // Read first: while Git is ahead, what it wrote is there and a poll would only cost a call.
    auto got = platform::fs::read_some(fd_, buffer_.get(), kConversationBuffer);
    if (got) {
      received_ += *got;
      at_ = 0;
      end_ = *got;
      ended_ = *got == 0;
      caught_up_ = *got < pipe_bytes_ / 2;
      return *got > 0;
    }
    if (got.error().code != EAGAIN) return fail(got.error().message());
    pollfd entries[2] = {{fd_, POLLIN, 0}, {error_fd_, POLLIN, 0}};
    int timeout = -1;
    if (const auto look = watch_->next_look(); look != process::ProgressWatch::Clock::time_point::max()) {
      timeout = static_cast<int>(std::clamp<long long>(
          std::chrono::ceil<std::chrono::milliseconds>(look - process::ProgressWatch::Clock::now()).count(), 0, 60'000));
    }
    int ready;
    while ((ready = ::poll(entries, error_fd_ >= 0 ? 2 : 1, timeout)) < 0 && errno == EINTR) {
    }
    if (ready < 0) return fail(process::error_text(errno));
    if (error_fd_ >= 0 && entries[1].revents != 0) read_errors();
    if (entries[0].revents != 0) continue;
    // Said when given up: the time this run waited, which may be less than the limit when other
    // runs of the command used up the rest.
    if (watch_->stuck(received_)) return fail(process::no_answer(*command_, watch_->waited()));
  }
}

void Chunk::add(std::string_view oid, const std::vector<std::string>& paths, Place place) {
  requests += "contents ";
  entries.push_back(Entry{static_cast<std::uint32_t>(requests.size()), static_cast<std::uint32_t>(oid.size()),
                          static_cast<std::uint32_t>(path_ends.size()), static_cast<std::uint32_t>(paths.size()), place});
  requests += oid;
  requests += '\n';
  for (const auto& path : paths) {
    names += path;
    path_ends.push_back(static_cast<std::uint32_t>(names.size()));
  }
  bytes = requests.size() + names.size() + path_ends.size() * sizeof(std::uint32_t) + entries.size() * sizeof(Entry);
}

void Chunk::fill(std::size_t index, ObjectInfo& object) const {
  const Entry& entry = entries[index];
  object.oid.assign(requests, entry.oid_at, entry.oid_size);
  object.paths.resize(entry.paths);
  for (std::uint32_t i = 0; i < entry.paths; ++i) {
    const std::uint32_t at = entry.first_path + i;
    const std::uint32_t start = at == 0 ? 0 : path_ends[at - 1];
    object.paths[i].assign(names, start, path_ends[at] - start);
  }
}

Result<std::unique_ptr<Conversation>> Conversation::start(const RepoContext& context, ChunkQueue& source) {
  git::Command cmd = context.command();
  if (auto refused = git::refusal(cmd)) return fail("Could not start Git object scanning: " + *refused);
  // Answers come a chunk at a time (`flush` ends each chunk's requests), not an object at a time:
  // a write and a wake-up of the reader per object cost more CPU than reading the object.
  cmd.arg("cat-file").arg("--batch-command").arg("--buffer");
  cmd.in = process::Stdio::Pipe;
  cmd.out = process::Stdio::Pipe;
  cmd.err = process::Stdio::Pipe;
  auto child = process::spawn(cmd);
  if (!child) return fail("Could not start Git object scanning: " + child.error());
  if (!child->stdin_pipe.valid()) return fail("Git object scanner stdin was unavailable");
  if (!child->stdout_pipe.valid()) return fail("Git object scanner stdout was unavailable");
  if (auto ready = read_without_waiting(*child); !ready) {
    return fail("Could not start Git object scanning: " + ready.error());
  }
  auto conversation = std::unique_ptr<Conversation>(new Conversation(std::move(cmd), std::move(*child), source));
  try {
    conversation->writer_ = std::thread([raw = conversation.get()] { raw->write_requests(); });
  } catch (const std::system_error& error) {
    return fail(std::string("Could not request a Git object: ") + error.what());
  }
  return conversation;
}

Conversation::~Conversation() {
  if (writer_.joinable()) {
    // A conversation abandoned early ends the whole reading; ending Git unblocks a writer
    // waiting on a full pipe.
    source_.abandon();
    requested_.abandon();
    (void)child_.kill();
    writer_.join();
  }
}

Result<void> Conversation::finish() {
  writer_.join();
  if (write_error_) return fail("Could not request a Git object: " + *write_error_);
  // Git ends its output once it has answered the last request, and exits.
  if (auto end = reader_.read_line(); !end) return fail(explain("Could not finish Git object scanning: " + end.error()));
  auto status = child_.wait();
  if (!status) return fail("Could not finish Git object scanning: " + status.error());
  reader_.drain_errors();
  if (git::ran_out_of_memory(command_, *status, reader_.errors())) return fail(git::memory_message(command_));
  if (!status->success()) return fail("Git object scanning exited with " + status->describe());
  watch_.ended_well();
  return {};
}

std::string Conversation::explain(std::string error) {
  // Git that ended its output is ending; one that still writes was not stopped.
  if (!reader_.ended()) return error;
  pollfd exit{child_.exit_fd(), POLLIN, 0};
  if (exit.fd >= 0) (void)::poll(&exit, 1, static_cast<int>(process::kPipeGraceAfterExit.count()));
  auto ended = child_.peek_exit();
  if (!ended || !*ended) return error;
  reader_.drain_errors();
  if (git::ran_out_of_memory(command_, **ended, reader_.errors())) return git::memory_message(command_);
  return error;
}

void Conversation::write_requests() {
  while (ChunkPtr chunk = source_.pop()) {
    if (!requested_.push(chunk)) break;
    if (auto sent = process::write_all(child_.stdin_pipe.get(), chunk->requests); !sent) {
      write_error_ = sent.error();
      break;
    }
  }
  // End of the requests: Git finishes the answers and exits.
  child_.stdin_pipe = process::Fd();
  requested_.close();
}

}  // namespace quillbox::secrets
