#include "object_store.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <queue>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "digest.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/scratch.hpp"
#include "text.hpp"

namespace quillbox::secrets {
namespace fs = std::filesystem;
namespace sysfs = platform::fs;
namespace process = platform::process;

namespace {

std::uint64_t memory_for_objects(std::uint64_t base, std::uint64_t per_object, std::uint64_t objects, std::uint64_t machine) {
  const std::uint64_t wanted = objects > (UINT64_MAX - base) / per_object ? UINT64_MAX : base + objects * per_object;
  return std::max(base, std::min(wanted, machine));
}

}  // namespace

std::uint64_t review_memory_limit(std::uint64_t objects, std::uint64_t machine) {
  return memory_for_objects(git::kMemoryLimit, kMemoryPerObject, objects, machine);
}

std::uint64_t push_memory_limit(std::uint64_t objects, std::uint64_t machine) {
  return memory_for_objects(git::kTransferMemoryLimit, kPushMemoryPerObject, objects, machine);
}

std::uint64_t machine_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return git::kMemoryLimit;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

namespace {

constexpr std::size_t kShaBytes = 20;  // publishable repositories hold SHA-1 ids
using ObjectId = std::array<unsigned char, kShaBytes>;

constexpr std::size_t kFanOutBytes = 256 * 4;
constexpr std::size_t kVersion2Header = 8;
// Beside its entries an index holds its fan-out, two checksums and (version 2) a header.
constexpr std::uint64_t kVersion1Fixed = kFanOutBytes + 2 * kShaBytes;
constexpr std::uint64_t kVersion2Fixed = kVersion2Header + kFanOutBytes + 2 * kShaBytes;
// A pack holds its 12-byte header, its checksum, and at least 9 bytes an object: its type and
// size in one byte, and the shortest zlib stream.
constexpr std::uint64_t kPackFixed = 12 + kShaBytes;
constexpr std::uint64_t kLeastPackedObject = 9;
// Git writes an object into a pack once; an index that lists one at more places than this was
// made to have the review read the pack again for each.
constexpr std::size_t kMostCopiesInOnePack = 16;
// How many entries of an index are read between two givings back of its pages read.
constexpr std::size_t kReleaseEvery = 65536;

std::uint32_t be32(const unsigned char* at) {
  return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
         static_cast<std::uint32_t>(at[2]) << 8 | static_cast<std::uint32_t>(at[3]);
}

std::uint64_t be64(const unsigned char* at) { return static_cast<std::uint64_t>(be32(at)) << 32 | be32(at + 4); }

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

std::string corrupt(const fs::path& project, std::string_view what) {
  return "The Git repository of " + project.string() + " is corrupt: " + std::string(what);
}

// The bytes a file really holds on disk: its size, or less where it is sparse (or its data is
// kept elsewhere or compressed). Only ever a bound on Git's memory, never a reason to refuse.
std::uint64_t real_bytes(const sysfs::Stat& info) {
  return std::min<std::uint64_t>(info.size > 0 ? static_cast<std::uint64_t>(info.size) : 0, info.allocated);
}

// A pack index as Git reads one, with the pack beside it as Git opens it: version 1 or 2, a
// fan-out that never decreases, the size its count gives, and a pack whose header counts the same
// objects and whose checksum the index names. Git reads no object through any other index.
struct PackIndex {
  fs::path index;
  fs::path pack;
  sysfs::Fd file;
  int version = 2;
  std::uint64_t size = 0;        ///< of the index
  std::uint64_t count = 0;       ///< the objects it lists
  std::uint64_t index_room = 0;  ///< the most its own real bytes hold
  std::uint64_t pack_room = 0;   ///< the most its pack's real bytes hold
  std::uint64_t pack_fits = 0;   ///< the most its pack's size holds

