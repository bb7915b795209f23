#pragma once
// The object listing of a review and its readers: `rev-list --objects` output parsed as it
// arrives (object_listing.cpp), and `cat-file --batch` conversations (git_conversation.hpp) that
// read each listed object and hand it to the content rules (secret_rules.hpp).
//
// The listing is never held: objects go on in chunks through bounded queues to up to
// `ScanOptions::max_processes` readers, each a thread with a Git of its own and a writer thread
// feeding its requests. What a review holds is the queues' bounds, not the number of objects.
// Findings are put in object id order at the end, so the answer does not depend on which reader
// read what. Every reader thread is joined, and every Git ended, before an `ObjectReading` is gone.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "git.hpp"
#include "platform/process.hpp"
#include "result.hpp"
#include "secret_rules.hpp"

namespace quillbox::secrets {

/// Object ids and their paths, both in byte order.
using ObjectMap = std::map<std::string, std::set<std::string>>;

/// Where the history's walk met an object, as its record in the object listing shows it: what
/// the object's type must be. `rev-list --objects` prints a commit as its id alone and every other
/// object with a name after it: empty for the tree of a commit, the path of a tree's entry, whose
/// type the walk takes from the entry's mode without reading it.
enum class Place : std::uint8_t {
  Any,           ///< no walk: whatever the store holds under the id
  Commit,        ///< an id alone: a commit
  CommitOrRoot,  ///< an id alone in the zero-separated form, which prints a commit's tree alike
  Root,          ///< an empty name: the tree of a commit
  Entry,         ///< a name: a tree's entry, a folder's tree or a file's blob as its mode says
  File,          ///< a file of a tree listed by its mode (`ls-tree`): a blob
};

/// One record of the object listing: an id, the paths named with it (sorted, no duplicates) and
/// where the walk met it.
struct ListedObject {
  std::string oid;
  std::vector<std::string> paths;
  Place place = Place::Commit;
};
using ListedObjectSink = std::function<Result<void>(ListedObject&&)>;

/// `rev-list --objects` output that arrives in pieces, handed on a record at a time and holding no
/// more of it than one unfinished record: zero-separated tokens ("path=" tokens name paths of the
/// object before them), or lines of an id and an optional path after the first space. The form is
/// known from the start, or told by the first record's end.
class ReachableObjectsParser {
 public:
  explicit ReachableObjectsParser(ListedObjectSink emit, std::optional<bool> zero_separated = std::nullopt);
  [[nodiscard]] Result<void> feed(std::string_view bytes);
  [[nodiscard]] Result<void> finish() &&;

 private:
  [[nodiscard]] Result<void> take(std::string_view record);
  void start_current(std::string_view oid, Place place);
  void add_path(std::string_view bytes);
  [[nodiscard]] Result<void> emit_current();
  ListedObjectSink emit_;
  std::optional<bool> zero_;
  std::string pending_;
  // The record being read; its strings are reused for the next unless the sink took them.
  ListedObject current_;
  std::size_t paths_ = 0;  ///< the paths of `current_` so far (the others are room for them)
  bool has_current_ = false;
};

/// The whole listing as one map (an id listed twice has the paths of both records).
[[nodiscard]] Result<ObjectMap> parse_reachable_objects(std::string_view output);

/// An object id as Git printed it: exactly 40 or 64 hexadecimal digits.
[[nodiscard]] Result<std::string> parse_git_oid(std::string_view text);

/// One entry of a Git tree object: `<mode> SP <name> NUL <id>`, the id in binary.
struct TreeEntry {
  std::uint32_t mode;
  std::string_view name;
  std::string_view id;

  /// As Git's walk takes it: a folder's tree (the walk reads it), a submodule's commit (passed
  /// over), else a file's blob (listed, never read).
  [[nodiscard]] bool folder() const { return (mode & 0170000) == 0040000; }
};

/// The entries of a Git tree object (ids of `id_bytes` bytes) told in pieces, each handed on in
/// order as soon as it is whole. What it cannot read as entries (a mode that is not octal, a name
/// longer than it keeps, an entry left unfinished) makes the tree `malformed`, and ends the entries.
class TreeEntryParser {
 public:
  explicit TreeEntryParser(std::size_t id_bytes) : id_bytes_(id_bytes) {}

