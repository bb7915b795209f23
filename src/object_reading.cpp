#include "object_reading.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include "digest.hpp"
#include "git_conversation.hpp"
#include "text.hpp"

namespace quillbox::secrets {
using models::SecretFinding;

namespace {

// Folders are only walked into: their own names are no file's. Files, links and submodules are
// named as they are; a name holding slashes ("a/.env", "./.env") is checked out as folders and a
// file named by its last part, which is the part `is_environment_file` judges.
bool names_environment_file(const TreeEntry& entry) { return !entry.folder() && is_environment_file(entry.name); }

}  // namespace

void TreeEnvironmentEntries::feed(std::string_view bytes) {
  if (found_) return;
  entries_.feed(bytes, [&](const TreeEntry& entry) {
    if (names_environment_file(entry)) found_ = true;
  });
}

namespace {

// Whether a whole tree object may name an environment file: a cheap look for ".env" where an
// entry's name, or a part of it after a slash, starts. False is sure; true asks the entries.
bool may_name_environment_file(std::string_view tree) {
  // Every such name has ".env" right after its entry's mode or after a slash (an entry named
  // "a/.env" is checked out as the file .env in a folder a): most trees end here. Found by its
  // "v", which few names hold.
  for (std::size_t v = tree.find('v', 4); v != std::string_view::npos; v = tree.find('v', v + 1)) {
    if (tree.compare(v - 3, 3, ".en") == 0 && (tree[v - 4] == ' ' || tree[v - 4] == '/')) return true;
  }
  return false;
}

// Whether a whole tree object may name a folder: the mode Git's walk takes for a folder's is 4 and
// four octal digits (40000 as Git writes it, perhaps after zeros) before the space that starts the
// name. False is sure; true asks the entries.
bool may_name_folder(std::string_view tree) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  for (std::size_t four = tree.find('4'); four != std::string_view::npos && four + 5 < tree.size();
       four = tree.find('4', four + 1)) {
    if (tree[four + 5] == ' ' && octal(tree[four + 1]) && octal(tree[four + 2]) && octal(tree[four + 3]) &&
        octal(tree[four + 4])) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool tree_names_environment_file(std::string_view tree, std::size_t id_bytes) {
  if (!may_name_environment_file(tree)) return false;
  TreeEnvironmentEntries entries(id_bytes);
  entries.feed(tree);
  return entries.found();
}

namespace {

// Hands `take` each field of `text` split at ASCII white space, empty fields dropped.
template <class Take>
void for_each_field(std::string_view text, Take&& take) {
  static constexpr auto kSpace = [] {
    std::array<bool, 256> space{};
    for (char c : std::string_view(" \t\n\r\f\v")) space[static_cast<unsigned char>(c)] = true;
    return space;
  }();
  auto space = [](char c) { return kSpace[static_cast<unsigned char>(c)]; };
  for (std::size_t at = 0; at < text.size();) {
    while (at < text.size() && space(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !space(text[at])) ++at;
    if (at > start) take(text.substr(start, at - start));
  }
}

}  // namespace

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> fields;
  for_each_field(text, [&](std::string_view field) { fields.push_back(field); });
  return fields;
}

namespace {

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

// The id an object's content gives: the SHA-1 of "{type} {size}\0{content}" (a repository of
// another hash is refused before its objects are read). One a reader, reused for every object.
class ObjectHasher {
 public:
  void start(std::string_view type, std::uint64_t size) {
    hash_.reset();
    char header[64];
    const std::size_t kept = std::min(type.size(), std::size_t{32});
    std::memcpy(header, type.data(), kept);
    header[kept] = ' ';
    char* end = std::to_chars(header + kept + 1, header + sizeof header - 1, size).ptr;
    *end++ = '\0';
    hash_.update(std::string_view(header, static_cast<std::size_t>(end - header)));
  }

  void update(std::string_view bytes) { hash_.update(bytes); }

  /// Whether what was hashed since `start` is the object whose id is `id` (in binary).
  bool matches(std::string_view id) {
    const auto digest = hash_.finish();
    return digest && id.size() == digest->size() && std::memcmp(digest->data(), id.data(), id.size()) == 0;
  }

 private:
  digest::Sha1Stream hash_;
};

// A copy of an object that is not what its id names: the repository is corrupt, or made so.
std::string corrupt_object(const RepoContext& context, std::string_view oid) {
  return "The Git repository of " + context.project.string() + " is corrupt: what it stores as object " +
         std::string(oid) + " does not match that id";
}

// An object of another type than where the walk met it: a tag, commit or tree under a file's
// mode is listed, and would be sent, as the file's blob, which Git never reads on its way.
std::string misplaced_object(const RepoContext& context, std::string_view oid, std::string_view type,
                             std::string_view wanted) {
  return "The Git repository of " + context.project.string() + " is corrupt: object " + std::string(oid) + " is a " +
         std::string(type) + ", but its history names it as " + std::string(wanted);
}

// Ids of trees (binary, at most 32 bytes): the folders a walk through one commit's tree has met so
// far. Open addressing, its slots picked with a key of this process, so ids made to share slots
// cannot slow it down.
class TreeIds {
 public:
  TreeIds() : seed_(std::random_device{}() * 0x9E3779B97F4A7C15ull | 1) {}

  void insert(std::string_view id) {
    if ((keys_.size() + 1) * 2 > table_.size()) grow();
    const Key key = key_of(id);
    std::size_t at = home(key);
    for (; table_[at] != 0; at = (at + 1) & (table_.size() - 1)) {
      if (keys_[table_[at] - 1] == key) return;
    }
    keys_.push_back(key);
    table_[at] = static_cast<std::uint32_t>(keys_.size());
  }

  [[nodiscard]] bool contains(std::string_view id) const {
    if (keys_.empty()) return false;
    const Key key = key_of(id);
    for (std::size_t at = home(key); table_[at] != 0; at = (at + 1) & (table_.size() - 1)) {
      if (keys_[table_[at] - 1] == key) return true;
    }
    return false;
  }

  void clear() {
    // A commit's tree meets few folders; one that met many keeps its room for the next.
    if (keys_.size() * 8 < table_.size()) {
      // Latest first: each key's probe then passes only slots of keys still there.
      for (auto key = keys_.rbegin(); key != keys_.rend(); ++key) {
        std::size_t at = home(*key);
        while (keys_[table_[at] - 1] != *key) at = (at + 1) & (table_.size() - 1);
        table_[at] = 0;
      }
    } else {
      std::fill(table_.begin(), table_.end(), 0);
    }
    keys_.clear();
  }

 private:
  using Key = std::array<unsigned char, 32>;

  static Key key_of(std::string_view id) {
    Key key{};
    std::memcpy(key.data(), id.data(), std::min(id.size(), key.size()));
    return key;
  }

  std::size_t home(const Key& key) const {
    std::uint64_t bits;
    std::memcpy(&bits, key.data(), sizeof bits);
    return static_cast<std::size_t>(((bits ^ seed_) * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  void grow() {
    const std::size_t size = std::max<std::size_t>(64, table_.size() * 2);
    table_.assign(size, 0);
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      std::size_t at = home(keys_[i]);
      while (table_[at] != 0) at = (at + 1) & (size - 1);
      table_[at] = static_cast<std::uint32_t>(i + 1);
    }
  }

  std::uint64_t seed_;
  unsigned shift_ = 64;
  std::vector<Key> keys_;
  std::vector<std::uint32_t> table_;  ///< index into `keys_` plus one; 0 is an empty slot
};

// An id (hexadecimal digits as Git prints them, as `parse_git_oid` accepts them) in binary.
class IdBytes {
 public:
  explicit IdBytes(std::string_view oid) : size_(std::min(oid.size() / 2, bytes_.size())) {
    // Not a digit (never so in an id Git printed): 0.
    auto digit = [](char c) { return std::max(text::hex_value(c), 0); };
    for (std::size_t i = 0; i < size_; ++i) bytes_[i] = static_cast<char>(digit(oid[2 * i]) << 4 | digit(oid[2 * i + 1]));
  }
  [[nodiscard]] std::string_view view() const { return {bytes_.data(), size_}; }

 private:
  std::array<char, 32> bytes_{};
  std::size_t size_;
};

// The content rules for one object; its findings, if any, kept with its id.
void examine(const ObjectInfo& object, std::string_view content, FindingLocation where, ReaderFindings& found) {
  const std::size_t before = found.accumulator.findings().size();
  examine_object(object, content, where, found.accumulator);
  if (found.accumulator.findings().size() > before) {
    found.findings.emplace_back(object.oid, found.accumulator.take_findings(before));
  }
}

// The objects a reader hands on, gathered so a hand-over costs one wake-up for many objects: their
// bytes one after another, and where each lies.
struct Batch {
  struct Item {
    std::uint64_t order;   ///< the object's place among those handed on
    std::uint32_t chunk;   ///< in `chunks`
    std::uint32_t entry;   ///< the chunk's entry naming it
    std::size_t at;        ///< its bytes within `bytes`
    std::uint64_t size;
    ObjectKind kind;
  };
  std::string bytes;
  std::vector<ChunkPtr> chunks;
  std::vector<Item> items;

  void clear() {
    bytes.clear();
    chunks.clear();
    items.clear();
  }
};
using BatchPtr = std::unique_ptr<Batch>;

// A batch is handed on at this many bytes or objects; the batches waiting hold about
// `kWaitingBytes` at most, so the examiners hold what a reader holds today, a few times over.
constexpr std::size_t kBatchBytes = 256u << 10;
constexpr std::size_t kBatchObjects = 512;
constexpr std::size_t kWaitingBytes = 4u << 20;
constexpr std::size_t kWaitingBatches = 16;
// Smaller objects cost the reader less to check and examine than to hand on.
constexpr std::uint64_t kHandedOnBytes = 2048;

// The id check and the content rules of the blobs and commits one reader reads, on threads of
// their own, so the reader goes on with Git's output meanwhile. The first object whose bytes are
// not its id (in the reader's order) is the failure, as the reader would have met it.
class Examiners {
 public:
  Examiners(const RepoContext& context, FindingLocation where) : context_(context), where_(where) {}
  Examiners(const Examiners&) = delete;
  Examiners& operator=(const Examiners&) = delete;
  ~Examiners() { stop(); }

  /// Whether objects go to threads, started for the first; else the reader examines each itself.
  [[nodiscard]] bool running() {
    if (!started_) start();
    return !workers_.empty();
  }
  /// An examiner met an object that is not its id: the reading can stop.
  [[nodiscard]] bool failed() const { return failed_.load(std::memory_order_relaxed); }

  /// Copies the object's bytes into the batch being gathered.
  void add(const ChunkPtr& chunk, std::size_t entry, const ObjectInfo& object, std::string_view content) {
    if (!gathering_) gathering_ = spare();
    Batch& batch = *gathering_;
    if (batch.chunks.empty() || batch.chunks.back() != chunk) batch.chunks.push_back(chunk);
    batch.items.push_back(Batch::Item{order_++, static_cast<std::uint32_t>(batch.chunks.size() - 1),
                                      static_cast<std::uint32_t>(entry), batch.bytes.size(), object.size, object.kind});
    batch.bytes.append(content);
    if (batch.bytes.size() >= kBatchBytes || batch.items.size() >= kBatchObjects) send();
  }

  /// The rest handed on and every examiner done: what they found goes to `found`, and the first
  /// object (in reading order) that failed, if any.
  std::optional<std::pair<std::uint64_t, std::string>> finish(ReaderFindings& found) {
    send();
    stop();
    std::optional<std::pair<std::uint64_t, std::string>> first;
    for (auto& worker : workers_) {
      if (worker->thrown) std::rethrow_exception(std::exchange(worker->thrown, nullptr));
      if (worker->failure && (!first || worker->failure->first < first->first)) first = std::move(worker->failure);
      found.accumulator.absorb(std::move(worker->found.accumulator));
      std::move(worker->found.findings.begin(), worker->found.findings.end(), std::back_inserter(found.findings));
      worker->found.findings.clear();
    }
    return first;
  }

 private:
  struct Worker {
    std::thread thread;
    ReaderFindings found;
    std::optional<std::pair<std::uint64_t, std::string>> failure;  ///< the first in reading order
    std::exception_ptr thrown;
  };

  void start() {
    started_ = true;
    // Hashing and the rules cost less than Git's rebuilding of the objects: two keep up with it.
    const std::size_t count = std::thread::hardware_concurrency() > 2 ? 2 : 1;
    try {
      for (std::size_t i = 0; i < count; ++i) {
        auto worker = std::make_unique<Worker>();
        Worker* raw = worker.get();
        workers_.push_back(std::move(worker));
        raw->thread = std::thread(process::with_thread_bounds([this, raw] { work(*raw); }));
      }
    } catch (const std::system_error&) {
      // no thread to spare: those there are do the work, or the reader itself
      if (!workers_.empty() && !workers_.back()->thread.joinable()) workers_.pop_back();
    }
  }

  BatchPtr spare() {
    {
      const std::lock_guard lock(mutex_);
      if (!spares_.empty()) {
        BatchPtr batch = std::move(spares_.back());
        spares_.pop_back();
        return batch;
      }
    }
    return std::make_unique<Batch>();
  }

  void send() {
    if (!gathering_ || gathering_->items.empty()) return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return waiting_.empty() || failed() ||
             (waiting_.size() < kWaitingBatches && waiting_bytes_ + gathering_->bytes.size() <= kWaitingBytes);
    });
    waiting_bytes_ += gathering_->bytes.size();
    waiting_.push_back(std::move(gathering_));
    changed_.notify_all();
  }

  void stop() {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
      changed_.notify_all();
    }
    for (auto& worker : workers_) {
      if (worker->thread.joinable()) worker->thread.join();
    }
  }

  void work(Worker& worker) {
    try {
      ObjectHasher hasher;
      ObjectInfo object;
      for (;;) {
        BatchPtr batch;
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] { return closed_ || !waiting_.empty(); });
          if (waiting_.empty()) return;
          batch = std::move(waiting_.front());
          waiting_.pop_front();
          waiting_bytes_ -= batch->bytes.size();
          changed_.notify_all();
        }
        for (const auto& item : batch->items) {
          batch->chunks[item.chunk]->fill(item.entry, object);
          object.size = item.size;
          object.kind = item.kind;
          const std::string_view content(batch->bytes.data() + item.at, static_cast<std::size_t>(item.size));
          hasher.start(item.kind == ObjectKind::Blob ? "blob" : "commit", item.size);
          hasher.update(content);
          if (!hasher.matches(IdBytes(object.oid).view())) {
            if (!worker.failure || item.order < worker.failure->first) {
              worker.failure.emplace(item.order, corrupt_object(context_, object.oid));
            }
            failed_.store(true, std::memory_order_relaxed);
            continue;
          }
          // Once the reading fails nothing it found is answered: only the ids still count.
          if (!failed()) examine(object, content, where_, worker.found);
        }
        batch->clear();
        // A batch that once held a large object does not keep its room.
        if (batch->bytes.capacity() > 2 * kBatchBytes) std::string().swap(batch->bytes);
        const std::lock_guard lock(mutex_);
        spares_.push_back(std::move(batch));
      }
    } catch (...) {
      worker.thrown = std::current_exception();
      failed_.store(true, std::memory_order_relaxed);
      // The reader must not wait for room this examiner would have made.
      const std::lock_guard lock(mutex_);
      for (auto& batch : waiting_) waiting_bytes_ -= batch->bytes.size();
      waiting_.clear();
      changed_.notify_all();
    }
  }