  /// What it counts toward Git's memory.
  [[nodiscard]] std::uint64_t held() const { return std::min({count, index_room, pack_room}); }
};

std::optional<PackIndex> open_pack_index(const fs::path& index) {
  PackIndex found;
  found.index = index;
  found.pack = fs::path(index).replace_extension(".pack");
  auto file = sysfs::open_regular(index.string(), sysfs::Follow::No);
  if (!file) return std::nullopt;
  auto info = sysfs::stat_fd(file->get());
  if (!info || info->size < 0) return std::nullopt;
  found.size = static_cast<std::uint64_t>(info->size);
  auto head = sysfs::read_at(file->get(), 0, kVersion2Header + kFanOutBytes);
  if (!head || head->size() < kFanOutBytes) return std::nullopt;
  const unsigned char* bytes = bytes_of(*head);
  std::size_t fan_out = 0;
  if (std::memcmp(bytes, "\377tOc", 4) == 0) {
    if (head->size() < kVersion2Header + kFanOutBytes || be32(bytes + 4) != 2) return std::nullopt;
    fan_out = kVersion2Header;
  } else {
    found.version = 1;
  }
  for (std::size_t i = 0; i < 256; ++i) {
    const std::uint32_t listed = be32(bytes + fan_out + 4 * i);
    if (listed < found.count) return std::nullopt;
    found.count = listed;
  }
  const std::uint64_t fixed = found.version == 1 ? kVersion1Fixed : kVersion2Fixed;
  const std::uint64_t entry = found.version == 1 ? kShaBytes + 4 : kShaBytes + 8;
  const std::uint64_t least = fixed + found.count * entry;
  // Version 2 has 8 bytes more for each offset past 2 GiB, which the first object never has.
  const std::uint64_t most = least + (found.version == 2 && found.count > 0 ? (found.count - 1) * 8 : 0);
  if (found.size < least || found.size > most) return std::nullopt;
  found.index_room = (std::max(real_bytes(*info), fixed) - fixed) / entry;

  auto pack = sysfs::open_regular(found.pack.string(), sysfs::Follow::No);
  if (!pack) return std::nullopt;
  auto pack_info = sysfs::stat_fd(pack->get());
  if (!pack_info || pack_info->size < static_cast<off_t>(kPackFixed)) return std::nullopt;
  auto pack_head = sysfs::read_at(pack->get(), 0, 12);
  auto pack_sum = sysfs::read_at(pack->get(), static_cast<std::uint64_t>(pack_info->size) - kShaBytes, kShaBytes);
  auto named_sum = sysfs::read_at(file->get(), found.size - 2 * kShaBytes, kShaBytes);
  if (!pack_head || !pack_sum || !named_sum || pack_head->size() != 12 || pack_sum->size() != kShaBytes ||
      *pack_sum != *named_sum) {
    return std::nullopt;
  }
  const unsigned char* header = bytes_of(*pack_head);
  const std::uint32_t pack_version = be32(header + 4);
  if (std::memcmp(header, "PACK", 4) != 0 || (pack_version != 2 && pack_version != 3) || be32(header + 8) != found.count) {
    return std::nullopt;
  }
  found.pack_fits = (static_cast<std::uint64_t>(pack_info->size) - kPackFixed) / kLeastPackedObject;
  found.pack_room = (std::max(real_bytes(*pack_info), kPackFixed) - kPackFixed) / kLeastPackedObject;
  found.file = std::move(*file);
  return found;
}

// The pack indexes of the store, in name order.
std::vector<fs::path> pack_indexes(const fs::path& objects_directory) {
  std::vector<fs::path> indexes;
  const fs::path folder = objects_directory / "pack";
  sysfs::for_each_entry(folder.string(), [&](int, const char* name) {
    if (std::string_view(name).ends_with(".idx")) indexes.push_back(folder / name);
    return true;
  });
  std::ranges::sort(indexes);
  return indexes;
}

// The object a loose file stands for when its folder and name are one (two and 38 hexadecimal
// digits): Git names no other file of a folder of loose objects as one.
std::optional<ObjectId> loose_id(std::string_view folder, std::string_view name) {
  if (folder.size() != 2 || name.size() != 2 * kShaBytes - 2) return std::nullopt;
  ObjectId id{};
  for (std::size_t i = 0; i < kShaBytes; ++i) {
    const char high = i == 0 ? folder[0] : name[2 * i - 2];
    const char low = i == 0 ? folder[1] : name[2 * i - 1];
    const int h = text::hex_value(high), l = text::hex_value(low);
    if (h < 0 || l < 0) return std::nullopt;
    id[i] = static_cast<unsigned char>(h << 4 | l);
  }
  return id;
}

// The folders of loose objects (two hexadecimal digits) in the store.
std::vector<std::string> loose_folders(const fs::path& objects_directory) {
  std::vector<std::string> folders;
  sysfs::for_each_entry(objects_directory.string(), [&](int, const char* name) {
    const std::string_view folder(name);
    if (folder.size() == 2 && text::hex_value(folder[0]) >= 0 && text::hex_value(folder[1]) >= 0) folders.emplace_back(folder);
    return true;
  });
  std::ranges::sort(folders);
  return folders;
}

// A loose object file holds bytes on disk: what counts it toward Git's memory.
bool holds_bytes(const sysfs::Stat& info) { return info.is_regular() && real_bytes(info) > 0; }

}  // namespace

namespace {

// The loose objects of the store: how many hold bytes (what counts toward Git's memory), and
// each one's id in `ids` when given. Names only, and one look at each file: nothing is read.
std::uint64_t list_loose(const fs::path& objects_directory, std::vector<ObjectId>* ids) {
  std::uint64_t count = 0;
  for (const std::string& folder : loose_folders(objects_directory)) {
    sysfs::for_each_entry((objects_directory / folder).string(), [&](int directory, const char* name) {
      const auto id = loose_id(folder, name);
      if (!id) return true;
      if (ids != nullptr) ids->push_back(*id);
      auto info = sysfs::stat_at(directory, name);
      if (info && holds_bytes(*info)) ++count;
      return true;
    });
  }
  return count;
}

}  // namespace

std::uint64_t stored_objects(const fs::path& objects_directory) {
  std::uint64_t count = 0;
  for (const fs::path& index : pack_indexes(objects_directory)) {
    if (auto opened = open_pack_index(index)) count += opened->held();
  }
  return count + list_loose(objects_directory, nullptr);
}

namespace {

// What reading a loose object file found.
enum class Loose {
  Good,      ///< the object its name says, and nothing more
  Damaged,   ///< no whole object: not zlib, a malformed header, content longer or shorter than it says
  Trailing,  ///< bytes after the object's compressed stream
  Mismatch,  ///< another object than its name says
};

// "{type} {size}" as Git writes it before a loose object's content: one of the four types, and a
// decimal size without leading zeros.
std::optional<std::uint64_t> loose_header_size(std::string_view header) {
  const std::size_t space = header.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view type = header.substr(0, space), digits = header.substr(space + 1);
  if (type != "blob" && type != "tree" && type != "commit" && type != "tag") return std::nullopt;
  if (digits.empty() || digits.size() > 20 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  std::uint64_t size = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (size > (UINT64_MAX - digit) / 10) return std::nullopt;
    size = size * 10 + digit;
  }
  return size;
}

// Reads loose object files whole: inflates each (one zlib stream, kept for the next file), hashes
// "{type} {size}\0{content}" as Git names objects, and sees where the stream ends. One a thread.
class LooseReader {
 public:
  LooseReader() : in_(std::make_unique<char[]>(kBuffer)), out_(std::make_unique<char[]>(kBuffer)) {
    ready_ = ::inflateInit(&stream_) == Z_OK;
  }
  LooseReader(const LooseReader&) = delete;
  LooseReader& operator=(const LooseReader&) = delete;
  ~LooseReader() {
    if (ready_) ::inflateEnd(&stream_);
  }