  template <class Take>
  void feed(std::string_view bytes, Take&& take) {
    if (malformed_) return;
    if (pending_.empty()) {
      pending_.assign(bytes.substr(take_entries(bytes, take)));
    } else {
      pending_.append(bytes);
      pending_.erase(0, take_entries(std::string_view(pending_), take));
    }
    if (pending_.size() > kLongestEntry) malformed_ = true;
    if (malformed_) pending_.clear();
  }

  /// After the last piece.
  [[nodiscard]] bool malformed() const { return malformed_ || !pending_.empty(); }

 private:
  // The longest unfinished entry kept between pieces; Git's own names are far shorter.
  static constexpr std::size_t kLongestEntry = 65536;

  // The whole entries at the start of `bytes`: the bytes they take.
  template <class Take>
  std::size_t take_entries(std::string_view bytes, Take& take) {
    const char* const data = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t at = 0;
    for (;;) {
      // The mode: up to 7 octal digits and a space; a file's and a folder's are read at once.
      std::uint32_t mode = 0;
      std::size_t space = at;
      if (size - at >= 7 && std::memcmp(data + at, "100644 ", 7) == 0) {
        mode = 0100644;
        space = at + 6;
      } else if (size - at >= 6 && std::memcmp(data + at, "40000 ", 6) == 0) {
        mode = 040000;
        space = at + 5;
      }
      for (; space < size && data[space] != ' '; ++space) {
        if (data[space] < '0' || data[space] > '7' || space - at == 7) {
          malformed_ = true;
          return at;
        }
        mode = mode * 8 + static_cast<std::uint32_t>(data[space] - '0');
      }
      if (space == size) break;
      if (space == at) {
        malformed_ = true;
        break;
      }
      const void* nul = std::memchr(data + space + 1, '\0', size - space - 1);
      if (nul == nullptr) break;
      const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nul) - data);
      if (size - end - 1 < id_bytes_) break;
      take(TreeEntry{mode, std::string_view(data + space + 1, end - space - 1), std::string_view(data + end + 1, id_bytes_)});
      at = end + 1 + id_bytes_;
    }
    return at;
  }

  std::size_t id_bytes_;
  std::string pending_;
  bool malformed_ = false;
};

/// The entries of a Git tree object told in pieces: whether one that is not a folder is named as an
/// environment file. A tree it cannot read as entries counts as one, so a review that relies on it
/// never misses a path it should have named.
class TreeEnvironmentEntries {
 public:
  explicit TreeEnvironmentEntries(std::size_t id_bytes) : entries_(id_bytes) {}
  void feed(std::string_view bytes);
  /// After the last piece.
  [[nodiscard]] bool found() const { return found_ || entries_.malformed(); }

 private:
  TreeEntryParser entries_;
  bool found_ = false;
};

/// A whole tree object through `TreeEnvironmentEntries`, after a cheap look for a name that
/// starts as an environment file's.
[[nodiscard]] bool tree_names_environment_file(std::string_view tree, std::size_t id_bytes);

/// Text split at ASCII white space, empty fields dropped.
[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view text);

/// How a scan may spread its object reading. The answer does not depend on it.
struct ScanOptions {
  /// cat-file processes (and threads) per object phase. One by default: Git rebuilds an object
  /// from the delta bases it read before, and readers that share the history rebuild each other's
  /// bases again, which costs more CPU than a second reader saves in time.
  std::size_t max_processes = 1;
  /// The listing is read in runs of at least this many, a further process a run; a run ends only
  /// where a commit's tree starts.
  std::size_t objects_per_run = 16384;
};


/// The most standard error a history listing may write (its output has no cap).
inline constexpr std::size_t kHistoryErrorCap = 104857600;

/// Given on the command line of every review command and of the push, over whatever the folder or
/// the user configures: both walk the history from the commits themselves, so no commit-graph
/// (which can name other parents), pack bitmap (other reachability) or multi-pack index of the
/// folder decides what is read or sent.
inline constexpr std::array<std::string_view, 8> kOneHistoryArguments = {
    "-c", "core.commitGraph=false", "-c", "core.multiPackIndex=false",
    "-c", "pack.useBitmaps=false",  "-c", "push.useBitmaps=false",
};

