#include "object_store.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <queue>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "digest.hpp"
#include "platform/fs.hpp"
#include "platform/scratch.hpp"

namespace quillbox::secrets {
namespace fs = std::filesystem;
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

namespace {

// What an index Git reads (version 2, its pack beside it) says of its objects: its header's count
// (the last entry of its fan-out table), and how many its own size holds at most, 1,072 bytes of
// header, fan-out and checksums and at least 28 bytes an object (id, checksum, offset) with SHA-1
// ids. None for any other file: Git reads no lone index.
struct PackIndex {
  platform::fs::Fd file;
  std::uint64_t size = 0;
  std::uint64_t count = 0;
  std::uint64_t room = 0;
};

constexpr std::size_t kIndexIds = 8 + 256 * 4;  // where the ids start
constexpr std::size_t kShaBytes = 20;           // publishable repositories hold SHA-1 ids

std::optional<PackIndex> open_pack_index(const fs::path& index) {
  fs::path pack = index;
  pack.replace_extension(".pack");
  auto beside = platform::fs::stat_if_exists(pack.string());
  if (!beside || !*beside || !(*beside)->is_regular()) return std::nullopt;
  auto file = platform::fs::open_regular(index.string(), platform::fs::Follow::No);
  if (!file) return std::nullopt;
  auto info = platform::fs::stat_fd(file->get());
  constexpr std::uint64_t kFixedBytes = 1072, kBytesPerObject = 28;
  if (!info || info->size < 0 || static_cast<std::uint64_t>(info->size) < kFixedBytes) return std::nullopt;
  auto bytes = platform::fs::read_up_to(file->get(), kIndexIds);
  if (!bytes || bytes->size() < kIndexIds || bytes->compare(0, 8, std::string_view("\377tOc\0\0\0\2", 8)) != 0) {
    return std::nullopt;
  }
  PackIndex found{std::move(*file), static_cast<std::uint64_t>(info->size), 0, 0};
  for (std::size_t i = 0; i < 4; ++i) found.count = found.count << 8 | static_cast<unsigned char>((*bytes)[kIndexIds - 4 + i]);
  found.room = (found.size - kFixedBytes) / kBytesPerObject;
  return found;
}

// Hands `visit` the folder (two hexadecimal digits) and the name of every loose object file.
template <class Visit>
void for_each_loose_object(const fs::path& objects_directory, Visit&& visit) {
  std::error_code error;
  for (fs::directory_iterator it(objects_directory, error), end; !error && it != end; it.increment(error)) {
    const std::string folder = it->path().filename().string();
    if (folder.size() != 2 || !std::isxdigit(static_cast<unsigned char>(folder[0])) ||
        !std::isxdigit(static_cast<unsigned char>(folder[1]))) {
      continue;
    }
    std::error_code inner;
    for (fs::directory_iterator file(it->path(), inner), stop; !inner && file != stop; file.increment(inner)) {
      visit(folder, file->path().filename().string());
    }
  }
}

// The objects an index stands for, never more than it holds: a forged or lone one lifts no limit.
std::uint64_t indexed_objects(const fs::path& index) {
  const auto opened = open_pack_index(index);
  return opened ? std::min(opened->count, opened->room) : 0;
}

}  // namespace

std::uint64_t stored_objects(const fs::path& objects_directory) {
  std::uint64_t count = 0;
  std::error_code error;
  for (fs::directory_iterator it(objects_directory / "pack", error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".idx") count += indexed_objects(it->path());
  }
  for_each_loose_object(objects_directory, [&](const std::string&, const std::string&) { ++count; });
  return count;
}

std::uint64_t machine_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return git::kMemoryLimit;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

namespace {

// One place Git may find objects in (a pack, or the loose objects), with the ids it holds there
// in order, and those of them another place holds too.
struct Store {
  fs::path pack;                      ///< none: the loose objects
  const unsigned char* ids = nullptr;  ///< `count` ids of `kShaBytes` bytes, in order
  std::size_t count = 0;
  std::vector<std::string> doubled;  ///< hexadecimal, in order
};

// A pack index's ids, mapped while it lives (read-only file pages: not the program's memory).
class MappedIndex {
 public:
  MappedIndex(void* at, std::size_t size) : at_(at), size_(size) {}
  MappedIndex(MappedIndex&& other) noexcept : at_(std::exchange(other.at_, nullptr)), size_(other.size_) {}
  MappedIndex(const MappedIndex&) = delete;
  MappedIndex& operator=(const MappedIndex&) = delete;
  ~MappedIndex() {
    if (at_ != nullptr) ::munmap(at_, size_);
  }
  const unsigned char* ids() const { return static_cast<const unsigned char*>(at_) + kIndexIds; }