  /// Reads the open file `fd` of `size` bytes to its end: whether it is the object `id` and
  /// nothing more. The error is the system's reason a read failed.
  std::expected<Loose, std::string> read(int fd, std::uint64_t size, const ObjectId& id) {
    if (!ready_ || ::inflateReset(&stream_) != Z_OK) return std::unexpected(std::string("out of memory"));
    hash_.reset();
    header_.clear();
    in_header_ = true;
    content_ = 0;
    bool ended = false, at_end = false;
    std::uint64_t read = 0;
    stream_.avail_in = 0;
    for (;;) {
      // A file read to its size is at its end: no further read is needed to know.
      if (stream_.avail_in == 0 && !at_end && read == size) at_end = true;
      if (stream_.avail_in == 0 && !at_end) {
        auto got = sysfs::read_some(fd, in_.get(), kBuffer);
        if (!got) return std::unexpected(got.error().reason());
        at_end = *got == 0;
        read += *got;
        stream_.next_in = reinterpret_cast<Bytef*>(in_.get());
        stream_.avail_in = static_cast<uInt>(*got);
      }
      if (ended) {
        // Git reads a loose object whole and refuses one with "garbage at end".
        if (stream_.avail_in > 0) return Loose::Trailing;
        if (at_end) break;
        continue;
      }
      stream_.next_out = reinterpret_cast<Bytef*>(out_.get());
      stream_.avail_out = static_cast<uInt>(kBuffer);
      const int status = ::inflate(&stream_, Z_NO_FLUSH);
      if (status == Z_MEM_ERROR) return std::unexpected(std::string("out of memory"));
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return Loose::Damaged;
      if (!take(std::string_view(out_.get(), kBuffer - stream_.avail_out))) return Loose::Damaged;
      if (status == Z_STREAM_END) {
        ended = true;
      } else if (status == Z_BUF_ERROR && (at_end || stream_.avail_in > 0)) {
        // No progress with all there is: the stream stops short of its end.
        return Loose::Damaged;
      }
    }
    if (!ended || in_header_ || content_ != size_) return Loose::Damaged;
    const auto digest = hash_.finish();
    if (!digest) return std::unexpected(std::string("could not hash it"));
    return std::memcmp(digest->data(), id.data(), kShaBytes) == 0 ? Loose::Good : Loose::Mismatch;
  }