  const RepoContext& context_;
  FindingLocation where_;
  std::vector<std::unique_ptr<Worker>> workers_;
  bool started_ = false;
  BatchPtr gathering_;
  std::uint64_t order_ = 0;
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<BatchPtr> waiting_;
  std::vector<BatchPtr> spares_;
  std::size_t waiting_bytes_ = 0;
  bool closed_ = false;
};

// The header of an object's answer: "{id} {type} {size}", split at white space as it comes (a
// missing object is answered "{id} missing"); `count` fields, the first three kept.
struct AnswerHeader {
  std::array<std::string_view, 3> fields;
  std::size_t count = 0;
};

AnswerHeader split_answer_header(std::string_view line) {
  AnswerHeader header;
  for_each_field(line, [&](std::string_view field) {
    if (header.count < header.fields.size()) header.fields[header.count] = field;
    ++header.count;
  });
  return header;
}

// Whether a commit's tree names this entry in a way the object listing cannot print: the listing
// cuts a name at its first line feed and drops a carriage return that ends it, and an entry of a
// commit's tree printed with an empty name would read as another commit's tree.
bool listed_name_is_empty(std::string_view name) {
  return name.empty() || name[0] == '\n' || (name[0] == '\r' && (name.size() == 1 || name[1] == '\n'));
}