 private:
  void* at_;
  std::size_t size_;
};

// A store of its own for the copies `store` holds of `ids`: links to its pack and index, or to the
// loose files, in `objects`.
Result<void> link_store(const fs::path& objects_directory, const Store& store, const fs::path& objects) {
  std::error_code error;
  if (!store.pack.empty()) {
    fs::create_directories(objects / "pack", error);
    for (const char* extension : {".pack", ".idx"}) {
      fs::path from = store.pack;
      from.replace_extension(extension);
      if (!error) fs::create_symlink(from, objects / "pack" / from.filename(), error);
    }
  } else {
    for (const std::string& id : store.doubled) {
      const std::string folder = id.substr(0, 2);
      fs::create_directories(objects / folder, error);
      if (!error) fs::create_symlink(objects_directory / folder / id.substr(2), objects / folder / id.substr(2), error);
      if (error) break;
    }
  }
  if (error) return fail("Could not set apart a copy of a Git object: " + error.message());
  return {};
}

}  // namespace

Result<void> check_second_copies(const RepoContext& context, const fs::path& objects_directory, const ScanOptions& options) {
  std::vector<Store> stores;
  std::vector<MappedIndex> mapped;
  std::error_code error;
  for (fs::directory_iterator it(objects_directory / "pack", error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() != ".idx") continue;
    auto index = open_pack_index(it->path());
    // Git reads no index smaller than its count needs either.
    if (!index || index->count == 0 || index->count > index->room) continue;
    void* at = ::mmap(nullptr, index->size, PROT_READ, MAP_PRIVATE, index->file.get(), 0);
    if (at == MAP_FAILED) return fail("Could not read the Git pack index " + it->path().string() + ": " + process::error_text(errno));
    mapped.emplace_back(at, index->size);
    stores.push_back(Store{it->path(), mapped.back().ids(), static_cast<std::size_t>(index->count), {}});
  }
  std::vector<std::array<unsigned char, kShaBytes>> loose;
  for_each_loose_object(objects_directory, [&](const std::string& folder, const std::string& name) {
    const std::string hex = folder + name;
    if (hex.size() != 2 * kShaBytes || !std::ranges::all_of(hex, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
      return;
    }
    std::array<unsigned char, kShaBytes> id{};
    for (std::size_t i = 0; i < kShaBytes; ++i) id[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    loose.push_back(id);
  });
  if (!loose.empty()) {
    std::ranges::sort(loose);
    stores.push_back(Store{{}, loose.front().data(), loose.size(), {}});
  }
  // One place holds every object once: the common case after Git packs a repository.
  if (stores.size() < 2) return {};

  // The stores' ids merged in order: an id met twice in a row is held by two places.
  struct Cursor {
    const unsigned char* at;
    const unsigned char* end;
    std::size_t store;
  };
  auto later = [](const Cursor& a, const Cursor& b) { return std::memcmp(a.at, b.at, kShaBytes) > 0; };
  std::priority_queue<Cursor, std::vector<Cursor>, decltype(later)> next(later);
  for (std::size_t i = 0; i < stores.size(); ++i) next.push({stores[i].ids, stores[i].ids + kShaBytes * stores[i].count, i});
  std::optional<Cursor> previous;
  auto mark = [&](const Cursor& cursor, const std::string& hex) {
    auto& doubled = stores[cursor.store].doubled;
    if (doubled.empty() || doubled.back() != hex) doubled.push_back(hex);
  };
  while (!next.empty()) {
    Cursor cursor = next.top();
    next.pop();
    if (previous && previous->store != cursor.store && std::memcmp(previous->at, cursor.at, kShaBytes) == 0) {
      const std::string hex = digest::hex(std::span<const std::uint8_t>(cursor.at, kShaBytes));
      mark(*previous, hex);
      mark(cursor, hex);
    }
    previous = cursor;
    if (cursor.at + kShaBytes == cursor.end) continue;
    // Git finds an object in an index by its order: one out of order was not written by Git.
    if (std::memcmp(cursor.at, cursor.at + kShaBytes, kShaBytes) >= 0) {
      return fail("The Git repository of " + context.project.string() + " is corrupt: the pack index " +
                  stores[cursor.store].pack.string() + " does not list its objects in order");
    }
    next.push({cursor.at + kShaBytes, cursor.end, cursor.store});
  }

  // Each place's copies read on their own, through a store that holds nothing else.
  for (const Store& store : stores) {
    if (store.doubled.empty()) continue;
    auto scratch = platform::scratch::Folder::create(platform::scratch::Purpose::Scan);
    if (!scratch) return fail("Could not set apart a copy of a Git object: " + scratch.error());
    QB_TRY(link_store(objects_directory, store, scratch->path() / "objects"));
    RepoContext apart = context;
    apart.objects = scratch->path() / "objects";
    ObjectReading reading(apart, FindingLocation::History, options);
    for (const std::string& id : store.doubled) {
      if (!reading.add(ObjectInfo{id, {}, 0, ObjectKind::Blob})) break;
    }
    (void)reading.close();
    reading.join();
    if (auto failed = reading.failure()) return fail(std::move(failed->message));
  }
  return {};
}

}  // namespace quillbox::secrets