 private:
  static constexpr std::size_t kBuffer = 128u << 10;
  // Git reads a loose object's header into 32 bytes, its end included.
  static constexpr std::size_t kLongestHeader = 32;

  // Inflated bytes: the header until its end, then content. False once they cannot be an object.
  bool take(std::string_view produced) {
    if (in_header_) {
      const std::size_t end = produced.find('\0');
      const std::size_t part = end == std::string_view::npos ? produced.size() : end + 1;
      if (header_.size() + part > kLongestHeader) return false;
      header_.append(produced.substr(0, part));
      if (end == std::string_view::npos) return true;
      const auto size = loose_header_size(std::string_view(header_).substr(0, header_.size() - 1));
      if (!size) return false;
      size_ = *size;
      in_header_ = false;
      hash_.update(header_);
      produced.remove_prefix(part);
    }
    content_ += produced.size();
    if (content_ > size_) return false;
    hash_.update(produced);
    return true;
  }

  z_stream stream_{};
  bool ready_ = false;
  std::unique_ptr<char[]> in_;
  std::unique_ptr<char[]> out_;
  digest::Sha1Stream hash_;
  std::string header_;
  bool in_header_ = true;
  std::uint64_t size_ = 0;
  std::uint64_t content_ = 0;
};

// Reads the loose object file of `id` whole: nothing when it is the object its name says and
// nothing more, or when it went meanwhile (a `git gc` packed it, so Git no longer reads it either);
// else why the store is refused.
Result<void> check_loose_file(const fs::path& project, const fs::path& objects_directory, const ObjectId& id,
                              LooseReader& reader) {
  const std::string object = digest::hex(std::span<const std::uint8_t>(id.data(), id.size()));
  const fs::path path = objects_directory / object.substr(0, 2) / object.substr(2);
  auto file = sysfs::open(path.string(), O_RDONLY | O_NONBLOCK);
  if (!file && file.error().code == ENOENT) return {};
  std::optional<sysfs::Stat> info;
  if (file) {
    if (auto stat = sysfs::stat_fd(file->get())) info = *stat;
  }
  if (!file || !info || !info->is_regular()) {
    const std::string reason = !file ? file.error().reason() : !info ? std::string("could not inspect it") : "not a regular file";
    return fail("Could not read the Git object file " + path.string() + ": " + reason);
  }
  auto read = reader.read(file->get(), static_cast<std::uint64_t>(std::max<off_t>(info->size, 0)), id);
  if (!read) return fail("Could not read the Git object file " + path.string() + ": " + read.error());
  switch (*read) {
    case Loose::Good:
      return {};
    case Loose::Damaged:
      return fail(corrupt(project, "the loose object " + object + " is damaged"));
    case Loose::Trailing:
      return fail(corrupt(project, "the loose object " + object + " has bytes after its end"));
    case Loose::Mismatch:
      break;
  }
  return fail(corrupt(project, "what it stores as object " + object + " does not match that id"));
}

// The loose objects `ids` read whole, shared among up to `threads` threads: the first refusal in
// their order, if any.
Result<void> check_loose_files(const fs::path& project, const fs::path& objects_directory,
                               const std::vector<ObjectId>& ids, std::size_t threads) {
  // A few files a turn, so threads do not contend for each one.
  constexpr std::size_t kTurn = 64;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex failure_mutex;
  std::optional<std::pair<std::size_t, std::string>> failure;
  auto refuse = [&](std::size_t at, std::string message) {
    const std::lock_guard lock(failure_mutex);
    if (!failure || at < failure->first) failure.emplace(at, std::move(message));
    failed.store(true);
  };
  auto work = [&] {
    try {
      LooseReader reader;
      for (std::size_t first; !failed.load() && (first = next.fetch_add(kTurn)) < ids.size();) {
        // A program that is closing reads no further.
        if (process::thread_bounds().stop.stop_requested()) return refuse(first, std::string(process::kClosing));
        for (std::size_t at = first; at < std::min(ids.size(), first + kTurn); ++at) {
          if (auto checked = check_loose_file(project, objects_directory, ids[at], reader); !checked) {
            return refuse(at, std::move(checked).error());
          }
        }
      }
    } catch (const std::exception&) {
      refuse(0, "Could not read the Git objects of " + project.string() + ": " + exception_detail(std::current_exception()));
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < std::min(threads, (ids.size() + kTurn - 1) / kTurn); ++i) {
    try {
      helpers.emplace_back(process::with_thread_bounds(work));
    } catch (const std::system_error&) {
      break;  // no thread to spare: the ones there are read it all
    }
  }
  work();
  for (auto& helper : helpers) helper.join();
  if (failure) return fail(std::move(failure->second));
  return {};
}

}  // namespace

// One pack Git reads from: its index (mapped while the walk's answer lives: read-only file pages,
// not the program's memory), and the objects whose copies `check_second_copies` reads.
struct StoredObjects::Pack {
  // An id the index lists at two places or more: the entries `first` to `last` (included), and
  // one entry for each place.
  struct Repeated {
    std::size_t first = 0;
    std::size_t last = 0;
    std::vector<std::size_t> places;
  };

