#include "object_reading.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <poll.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>
#include <iterator>
#include <span>
#include <system_error>
#include <utility>

#include "digest.hpp"
#include "platform/fs.hpp"
#include "text.hpp"

namespace quillbox::secrets {
namespace fs = std::filesystem;
namespace process = platform::process;
using models::SecretFinding;

namespace {

// The longest unfinished entry kept between pieces of a tree; Git's own names are far shorter.
constexpr std::size_t kLongestTreeEntry = 65536;

}  // namespace

void TreeEnvironmentEntries::feed(std::string_view bytes) {
  if (found_) return;
  if (pending_.empty()) {
    pending_.assign(bytes.substr(take(bytes)));
  } else {
    pending_.append(bytes);
    pending_.erase(0, take(pending_));
  }
  if (pending_.size() > kLongestTreeEntry) found_ = true;
  if (found_) pending_.clear();
}

// The whole entries at the start of `bytes`: the bytes they take.
std::size_t TreeEnvironmentEntries::take(std::string_view bytes) {
  std::size_t at = 0;
  while (!found_) {
    const std::size_t space = bytes.find(' ', at);
    if (space == std::string_view::npos) break;
    const std::size_t end = bytes.find('\0', space + 1);
    if (end == std::string_view::npos || bytes.size() - end - 1 < id_bytes_) break;
    const std::string_view mode = bytes.substr(at, space - at);
    const bool octal =
        !mode.empty() && mode.size() <= 7 && std::ranges::all_of(mode, [](char c) { return c >= '0' && c <= '7'; });
    std::uint32_t value = 0;
    for (char c : octal ? mode : std::string_view()) value = value * 8 + static_cast<std::uint32_t>(c - '0');
    // Folders are only walked into: their own names are no file's. Files, links and submodules
    // are named as they are; a name holding slashes ("a/.env", "./.env") is checked out as
    // folders and a file named by its last part, which is the part `is_environment_file` judges.
    constexpr std::uint32_t kTypeBits = 0170000, kFolder = 0040000;
    if (!octal || ((value & kTypeBits) != kFolder && is_environment_file(bytes.substr(space + 1, end - space - 1)))) {
      found_ = true;
    }
    at = end + 1 + id_bytes_;
  }
  return at;
}

bool tree_names_environment_file(std::string_view tree, std::size_t id_bytes) {
  // Every such name has ".env" right after its entry's mode or after a slash (an entry named
  // "a/.env" is checked out as the file .env in a folder a): most trees end here.
  static constexpr std::string_view kName = ".env";
  bool starts = false;
  for (std::size_t at = 1; !starts && at < tree.size();) {
    const void* found = ::memmem(tree.data() + at, tree.size() - at, kName.data(), kName.size());
    if (found == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const char*>(found) - tree.data());
    starts = tree[at - 1] == ' ' || tree[at - 1] == '/';
    ++at;
  }
  if (!starts) return false;
  TreeEnvironmentEntries entries(id_bytes);
  entries.feed(tree);
  return entries.found();
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (at < text.size()) {
    while (at < text.size() && space(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !space(text[at])) ++at;
    if (at > start) fields.push_back(text.substr(start, at - start));
  }
  return fields;
}

namespace {

// The most of a conversation's standard error kept: enough for Git's last words.
constexpr std::size_t kConversationErrorCap = 65536;
// What a conversation reads at once, and asks its pipe to hold where the system allows: a user's
// pipes share one allowance of the system, so no more.
constexpr std::size_t kConversationBuffer = 256u << 10;
// How long a reader that has caught up with Git waits before reading again. Git writing less than
// the pipe holds (64 KiB at least) in that time never waits for the reader; writing faster, it
// fills the pipe, the reads come full and the reader does not pause.
constexpr auto kCatchUpPause = std::chrono::microseconds(500);

std::size_t pipe_capacity(int fd) {
  const int bytes = ::fcntl(fd, F_GETPIPE_SZ);
  return bytes > 0 ? static_cast<std::size_t>(bytes) : 65536;
}

// What a `BufferedReader` of `child` needs before its first read: both pipes read without waiting
// (standard error only while waiting for output, so it never holds the reader; the output first,
// polled for only when none is there, so the wait stays under the time without progress).
Result<void> read_without_waiting(const process::Child& child) {
  for (int fd : {child.stderr_pipe.get(), child.stdout_pipe.get()}) {
    if (int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
      return fail(process::error_text(errno));
    }
  }
  (void)::fcntl(child.stdout_pipe.get(), F_SETPIPE_SZ, static_cast<int>(kConversationBuffer));
  return {};
}

// Reads a child's output (prepared by `read_without_waiting`) through a fixed buffer. While it waits it also drains the child's
// standard error (keeping the first `kConversationErrorCap` bytes), so Git never blocks on it, and
// gives the child up once its command's time without progress is used up (`watch`).
class BufferedReader {
 public:
  BufferedReader(int fd, int error_fd, process::ProgressWatch* watch, const git::Command* command)
      : fd_(fd), error_fd_(error_fd), watch_(watch), command_(command) {}

  /// One line with its line feed (without one at the end of the stream); empty at the end.
  Result<std::string> read_line() {
    std::string line;
    for (;;) {
      if (at_ == end_) {
        if (!QB_TRY(fill())) return line;
      }
      const char* start = buffer_.get() + at_;
      const void* newline = std::memchr(start, '\n', end_ - at_);
      const std::size_t take = newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1 : end_ - at_;
      line.append(start, take);
      at_ += take;
      if (newline) return line;
    }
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
  void read_errors() {
    char chunk[4096];
    auto got = platform::fs::read_some(error_fd_, chunk, sizeof chunk);
    if (!got || *got == 0) {
      error_fd_ = -1;
      return;
    }
    received_ += *got;
    errors_.append(chunk, std::min(*got, kConversationErrorCap - std::min(kConversationErrorCap, errors_.size())));
  }

  Result<bool> fill() {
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
      if (caught_up_) {
        // Git writes an object or two at a time: a reader woken for each write costs both sides
        // more CPU than the reading. Once caught up, it lets Git's output gather in the pipe first.
        caught_up_ = false;
        std::this_thread::sleep_for(kCatchUpPause);
        continue;
      }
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

  int fd_;
  int error_fd_;
  process::ProgressWatch* watch_;
  const git::Command* command_;
  std::string errors_;
  std::uint64_t received_ = 0;
  bool ended_ = false;
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kConversationBuffer);
  // What the pipe holds: a read of less than half of it found Git behind the reader.
  std::size_t pipe_bytes_ = pipe_capacity(fd_);
  bool caught_up_ = false;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
};

// A run of listed objects on its way to a reader: the ids as cat-file requests, and the objects

std::size_t held_bytes(const ObjectInfo& object) {
  std::size_t bytes = sizeof(ObjectInfo) + object.oid.size() + 1;
  for (const auto& path : object.paths) bytes += sizeof(std::string) + path.size() + 1;
  return bytes;
}

// Chunks handed from one thread to another in order, holding about `cap` bytes at most (one

class Conversation {
 public:
  static Result<std::unique_ptr<Conversation>> start(const RepoContext& context, ChunkQueue& source) {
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

  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;
  ~Conversation() {
    if (writer_.joinable()) {
      // A conversation abandoned early ends the whole reading; ending Git unblocks a writer
      // waiting on a full pipe.
      source_.abandon();
      requested_.abandon();
      (void)child_.kill();
      writer_.join();
    }
  }

  BufferedReader& reader() { return reader_; }

  /// The chunk whose answers come next; none after the last.
  ChunkPtr next() { return requested_.pop(); }

  /// After the last answer: the requests' fate, then Git's exit.
  Result<void> finish() {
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

  /// `error`, the failure of a read, or the reason Git stopped answering when that was the memory
  /// it was allowed.
  std::string explain(std::string error) {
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

 private:
  Conversation(git::Command command, process::Child child, ChunkQueue& source)
      : command_(std::move(command)),
        child_(std::move(child)),
        watch_(child_),
        // Git that makes no progress is given up (and killed with the conversation), as a plain
        // run would be.
        reader_(child_.stdout_pipe.get(), child_.stderr_pipe.get(), &watch_, &command_),
        source_(source) {}

  void write_requests() {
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

  git::Command command_;
  process::Child child_;
  process::ProgressWatch watch_;
  BufferedReader reader_;
  ChunkQueue& source_;
  ChunkQueue requested_{kRequestedBytes};
  std::thread writer_;
  std::optional<std::string> write_error_;
};

// Decimal digits with an optional leading plus sign, fitting 64 bits.
std::optional<std::uint64_t> parse_size(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The id an object's content gives: the repository's hash (SHA-1, or SHA-256 for 64-digit ids)
// of "{type} {size}\0{content}". One a reader, reused for every object it reads.
class ObjectHasher {
 public:
  ObjectHasher() : context_(EVP_MD_CTX_new()) {}
  ObjectHasher(const ObjectHasher&) = delete;
  ObjectHasher& operator=(const ObjectHasher&) = delete;
  ~ObjectHasher() { EVP_MD_CTX_free(context_); }

  void start(std::string_view oid, std::string_view type, std::uint64_t size) {
    // Fetched once: looking the algorithm up for every object would cost more than a small one's hash.
    static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    const EVP_MD* algorithm = oid.size() == 64 ? sha256 : sha1;
    good_ = context_ != nullptr && algorithm != nullptr && EVP_DigestInit_ex2(context_, algorithm, nullptr) == 1;
    char header[64];
    const std::size_t kept = std::min(type.size(), std::size_t{32});
    std::memcpy(header, type.data(), kept);
    header[kept] = ' ';
    char* end = std::to_chars(header + kept + 1, header + sizeof header - 1, size).ptr;
    *end++ = '\0';
    update(std::string_view(header, static_cast<std::size_t>(end - header)));
  }

  void update(std::string_view bytes) {
    if (good_ && !bytes.empty()) good_ = EVP_DigestUpdate(context_, bytes.data(), bytes.size()) == 1;
  }

  /// Whether what was hashed since `start` is the object `oid` names.
  bool matches(std::string_view oid) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!good_ || EVP_DigestFinal_ex(context_, digest, &length) != 1) return false;
    return text::equal_ignoring_ascii_case(digest::hex(std::span<const std::uint8_t>(digest, length)), oid);
  }

 private:
  EVP_MD_CTX* context_;
  bool good_ = false;
};

// A copy of an object that is not what its id names: the repository is corrupt, or made so.
std::string corrupt_object(const RepoContext& context, std::string_view oid) {
  return "The Git repository of " + context.project.string() + " is corrupt: what it stores as object " +
         std::string(oid) + " does not match that id";
}


// Reads the objects of the chunks in `source` through one `cat-file --batch` and applies the
// content rules to the blobs and commits. Trees are looked at for entries named as environment
// files (raising `environment_seen`) until one is found; other objects are read past. Each
// object's label and content are dropped once it is examined.
std::expected<ReaderFindings, StageFailure> read_objects(const RepoContext& context, ChunkQueue& source,
                                                         FindingLocation where, std::atomic<bool>& environment_seen) {
  auto started = Conversation::start(context, source);
  if (!started) {
    source.abandon();
    return std::unexpected(StageFailure{Stage::Metadata, std::move(started).error()});
  }
  Conversation& conversation = **started;
  // A Git that stopped answering may have run out of memory: say so rather than what it left unsaid.
  auto failed = [&](Stage stage, std::string error) {
    return std::unexpected(StageFailure{stage, conversation.explain(std::move(error))});
  };
  BufferedReader& reader = conversation.reader();
  ReaderFindings found;
  std::string content;
  ObjectHasher hasher;
  while (ChunkPtr chunk = conversation.next()) {
    for (ObjectInfo& object : chunk->objects) {
      auto header = reader.read_line();
      if (!header) return failed(Stage::Content, "Could not read a Git object header: " + header.error());
      const auto fields = split_white_space(*header);
      // A missing object is answered "{id} missing".
      if (fields.size() != 3) return failed(Stage::Metadata, "Git returned invalid object metadata for " + object.oid);
      if (fields[0] != object.oid) return failed(Stage::Content, "Git returned an invalid object header for " + object.oid);
      auto size = parse_size(fields[2]);
      if (!size) return failed(Stage::Metadata, "Git returned an invalid object size for " + object.oid);
      object.size = *size;

      // Every byte read is hashed: the content must be the object its id names, whichever copy Git
      // found, or the push could send another one under the same id.
      hasher.start(object.oid, fields[1], object.size);
      auto hashed = [&](std::string_view piece) { hasher.update(piece); };
      if (fields[1] == "blob" || fields[1] == "commit") {
        object.kind = fields[1] == "blob" ? ObjectKind::Blob : ObjectKind::Commit;
        content.clear();
        if (object.size <= kWholeObjectLimit) {
          if (auto read = reader.read_exact(static_cast<std::size_t>(object.size), content); !read) {
            return failed(Stage::Content, "Could not read Git " + std::string(fields[1]) + " " + object.oid + ": " + read.error());
          }
          hasher.update(content);
        } else {
          std::uint64_t rest = object.size;
          if (object.kind == ObjectKind::Blob) {
            if (auto read = reader.read_exact(kLargeBlobPrefix, content); !read) {
              return failed(Stage::Content, "Could not inspect large Git blob " + object.oid + ": " + read.error());
            }
            hasher.update(content);
            rest -= kLargeBlobPrefix;
          }
          if (auto rest_read = reader.read_pieces(rest, hashed); !rest_read) {
            return failed(Stage::Content, "Could not read Git object bytes: " + rest_read.error());
          }
        }
        const std::size_t before = found.accumulator.findings().size();
        examine_object(object, content, where, found.accumulator);
        if (found.accumulator.findings().size() > before) {
          found.findings.emplace_back(object.oid, found.accumulator.take_findings(before));
        }
      } else if (fields[1] == "tree" && !environment_seen.load(std::memory_order_relaxed)) {
        // The ids in a tree are as long as its own.
        const std::size_t id_bytes = object.oid.size() / 2;
        bool named = false;
        Result<void> read;
        if (object.size <= kWholeObjectLimit) {
          content.clear();
          read = reader.read_exact(static_cast<std::size_t>(object.size), content);
          hasher.update(content);
          named = read && tree_names_environment_file(content, id_bytes);
        } else {
          TreeEnvironmentEntries entries(id_bytes);
          read = reader.read_pieces(object.size, [&](std::string_view piece) {
            hasher.update(piece);
            entries.feed(piece);
          });
          named = entries.found();
        }
        if (!read) return failed(Stage::Content, "Could not read Git tree " + object.oid + ": " + read.error());
        if (named) environment_seen.store(true, std::memory_order_relaxed);
      } else if (auto read = reader.read_pieces(object.size, hashed); !read) {
        // Tags hold nothing the rules read, nor trees once one named an environment file: only
        // their ids are checked.
        return failed(Stage::Content, "Could not read Git object bytes: " + read.error());
      }
      if (!hasher.matches(object.oid)) return failed(Stage::Content, corrupt_object(context, object.oid));

      std::string end_byte;
      if (auto read = reader.read_exact(1, end_byte); !read) {
        return failed(Stage::Content, "Could not finish reading Git object " + object.oid + ": " + read.error());
      }
      if (end_byte != "\n") return failed(Stage::Content, "Git returned malformed object data for " + object.oid);
      object.paths = {};
    }
  }
  if (auto finished = conversation.finish(); !finished) {
    return std::unexpected(StageFailure{Stage::Content, std::move(finished).error()});
  }
  return found;
}

}  // namespace

ObjectReading::ObjectReading(const RepoContext& context, FindingLocation where, const ScanOptions& options)
    : context_(context),
      where_(where),
      max_readers_(std::max<std::size_t>(1, options.max_processes)),
      run_objects_(std::max<std::size_t>(1, options.objects_per_run)),
      chunk_objects_(std::min(kChunkObjects, run_objects_)) {
  // The readers share what a single queue of listed chunks would hold.
  for (std::size_t i = 0; i < max_readers_; ++i) lanes_.push_back(std::make_unique<Lane>(kListedBytes / max_readers_));
}

ObjectReading::~ObjectReading() {
  abandon();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

bool ObjectReading::add(ObjectInfo object) {
  if (threads_.empty() && !start_reader()) return false;
  if (in_run_ == run_objects_) {
    if (!send(*lanes_[lane_])) return false;
    in_run_ = 0;
    if (threads_.size() < max_readers_) {
      try {
        add_reader();
      } catch (const std::system_error&) {
        // no thread to spare: the readers there are do it
      }
    }
    lane_ = (lane_ + 1) % threads_.size();
  }
  Lane& lane = *lanes_[lane_];
  if (!lane.chunk) lane.chunk = std::make_shared<Chunk>();
  Chunk& chunk = *lane.chunk;
  chunk.requests += "contents ";
  chunk.requests.append(object.oid);
  chunk.requests += '\n';
  chunk.bytes += held_bytes(object);
  chunk.objects.push_back(std::move(object));
  ++in_run_;
  if (chunk.objects.size() < chunk_objects_ && chunk.bytes < kChunkBytes) return true;
  return send(lane);
}

bool ObjectReading::close() {
  // Git is started even for an empty list.
  bool sent = !threads_.empty() || start_reader();
  for (std::size_t i = 0; sent && i < threads_.size(); ++i) sent = send(*lanes_[i]);
  for (auto& lane : lanes_) lane->listed.close();
  return sent;
}

// Also how a reader that failed ends the whole reading, as the listing's end would.
void ObjectReading::abandon() {
  for (auto& lane : lanes_) lane->listed.abandon();
}

void ObjectReading::join() {
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  for (auto& slot : slots_) {
    if (slot->thrown) std::rethrow_exception(std::exchange(slot->thrown, nullptr));
  }
}

std::optional<StageFailure> ObjectReading::failure() const {
  std::optional<StageFailure> first;
  for (const auto& slot : slots_) {
    if (slot->result && !*slot->result && (!first || slot->result->error().stage < first->stage)) {
      first = slot->result->error();
    }
  }
  return first;
}

void ObjectReading::deliver(ScanAccumulator& accumulator) {
  std::vector<std::pair<std::string, std::vector<SecretFinding>>> findings;
  for (auto& slot : slots_) {
    if (!slot->result || !*slot->result) continue;
    auto& found = **slot->result;
    std::move(found.findings.begin(), found.findings.end(), std::back_inserter(findings));
    accumulator.absorb(std::move(found.accumulator));
  }
  std::stable_sort(findings.begin(), findings.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [oid, list] : findings) {
    for (auto& finding : list) accumulator.add(std::move(finding));
  }
}

bool ObjectReading::send(Lane& lane) {
  if (!lane.chunk) return true;
  lane.chunk->requests += "flush\n";
  const bool pushed = lane.listed.push(std::move(lane.chunk));
  lane.chunk.reset();
  return pushed;
}

// The first reader, started with the first object (or at the end of an empty list), so no Git
// waits idle while a listing has yet to name anything.
bool ObjectReading::start_reader() {
  try {
    add_reader();
    return true;
  } catch (const std::system_error& error) {
    slots_.push_back(std::make_unique<Slot>());
    slots_.back()->result =
        std::unexpected(StageFailure{Stage::Metadata, std::string("Could not start Git object scanning: ") + error.what()});
    abandon();
    return false;
  }
}

void ObjectReading::add_reader() {
  slots_.push_back(std::make_unique<Slot>());
  Slot* slot = slots_.back().get();
  ChunkQueue& listed = lanes_[threads_.size()]->listed;
  try {
    threads_.emplace_back(process::with_thread_bounds([this, slot, &listed] {
      try {
        slot->result = read_objects(context_, listed, where_, environment_seen_);
        if (!*slot->result) abandon();
      } catch (...) {
        slot->thrown = std::current_exception();
        abandon();
      }
    }));
  } catch (...) {
    slots_.pop_back();
    throw;
  }
}

ReachableObjectsParser::ReachableObjectsParser(ListedObjectSink emit, std::optional<bool> zero_separated)
    : emit_(std::move(emit)), zero_(zero_separated) {}

Result<void> ReachableObjectsParser::feed(std::string_view bytes) {
  if (!zero_) {
    // The first record's end tells the form: a zero byte, or a line feed.
    const std::size_t end = bytes.find_first_of(std::string_view("\0\n", 2));
    if (end == std::string_view::npos) {
      pending_.append(bytes);
      return {};
    }
    zero_ = bytes[end] == '\0';
  }
  return take_records(pending_, bytes, *zero_ ? '\0' : '\n', [this](std::string_view record) { return take(record); });
}

Result<void> ReachableObjectsParser::finish() && {
  if (!pending_.empty()) QB_TRY(take(pending_));
  return emit_current();
}

Result<void> ReachableObjectsParser::emit_current() {
  if (!current_) return {};
  ListedObject listed = std::move(*current_);
  current_.reset();
  std::sort(listed.paths.begin(), listed.paths.end());
  listed.paths.erase(std::unique(listed.paths.begin(), listed.paths.end()), listed.paths.end());
  return emit_(std::move(listed));
}

Result<void> ReachableObjectsParser::take(std::string_view record) {
  if (zero_.value_or(false)) {
    // An id's record goes on until the next id.
    if (record.empty()) return {};
    if (record.size() >= 5 && record.starts_with("path=")) {
      if (current_) current_->paths.push_back(text::lossy_utf8(record.substr(5)));
      return {};
    }
    std::string oid = QB_TRY(parse_git_oid(text::lossy_utf8(record)));
    QB_TRY(emit_current());
    current_.emplace(ListedObject{std::move(oid), {}});
    return {};
  }
  if (record.ends_with('\r')) record.remove_suffix(1);
  if (record.empty()) return {};
  const std::size_t space = record.find(' ');
  current_.emplace(ListedObject{QB_TRY(parse_git_oid(record.substr(0, space))), {}});
  if (space != std::string_view::npos && space + 1 < record.size()) {
    current_->paths.push_back(text::lossy_utf8(record.substr(space + 1)));
  }
  return emit_current();
}

Result<ObjectMap> parse_reachable_objects(std::string_view output) {
  ObjectMap map;
  ReachableObjectsParser parser(
      [&](ListedObject&& listed) -> Result<void> {
        auto& paths = map[std::move(listed.oid)];
        for (auto& path : listed.paths) paths.insert(std::move(path));
        return {};
      },
      output.find('\0') != std::string_view::npos);
  QB_TRY(parser.feed(output));
  QB_TRY(std::move(parser).finish());
  return map;
}

Result<std::string> parse_git_oid(std::string_view text) {
  const bool hex = std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  if ((text.size() == 40 || text.size() == 64) && hex) return std::string(text);
  return fail("Git returned an invalid object identifier");
}



// A history listing, handed to `consume` as Git writes it: it grows with the history, so it is
// neither held whole nor capped (standard error is).
Result<void> listing(const git::Command& base, std::initializer_list<std::string_view> args, const process::Sink& consume,
                     std::string_view label) {
  git::Command cmd = base;
  for (auto item : args) cmd.arg(std::string(item));
  return git::streamed_output(std::move(cmd), consume, kHistoryErrorCap, label);
}

Result<void> piped_listing(git::Command producer, git::Command consumer, const process::Sink& consume,
                           std::string_view label) {
  const std::string prefix = std::string(label) + ": ";
  if (auto refused = git::refusal(consumer)) return fail(prefix + *refused);
  consumer.in = process::Stdio::Pipe;
  consumer.out = process::Stdio::Pipe;
  consumer.err = process::Stdio::Pipe;
  auto child = process::spawn(consumer);
  if (!child) return fail(prefix + "could not start git: " + child.error());
  if (auto ready = read_without_waiting(*child); !ready) {
    (void)child->kill();
    (void)child->wait();
    return fail(prefix + "could not start git: " + ready.error());
  }
  process::ProgressWatch watch(*child);
  BufferedReader reader(child->stdout_pipe.get(), child->stderr_pipe.get(), &watch, &consumer);

  // The producer's output goes on to the consumer from a thread of its own, so neither side waits
  // for the other: the writer never reads and the reader never writes.
  std::atomic<bool> stop{false};
  std::atomic<bool> write_failed{false};
  std::optional<Result<void>> fed;
  auto feed = [&] {
    fed = git::streamed_output(
        std::move(producer),
        [&](std::string_view bytes) -> Result<void> {
          if (stop.load()) return fail(prefix + "the scan ended");
          if (auto sent = process::write_all(child->stdin_pipe.get(), bytes); !sent) {
            write_failed.store(true);
            return fail(prefix + "could not write to git: " + sent.error());
          }
          return {};
        },
        kHistoryErrorCap, label);
    // End of the input: the consumer finishes and exits.
    child->stdin_pipe = process::Fd();
  };
  std::thread writer;
  try {
    writer = std::thread(process::with_thread_bounds(feed));
  } catch (const std::system_error& error) {
    (void)child->kill();
    (void)child->wait();
    return fail(prefix + error.what());
  }

  Result<void> read = {};
  for (;;) {
    auto bytes = reader.read_some();
    if (!bytes) {
      read = fail(prefix + bytes.error());
      break;
    }
    if (bytes->empty()) break;
    if (auto taken = consume(*bytes); !taken) {
      read = std::move(taken);
      break;
    }
  }
  if (!read) {
    // Ending the consumer ends the writer's wait on a full pipe.
    stop.store(true);
    (void)child->kill();
  }
  writer.join();
  auto status = child->wait();
  reader.drain_errors();
  if (!read) return read;
  if (!status) return fail(prefix + "could not wait for git: " + status.error());
  // A producer that failed on its own (a bad revision, its memory) says most: the consumer only
  // lacked the rest of its input. One that could not write lost its consumer, which says why.
  if (fed && !*fed && (status->success() || !write_failed.load())) return std::move(*fed);
  if (!status->success()) return fail(prefix + git::failure_detail(consumer, *status, reader.errors()));
  watch.ended_well();
  return {};
}

}  // namespace quillbox::secrets