// What a reader knows of the walk it reads in order: the folders of the commit's tree it is in.
// Every tree the walk meets under a commit's tree is listed after the tree that names it and
// before the next commit's tree, so a reader that has the whole of a commit's tree (runs end only
// there) has read the tree naming each folder before the folder itself.
struct Walk {
  bool in_tree = false;  ///< a commit's tree was read: the names listed since are its entries'
  TreeIds folders;
};

// What a place calls for, when an object of `type` is not it; none when it is.
std::optional<std::string_view> misplacement(Place place, std::string_view type, const Walk& walk, bool named_folder) {
  switch (place) {
    case Place::Any:
      return std::nullopt;
    case Place::Commit:
      if (type == "commit") return std::nullopt;
      return "a commit";
    case Place::CommitOrRoot:
      if (type == "commit" || type == "tree") return std::nullopt;
      return "a commit or its tree";
    case Place::Root:
      if (type == "tree") return std::nullopt;
      return "a commit's tree";
    case Place::File:
      if (type == "blob") return std::nullopt;
      return "a file";
    case Place::Entry:
      // Before any commit's tree, a name is the one the tip of the history was given on the
      // command line: a branch that names a tag or anything else but a commit.
      if (!walk.in_tree) return "a commit";
      if (type == "blob" || (type == "tree" && named_folder)) return std::nullopt;
      // A folder's entry names a tree, or Git's walk would have stopped reading it as one.
      return "a file";
  }
  return "a commit";
}