  PackIndex index;
  void* map = nullptr;
  std::vector<std::size_t> doubled;  ///< entries whose id another pack holds too, in order
  std::vector<Repeated> repeated;

  Pack() = default;
  Pack(const Pack&) = delete;
  Pack& operator=(const Pack&) = delete;
  ~Pack() {
    if (map != nullptr) ::munmap(map, index.size);
  }

  const unsigned char* bytes() const { return static_cast<const unsigned char*>(map); }
  // Gives back the pages of the index before `at` that were read: a walk reads an index in order,
  // and the pages of a large one would otherwise stay with the program (20 bytes an object).
  // They are read again from the file if needed.
  void release_before(const unsigned char* at) const {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t length = static_cast<std::size_t>(at - bytes()) / page * page;
    if (length > 0) (void)::madvise(map, length, MADV_DONTNEED);
  }
  void release() const { (void)::madvise(map, index.size, MADV_DONTNEED); }
  const unsigned char* id(std::size_t entry) const {
    return index.version == 1 ? bytes() + kFanOutBytes + entry * (kShaBytes + 4) + 4
                              : bytes() + kVersion2Header + kFanOutBytes + entry * kShaBytes;
  }
  std::string hex_id(std::size_t entry) const { return digest::hex(std::span<const std::uint8_t>(id(entry), kShaBytes)); }
  // Where in the index the 4 bytes of an entry's offset are (version 2: a place in its table of
  // large offsets when the top bit is set).
  std::uint64_t offset_field(std::size_t entry) const {
    return index.version == 1 ? kFanOutBytes + entry * (kShaBytes + 4)
                              : kVersion2Header + kFanOutBytes + index.count * (kShaBytes + 4) + entry * 4;
  }
  std::uint64_t offset(std::size_t entry) const {
    const std::uint32_t field = be32(bytes() + offset_field(entry));
    if (index.version == 1 || (field & 0x80000000u) == 0) return field;
    const std::uint64_t at = kVersion2Header + kFanOutBytes + index.count * (kShaBytes + 8) + 8ull * (field & 0x7fffffffu);
    return at + 8 <= index.size - 2 * kShaBytes ? be64(bytes() + at) : UINT64_MAX;
  }