// Where a scan's Git commands find the repository and its objects.
struct RepoContext {
  std::filesystem::path project;
  std::optional<std::filesystem::path> repository;  ///< GIT_DIR
  std::optional<std::filesystem::path> objects;     ///< GIT_OBJECT_DIRECTORY
  std::optional<std::uint64_t> memory_limit;        ///< none: every Git run's own (`git::kMemoryLimit`)

  [[nodiscard]] git::Command command() const {
    git::Command cmd = git::command(project);
    for (std::string_view item : kOneHistoryArguments) cmd.arg(std::string(item));
    if (memory_limit) cmd.memory_limit = *memory_limit;
    if (repository) cmd.set_env("GIT_DIR", repository->string());
    if (objects) cmd.set_env("GIT_OBJECT_DIRECTORY", objects->string());
    return cmd;
  }
};

/// A history listing, handed to `consume` as Git writes it: it grows with the history, so it is
/// neither held whole nor capped (standard error is).
[[nodiscard]] Result<void> listing(const git::Command& base, std::initializer_list<std::string_view> args,
                                   const platform::process::Sink& consume, std::string_view label);

/// `producer`'s output fed to `consumer`'s input, and the consumer's output handed to `consume` as
/// it arrives: two Git runs joined through the program, neither output held. The producer's
/// failure is the answer when both fail (the consumer then only lacked its input); a failure of
/// `consume` ends both as it is.
[[nodiscard]] Result<void> piped_listing(git::Command producer, git::Command consumer,
                                         const platform::process::Sink& consume, std::string_view label);

// Hands `take` each record of `bytes` that ends with `separator` (the first one completing what
// `pending` holds from the pieces before) and keeps the unfinished last one in `pending`: output
// that arrives in pieces, read a record at a time.
template <class Take>
Result<void> take_records(std::string& pending, std::string_view bytes, char separator, Take&& take) {
  for (std::size_t end; (end = bytes.find(separator)) != std::string_view::npos; bytes.remove_prefix(end + 1)) {
    if (pending.empty()) {
      QB_TRY(take(bytes.substr(0, end)));
    } else {
      pending.append(bytes.substr(0, end));
      QB_TRY(take(std::string_view(pending)));
      pending.clear();
    }
  }
  pending.append(bytes);
  return {};
}

// A run of listed objects on its way to a reader: the ids as cat-file requests (`contents`, then
// a `flush` that has Git answer them all at once), and the objects' paths and places, held in a
// few strings rather than a few for each object.
struct Chunk {
  /// One listed object: its id within `requests`, its paths (`path_ends` from `first_path` on,
  /// each ending in `names`) and where the walk met it.
  struct Entry {
    std::uint32_t oid_at;
    std::uint32_t oid_size;
    std::uint32_t first_path;
    std::uint32_t paths;
    Place place;
  };
  std::string requests;
  std::string names;  ///< every object's paths, one after the other
  std::vector<std::uint32_t> path_ends;
  std::vector<Entry> entries;
  std::size_t bytes = 0;  ///< about what it holds

  /// Adds an object and its request.
  void add(std::string_view oid, const std::vector<std::string>& paths, Place place);
  /// `object` made the chunk's object `index` (its id and paths; reusing what it holds).
  void fill(std::size_t index, ObjectInfo& object) const;
};
using ChunkPtr = std::shared_ptr<Chunk>;

// A chunk closes at this many objects or bytes; listed chunks wait for a reader up to
// `kListedBytes`, and each reader has up to `kRequestedBytes` requested ahead of what it reads.
// What a review holds is these bounds, however long the listing's paths.
inline constexpr std::size_t kChunkObjects = 1024;
inline constexpr std::size_t kChunkBytes = 1u << 20;
inline constexpr std::size_t kListedBytes = 16u << 20;
inline constexpr std::size_t kRequestedBytes = 4u << 20;

// Chunks handed from one thread to another in order, holding about `cap` bytes at most (one
// chunk whatever its size). Abandoning it drops what it holds and refuses everyone from then on.
class ChunkQueue {
 public:
  explicit ChunkQueue(std::size_t cap) : cap_(cap) {}