// Reads the objects of the chunks in `source` through one `cat-file --batch` and applies the
// content rules to the blobs and commits. Every object's type must be what the walk took it for
// where it was listed; trees are looked at for the folders they name and, until one is found, for
// entries named as environment files (raising `environment_seen`); other objects are read past.
// Each object's label and content are dropped once it is examined.
std::expected<ReaderFindings, StageFailure> read_objects(const RepoContext& context, ChunkQueue& source,
                                                         FindingLocation where, std::atomic<bool>& environment_seen) {
  auto started = Conversation::start(context, source);
  if (!started) {
    source.abandon();
    return std::unexpected(StageFailure{Stage::Metadata, std::move(started).error()});
  }
  Conversation& conversation = **started;
  // A Git that stopped answering may have run out of memory: say so rather than what it left unsaid.
  ReaderFindings found;
  Examiners examiners(context, where);
  // An object the examiners found not to be its id was read before whatever failed here.
  auto failed = [&](Stage stage, std::string error) {
    if (auto earlier = examiners.finish(found)) {
      return std::unexpected(StageFailure{Stage::Content, conversation.explain(std::move(earlier->second))});
    }
    return std::unexpected(StageFailure{stage, conversation.explain(std::move(error))});
  };
  BufferedReader& reader = conversation.reader();
  std::string spill;  ///< an object's bytes where they do not lie whole in the reader's buffer
  ObjectHasher hasher;
  Walk walk;
  // One object at a time, its strings reused from one to the next.
  ObjectInfo object;
  while (ChunkPtr chunk = conversation.next()) {
    for (std::size_t index = 0; index < chunk->entries.size(); ++index) {
      if (examiners.failed()) return failed(Stage::Content, "Git object scanning stopped");
      chunk->fill(index, object);
      const Place place = chunk->entries[index].place;
      auto header = reader.read_line();
      if (!header) return failed(Stage::Content, "Could not read a Git object header: " + header.error());
      const auto [fields, count] = split_answer_header(*header);
      // A missing object is answered "{id} missing".
      if (count != 3) return failed(Stage::Metadata, "Git returned invalid object metadata for " + object.oid);
      if (fields[0] != object.oid) return failed(Stage::Content, "Git returned an invalid object header for " + object.oid);
      auto size = parse_size(fields[2]);
      if (!size) return failed(Stage::Metadata, "Git returned an invalid object size for " + object.oid);
      object.size = *size;
      const std::string_view type = fields[1];

      // Where the walk met the object, before its own entries count.
      const bool tree = type == "tree";
      const bool root = tree && (place == Place::Root || place == Place::CommitOrRoot);
      const IdBytes id(object.oid);
      const bool named_folder = tree && place == Place::Entry && walk.folders.contains(id.view());
      const auto wanted = misplacement(place, type, walk, named_folder);
      if (place == Place::Commit || (place == Place::CommitOrRoot && !tree)) walk.in_tree = false;
      if (root) {
        walk.in_tree = true;
        walk.folders.clear();
      }

      // Every byte read is hashed: the content must be the object its id names, whichever copy Git
      // found, or the push could send another one under the same id.
      hasher.start(type, object.size);
      auto hashed = [&](std::string_view piece) { hasher.update(piece); };
      const bool examined = (type == "blob" || type == "commit") && !wanted;
      bool handed_on = false;
      bool unlisted_name = false;
      // What the content rules get: the whole object, or the first bytes of a large blob.
      std::string_view content;
      if (examined) {
        object.kind = type == "blob" ? ObjectKind::Blob : ObjectKind::Commit;
        if (object.size <= kWholeObjectLimit) {
          auto read = reader.read_view(static_cast<std::size_t>(object.size), spill);
          if (!read) {
            return failed(Stage::Content, "Could not read Git " + std::string(type) + " " + object.oid + ": " + read.error());
          }
          content = *read;
          if (object.size >= kHandedOnBytes && examiners.running()) {
            // Checked and examined on an examiner's thread, from a copy.
            examiners.add(chunk, index, object, content);
            handed_on = true;
          } else {
            hasher.update(content);
          }
        } else {
          std::uint64_t rest = object.size;
          if (object.kind == ObjectKind::Blob) {
            spill.clear();
            if (auto read = reader.read_exact(kLargeBlobPrefix, spill); !read) {
              return failed(Stage::Content, "Could not inspect large Git blob " + object.oid + ": " + read.error());
            }
            content = spill;
            hasher.update(content);
            rest -= kLargeBlobPrefix;
          }
          if (auto rest_read = reader.read_pieces(rest, hashed); !rest_read) {
            return failed(Stage::Content, "Could not discard Git object bytes: " + rest_read.error());
          }
        }
      } else if (tree) {
        // The folders it names are the trees the walk meets under it; the ids in a tree are as
        // long as its own.
        const bool walked = place != Place::Any && !wanted;
        bool look_for_environment = !environment_seen.load(std::memory_order_relaxed);
        bool named = false;
        TreeEntryParser entries(object.oid.size() / 2);
        auto take = [&](const TreeEntry& entry) {
          if (walked && entry.folder()) walk.folders.insert(entry.id);
          if (look_for_environment && !named && names_environment_file(entry)) named = true;
          if (root && listed_name_is_empty(entry.name)) unlisted_name = true;
        };
        Result<void> read;
        if (object.size <= kWholeObjectLimit) {
          auto whole = reader.read_view(static_cast<std::size_t>(object.size), spill);
          if (whole) {
            hasher.update(*whole);
            // Most trees name neither a folder nor an environment file, which a look at their
            // bytes tells at a fraction of the cost of their entries; a commit's tree has its
            // names checked.
            look_for_environment = look_for_environment && may_name_environment_file(*whole);
            if (root || look_for_environment || (walked && may_name_folder(*whole))) entries.feed(*whole, take);
          } else {
            read = fail(std::move(whole).error());
          }
        } else {
          read = reader.read_pieces(object.size, [&](std::string_view piece) {
            hasher.update(piece);
            entries.feed(piece, take);
          });
        }
        if (!read) return failed(Stage::Content, "Could not read Git tree " + object.oid + ": " + read.error());
        if (look_for_environment && (named || entries.malformed())) environment_seen.store(true, std::memory_order_relaxed);
      } else if (auto read = reader.read_pieces(object.size, hashed); !read) {
        // Tags (refused where a walk met them) hold nothing the rules read: only their ids are checked.
        return failed(Stage::Content, "Could not discard Git object bytes: " + read.error());
      }
      if (!handed_on && !hasher.matches(id.view())) return failed(Stage::Content, corrupt_object(context, object.oid));
      if (wanted) return failed(Stage::Content, misplaced_object(context, object.oid, type, *wanted));
      if (unlisted_name) {
        return failed(Stage::Content, "The Git repository of " + context.project.string() + " cannot be reviewed: tree " +
                                          object.oid + " names a file or folder by an empty name, or one that begins " +
                                          "with a line break, which Git's listing of the history leaves out");
      }
      // Examined before the next read, which may reuse the bytes `content` shows.
      if (examined && !handed_on) examine(object, content, where, found);

      std::string end_byte;
      if (auto read = reader.read_exact(1, end_byte); !read) {
        return failed(Stage::Content, "Could not finish reading Git object " + object.oid + ": " + read.error());
      }
      if (end_byte != "\n") return failed(Stage::Content, "Git returned malformed object data for " + object.oid);
    }
  }
  if (auto earlier = examiners.finish(found)) {
    return std::unexpected(StageFailure{Stage::Content, conversation.explain(std::move(earlier->second))});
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

bool ObjectReading::add(const ObjectInfo& object, Place place) { return add(object.oid, object.paths, place); }

bool ObjectReading::add(std::string_view oid, const std::vector<std::string>& paths, Place place) {
  if (threads_.empty() && !start_reader()) return false;
  // A run ends only where a commit's tree starts (or among the commits): the trees the walk met
  // under that tree go to the reader that reads it, which knows which of them its folders name.
  if (in_run_ >= run_objects_ && place != Place::Entry) {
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
  if (!lane.chunk) {
    lane.chunk = std::make_shared<Chunk>();
    lane.chunk->entries.reserve(chunk_objects_);
  }
  Chunk& chunk = *lane.chunk;
  chunk.add(oid, paths, place);
  ++in_run_;
  if (chunk.entries.size() < chunk_objects_ && chunk.bytes < kChunkBytes) return true;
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

}  // namespace quillbox::secrets