  // Git finds an object in an index by its order: one out of order was not written by Git. An id
  // listed twice at one place is one copy; at several, each is a copy of its own.
  Result<void> check_order(const fs::path& project) {
    auto disordered = [&] {
      return fail(corrupt(project, "the pack index " + index.index.string() + " does not list its objects in order"));
    };
    // Git looks an id up between the bounds its fan-out gives for the id's first byte: an entry
    // outside its bounds is never found. Looked at first, at the bounds alone, so an index whose
    // entries are not there at all (a sparse one) is told at once rather than after a walk of them.
    const std::size_t fan_out = index.version == 1 ? 0 : kVersion2Header;
    for (std::size_t byte = 0; byte < 256; ++byte) {
      const std::size_t below = be32(bytes() + fan_out + 4 * byte);
      if ((below > 0 && id(below - 1)[0] > byte) || (below < index.count && id(below)[0] <= byte)) return disordered();
    }
    std::size_t first = 0;
    for (std::size_t entry = 1; entry <= index.count; ++entry) {
      if (entry % kReleaseEvery == 0) release_before(id(first));
      const int order = entry < index.count ? std::memcmp(id(entry - 1), id(entry), kShaBytes) : 1;
      if (order > 0 && entry < index.count) return disordered();
      if (order == 0) continue;
      if (entry - first > 1) QB_TRY(note_repeated(project, first, entry - 1));
      first = entry;
    }
    return {};
  }

  Result<void> note_repeated(const fs::path& project, std::size_t first, std::size_t last) {
    Repeated found{first, last, {}};
    std::vector<std::uint64_t> offsets;
    for (std::size_t entry = first; entry <= last; ++entry) {
      const std::uint64_t at = offset(entry);
      if (std::ranges::find(offsets, at) != offsets.end()) continue;
      if (offsets.size() == kMostCopiesInOnePack) {
        return fail(corrupt(project, "the pack index " + index.index.string() + " lists object " + hex_id(first) +
                                         " at more than " + std::to_string(kMostCopiesInOnePack) + " places"));
      }
      offsets.push_back(at);
      found.places.push_back(entry);
    }
    if (found.places.size() > 1) repeated.push_back(std::move(found));
    return {};
  }

  // A reverse index (`.rev`) lists the index's entries in the order of their places in the pack,
  // and a push walks the pack by it: out of that order, Git finds no entry at a place ("bad offset
  // for revindex") and the push fails. Git ignores one it cannot read, or whose header or size is
  // not its own, and so does this.
  Result<void> check_reverse_index(const fs::path& project) const {
    const fs::path path = fs::path(index.pack).replace_extension(".rev");
    auto file = sysfs::open_regular(path.string(), sysfs::Follow::No);
    if (!file) return {};
    auto info = sysfs::stat_fd(file->get());
    constexpr std::uint64_t kHeader = 12;
    if (!info || info->size < 0 || static_cast<std::uint64_t>(info->size) != kHeader + 4 * index.count + 2 * kShaBytes) {
      return {};
    }
    auto head = sysfs::read_at(file->get(), 0, kHeader);
    if (!head || head->size() != kHeader || std::memcmp(head->data(), "RIDX", 4) != 0 || be32(bytes_of(*head) + 4) != 1) {
      return {};
    }
    if (const std::uint32_t hash = be32(bytes_of(*head) + 8); hash != 1 && hash != 2) return {};
    constexpr std::size_t kBatch = 16384;
    std::optional<std::uint64_t> previous;
    for (std::uint64_t at = 0; at < index.count; at += kBatch) {
      const std::size_t entries = static_cast<std::size_t>(std::min<std::uint64_t>(kBatch, index.count - at));
      auto batch = sysfs::read_at(file->get(), kHeader + 4 * at, 4 * entries);
      if (!batch) return fail("Could not read the Git reverse index " + path.string() + ": " + batch.error().reason());
      if (batch->size() != 4 * entries) return {};
      for (std::size_t i = 0; i < entries; ++i) {
        const std::uint32_t entry = be32(bytes_of(*batch) + 4 * i);
        const std::uint64_t place = entry < index.count ? offset(entry) : 0;
        if (entry >= index.count || (previous && place <= *previous)) {
          return fail(corrupt(project, "the reverse index " + path.string() + " does not list the objects of its pack in order"));
        }
        previous = place;
      }
    }
    return {};
  }