  /// Waits for room; false once abandoned.
  bool push(ChunkPtr chunk) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return abandoned_ || items_.empty() || bytes_ + chunk->bytes <= cap_; });
    if (abandoned_) return false;
    bytes_ += chunk->bytes;
    items_.push_back(std::move(chunk));
    changed_.notify_all();
    return true;
  }

  /// The next chunk; none once closed and empty, or abandoned.
  ChunkPtr pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return abandoned_ || closed_ || !items_.empty(); });
    if (abandoned_ || items_.empty()) return nullptr;
    ChunkPtr chunk = std::move(items_.front());
    items_.pop_front();
    bytes_ -= chunk->bytes;
    changed_.notify_all();
    return chunk;
  }

  /// No more chunks come: the readers end after the last.
  void close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  void abandon() {
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
    items_.clear();
    bytes_ = 0;
    changed_.notify_all();
  }

 private:
  const std::size_t cap_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ChunkPtr> items_;
  std::size_t bytes_ = 0;
  bool closed_ = false;
  bool abandoned_ = false;
};

// The steps of a review a failure can come from, in the order their failures are reported when
// several fail: the listing, an object's metadata, the path history, an object's content.
enum class Stage { Listing, Metadata, Paths, Content };

struct StageFailure {
  Stage stage;
  std::string message;
};

// What one reader found: skipped labels and files in its accumulator, and the findings of each
// object that had any, with its id.
struct ReaderFindings {
  ScanAccumulator accumulator;
  std::vector<std::pair<std::string, std::vector<models::SecretFinding>>> findings;
};

/// The object phase of a scan: objects are added as they are listed and read meanwhile, in the
/// order they come, by up to `max_processes` readers. The listing goes to them in runs of
/// `objects_per_run` objects or a few more that take turns, a further reader started for each run
/// until all are. Runs, not single objects: Git stores an object as a delta of one stored near it
/// (by path or by the order it was written), and a reader that meets its neighbours finds their
/// bases in its Git's cache rather than rebuilding them; and a run holds whole commits' trees, so
/// its reader has read the tree that names each folder before the folder's own. Each object's
/// type is checked against where the walk met it. Findings are put in object id order at the end, so
/// the answer is the one a reading in id order would give. What it holds is bounded by the
/// chunk queues, not by the number of objects; every reader thread is joined, and every Git ended,
/// before it is gone.
class ObjectReading {
 public:
  ObjectReading(const RepoContext& context, FindingLocation where, const ScanOptions& options);
  ObjectReading(const ObjectReading&) = delete;
  ObjectReading& operator=(const ObjectReading&) = delete;
  ~ObjectReading();

  /// False once the reading was given up (a reader failed). `place` is where the walk met the
  /// object; its type must be what that place calls for, or the repository is refused.
  bool add(const ObjectInfo& object, Place place = Place::Any);
  bool add(std::string_view oid, const std::vector<std::string>& paths, Place place);
  /// The last object was added. False once the reading was given up.
  bool close();
  /// Ends the reading early.
  void abandon();
  /// Waits for the readers. A reader's exception is thrown again here.
  void join();
  /// After `join`: the readers' first failure by stage, if any.
  [[nodiscard]] std::optional<StageFailure> failure() const;
  /// After `join`, when nothing failed: what the readers found, the findings in object id order.
  void deliver(ScanAccumulator& accumulator);
  /// Whether a tree read so far holds a file named as an environment file (every listed tree
  /// was read once `join` returned without a failure).
  [[nodiscard]] bool environment_file_seen() const { return environment_seen_.load(std::memory_order_relaxed); }

 private:
  struct Slot {
    std::optional<std::expected<ReaderFindings, StageFailure>> result;
    std::exception_ptr thrown;
  };

  // Each reader's listed chunks, and the one it is given next.
  struct Lane {
    explicit Lane(std::size_t cap) : listed(cap) {}
    ChunkQueue listed;
    ChunkPtr chunk;
  };

  bool send(Lane& lane);
  bool start_reader();
  void add_reader();

  const RepoContext& context_;
  FindingLocation where_;
  std::size_t max_readers_;
  std::size_t run_objects_;
  std::size_t chunk_objects_;
  std::vector<std::unique_ptr<Lane>> lanes_;  ///< one a reader, made up front so readers never see it change
  std::size_t lane_ = 0;    ///< the reader of the current run
  std::size_t in_run_ = 0;  ///< objects of the current run so far
  std::atomic<bool> environment_seen_{false};
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::thread> threads_;
};

}  // namespace quillbox::secrets