  // A copy of the index in `to` that gives each repeated id its `rank`th place (its last when it
  // has fewer), so a Git reading the pack through it meets that copy. Zeros are left as holes.
  Result<void> write_index_for(std::size_t rank, const fs::path& to) const {
    auto file = sysfs::open(to.string(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!file) return fail(file.error().reason());
    if (auto sized = sysfs::resize(file->get(), index.size); !sized) return fail(sized.error().reason());
    constexpr std::size_t kBlock = 65536;
    const std::string_view all(reinterpret_cast<const char*>(bytes()), index.size);
    for (std::size_t at = 0; at < all.size(); at += kBlock) {
      const std::string_view block = all.substr(at, kBlock);
      if (block.find_first_not_of('\0') == std::string_view::npos) continue;
      if (auto written = sysfs::write_at(file->get(), at, block); !written) return fail(written.error().reason());
    }
    for (const Repeated& copies : repeated) {
      const std::size_t chosen = copies.places[std::min(rank, copies.places.size() - 1)];
      const std::string_view field = all.substr(offset_field(chosen), 4);
      for (std::size_t entry = copies.first; entry <= copies.last; ++entry) {
        if (auto written = sysfs::write_at(file->get(), offset_field(entry), field); !written) {
          return fail(written.error().reason());
        }
      }
    }
    if (auto closed = file->close(); !closed) return fail(closed.error().reason());
    return {};
  }
};

StoredObjects::StoredObjects() = default;
StoredObjects::StoredObjects(StoredObjects&& other) noexcept = default;
StoredObjects& StoredObjects::operator=(StoredObjects&& other) noexcept = default;
StoredObjects::~StoredObjects() = default;

Result<StoredObjects> StoredObjects::walk(const fs::path& project, const fs::path& objects_directory) {
  StoredObjects store;
  for (const fs::path& path : pack_indexes(objects_directory)) {
    auto opened = open_pack_index(path);
    if (!opened || opened->count == 0) continue;
    // Every object of a pack takes bytes of it: an index that lists more than its pack's size
    // holds (one cut short) has Git read what is not there. Its blocks on disk say nothing of
    // that: a file whose data the file system keeps elsewhere (online-only, dataless) or
    // compressed reports fewer or none, and Git reads it whole all the same.
    if (opened->count > opened->pack_fits) {
      return fail(corrupt(project, "the pack " + opened->pack.string() + " cannot hold the " +
                                       std::to_string(opened->count) + " objects its index lists"));
    }
    store.count_ += opened->held();
    auto pack = std::make_unique<Pack>();
    pack->index = std::move(*opened);
    void* at = ::mmap(nullptr, pack->index.size, PROT_READ, MAP_PRIVATE, pack->index.file.get(), 0);
    if (at == MAP_FAILED) return fail("Could not read the Git pack index " + path.string() + ": " + process::error_text(errno));
    pack->map = at;
    QB_TRY(pack->check_order(project));
    QB_TRY(pack->check_reverse_index(project));
    pack->release();
    store.packs_.push_back(std::move(pack));
  }

  // The packs' ids merged in order: an id met twice in a row from two packs is held by both.
  if (store.packs_.size() > 1) {
    struct Cursor {
      std::size_t pack;
      std::size_t entry;
    };
    const auto& packs = store.packs_;
    auto later = [&](const Cursor& a, const Cursor& b) {
      return std::memcmp(packs[a.pack]->id(a.entry), packs[b.pack]->id(b.entry), kShaBytes) > 0;
    };
    std::priority_queue<Cursor, std::vector<Cursor>, decltype(later)> next(later);
    for (std::size_t i = 0; i < packs.size(); ++i) next.push({i, 0});
    auto mark = [&](const Cursor& cursor) {
      auto& doubled = packs[cursor.pack]->doubled;
      const Pack& pack = *packs[cursor.pack];
      if (doubled.empty() || std::memcmp(pack.id(doubled.back()), pack.id(cursor.entry), kShaBytes) != 0) {
        doubled.push_back(cursor.entry);
      }
    };
    std::optional<Cursor> previous;
    while (!next.empty()) {
      const Cursor cursor = next.top();
      next.pop();
      if (previous && previous->pack != cursor.pack &&
          std::memcmp(packs[previous->pack]->id(previous->entry), packs[cursor.pack]->id(cursor.entry), kShaBytes) == 0) {
        mark(*previous);
        mark(cursor);
      }
      previous = cursor;
      if (cursor.entry % kReleaseEvery == 0) packs[cursor.pack]->release_before(packs[cursor.pack]->id(cursor.entry));
      if (cursor.entry + 1 < packs[cursor.pack]->index.count) next.push({cursor.pack, cursor.entry + 1});
    }
    for (const auto& pack : packs) pack->release();
  }

  store.project_ = project;
  store.objects_ = objects_directory;
  store.count_ += list_loose(objects_directory, &store.loose_);
  std::ranges::sort(store.loose_);
  return store;
}

void StoredObjects::reach(std::string_view oid) {
  if (loose_.empty() || oid.size() != 2 * kShaBytes) return;
  ObjectId id{};
  for (std::size_t i = 0; i < kShaBytes; ++i) {
    const int high = text::hex_value(oid[2 * i]), low = text::hex_value(oid[2 * i + 1]);
    if (high < 0 || low < 0) return;
    id[i] = static_cast<unsigned char>(high << 4 | low);
  }
  const auto found = std::ranges::lower_bound(loose_, id);
  if (found != loose_.end() && *found == id) reached_.push_back(static_cast<std::size_t>(found - loose_.begin()));
}

Result<void> StoredObjects::check_reached(const ScanOptions& options) {
  std::ranges::sort(reached_);
  const auto [left, end] = std::ranges::unique(reached_);
  reached_.erase(left, end);
  std::vector<ObjectId> ids;
  ids.reserve(reached_.size());
  for (std::size_t at : reached_) ids.push_back(loose_[at]);
  reached_.clear();
  return check_loose_files(project_, objects_, ids, std::max<std::size_t>(1, options.max_processes));
}

namespace {

// A store of its own holding only `pack` in `objects`: a link to the pack, and `index` (a link to
// the pack's own index when none is given).
Result<void> set_apart(const fs::path& pack, const fs::path& objects, const std::function<Result<void>(const fs::path&)>& index) {
  std::error_code error;
  fs::create_directories(objects / "pack", error);
  if (!error) fs::create_symlink(pack, objects / "pack" / pack.filename(), error);
  if (error) return fail("Could not set apart a copy of a Git object: " + error.message());
  const fs::path index_path = objects / "pack" / fs::path(pack).replace_extension(".idx").filename();
  if (auto written = index(index_path); !written) return fail("Could not set apart a copy of a Git object: " + written.error());
  return {};
}

}  // namespace

Result<void> StoredObjects::check_second_copies(const RepoContext& context, const ScanOptions& options) const {
  for (const auto& held : packs_) {
    const Pack& pack = *held;
    if (pack.doubled.empty() && pack.repeated.empty()) continue;
    std::size_t ranks = 1;
    for (const auto& copies : pack.repeated) ranks = std::max(ranks, copies.places.size());
    // Each place's copies read on their own, through a store that holds nothing else: for an id
    // the index lists at several places, one reading for each.
    for (std::size_t rank = 0; rank < ranks; ++rank) {
      auto scratch = platform::scratch::Folder::create(platform::scratch::Purpose::Scan);
      if (!scratch) return fail("Could not set apart a copy of a Git object: " + scratch.error());
      QB_TRY(set_apart(pack.index.pack, scratch->path() / "objects", [&](const fs::path& index) -> Result<void> {
        if (!pack.repeated.empty()) return pack.write_index_for(rank, index);
        std::error_code error;
        fs::create_symlink(pack.index.index, index, error);
        if (error) return fail(error.message());
        return {};
      }));
      RepoContext apart = context;
      apart.objects = scratch->path() / "objects";
      ObjectReading reading(apart, FindingLocation::History, options);
      bool reading_on = true;
      auto read = [&](std::size_t entry) {
        if (reading_on) reading_on = reading.add(ObjectInfo{pack.hex_id(entry), {}, 0, ObjectKind::Blob});
      };
      if (rank == 0) {
        for (std::size_t entry : pack.doubled) read(entry);
      }
      for (const auto& copies : pack.repeated) {
        if (copies.places.size() > rank) read(copies.first);
      }
      (void)reading.close();
      reading.join();
      if (auto failed = reading.failure()) return fail(std::move(failed->message));
    }
  }
  return {};
}

}  // namespace quillbox::secrets
