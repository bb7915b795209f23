// The walk of a repository's object store: Git's memory allowance from what the store really
// holds, the checks of what a push would refuse, and second copies, on repositories made by the
// test with the real /usr/bin/git.
#include "object_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "digest.hpp"
#include "git.hpp"
#include "platform/fs.hpp"
#include "secrets.hpp"
#include "support/files.hpp"
#include "support/git_fixtures.hpp"

namespace quillbox::secrets {
namespace {

namespace fs = std::filesystem;
using quillbox::testing::commit_file;
using quillbox::testing::git_in;
using quillbox::testing::id_bytes;
using quillbox::testing::make_repo;
using quillbox::testing::read_file;

struct TempDir : quillbox::testing::ScratchDir {
  fs::path path() const { return ScratchDir::path(); }
  fs::path operator/(std::string_view name) const { return path() / name; }
};

void write_at(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  if (fs::exists(path)) fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  quillbox::testing::write_file(path.string(), content);
}

fs::path loose(const fs::path& repo, const std::string& id) { return repo / ".git/objects" / id.substr(0, 2) / id.substr(2); }

std::string git_with_input(const fs::path& repo, std::initializer_list<std::string_view> args, std::string_view input) {
  auto out = git::checked_output_with_input(quillbox::testing::git_command(repo, args), input, "git");
  EXPECT_TRUE(out) << out.error();
  return git::trimmed(out.value_or(""));
}

// The pack indexes of a repository, largest first.
std::vector<fs::path> indexes_of(const fs::path& repo) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(repo / ".git/objects/pack")) {
    if (entry.path().extension() == ".idx") found.push_back(entry.path());
  }
  std::ranges::sort(found, [](const fs::path& a, const fs::path& b) { return fs::file_size(a) > fs::file_size(b); });
  return found;
}

std::string big_endian(std::uint64_t value, int bytes) {
  std::string out(static_cast<std::size_t>(bytes), '\0');
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xff);
  return out;
}

std::uint32_t number_at(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// One entry of a pack index: the id's 20 bytes, its checksum and its place in the pack.
struct IndexEntry {
  std::string id;
  std::string crc;
  std::uint32_t offset = 0;
};

// The entries of a version-2 index (no place past 2 GiB) and the pack's checksum it names.
std::pair<std::vector<IndexEntry>, std::string> read_index(const std::string& bytes) {
  const std::size_t count = number_at(bytes, 8 + 255 * 4);
  std::vector<IndexEntry> entries(count);
  for (std::size_t i = 0; i < count; ++i) {
    entries[i].id = bytes.substr(1032 + 20 * i, 20);
    entries[i].crc = bytes.substr(1032 + 20 * count + 4 * i, 4);
    entries[i].offset = number_at(bytes, 1032 + 24 * count + 4 * i);
  }
  return {entries, bytes.substr(bytes.size() - 40, 20)};
}

// An index of `version` listing `entries` in the order given (fan-out from their first bytes).
std::string write_index(const std::vector<IndexEntry>& entries, const std::string& pack_sum, int version) {
  std::string fan_out;
  for (unsigned b = 0; b < 256; ++b) {
    const auto below = std::ranges::count_if(entries, [&](const IndexEntry& e) { return static_cast<unsigned char>(e.id[0]) <= b; });
    fan_out += big_endian(static_cast<std::uint64_t>(below), 4);
  }
  std::string out;
  if (version == 1) {
    out = fan_out;
    for (const auto& e : entries) out += big_endian(e.offset, 4) + e.id;
  } else {
    out = std::string("\377tOc", 4) + big_endian(2, 4) + fan_out;
    for (const auto& e : entries) out += e.id;
    for (const auto& e : entries) out += e.crc;
    for (const auto& e : entries) out += big_endian(e.offset, 4);
  }
  out += pack_sum;
  digest::Sha1Stream hash;
  hash.update(out);
  const auto sum = hash.finish();
  return out + std::string(reinterpret_cast<const char*>(sum->data()), sum->size());
}

std::string corrupt_copy(const fs::path& repo, const std::string& id) {
  return "The Git repository of " + repo.string() + " is corrupt: what it stores as object " + id + " does not match that id";
}

// Git's memory for a review follows the repository's objects, within what the machine has.
TEST(StoredObjects, MemoryFollowsTheRepository) {
  constexpr std::uint64_t GiB = 1ull << 30;
  const struct {
    std::uint64_t objects, machine, limit;
  } cases[] = {
      {0, 64 * GiB, GiB},
      {1'000, 64 * GiB, GiB + 1'000 * kMemoryPerObject},
      {15'000'000, 64 * GiB, GiB + 15'000'000 * kMemoryPerObject},
      {15'000'000, 2 * GiB, 2 * GiB},
      {15'000'000, GiB / 2, GiB},
      {UINT64_MAX / 2, 64 * GiB, 64 * GiB},
  };
  for (const auto& c : cases) EXPECT_EQ(review_memory_limit(c.objects, c.machine), c.limit) << c.objects;
  // The push's, from a transfer's own limit by the same rule.
  const struct {
    std::uint64_t objects, machine, limit;
  } pushes[] = {
      {0, 64 * GiB, 2 * GiB},
      {10'000'000, 64 * GiB, 2 * GiB + 10'000'000 * kPushMemoryPerObject},
      {10'000'000, GiB, 2 * GiB},
      {UINT64_MAX / 2, 64 * GiB, 64 * GiB},
  };
  for (const auto& c : pushes) EXPECT_EQ(push_memory_limit(c.objects, c.machine), c.limit) << c.objects;
}

// The objects counted are those the pack indexes and the loose files really hold, as Git counts
// them in a real repository; a forged, sparse or junk file lifts nothing.
TEST(StoredObjects, OnlyWhatTheStoreHoldsCounts) {
  TempDir dir;
  const fs::path repo = make_repo(dir / "repo");
  for (int i = 0; i < 3; ++i) commit_file(repo, "f" + std::to_string(i));
  auto counted = [&] {
    std::uint64_t total = 0;
    std::istringstream lines(git_in(repo, {"count-objects", "-v"}));
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("count: ")) total += std::stoull(line.substr(7));
      if (line.starts_with("in-pack: ")) total += std::stoull(line.substr(9));
    }
    return total;
  };
  const fs::path objects = repo / ".git/objects";
  auto walked = [&] {
    auto store = StoredObjects::walk(repo, objects);
    EXPECT_TRUE(store) << store.error();
    return store ? store->count() : 0;
  };
  const std::uint64_t loose_only = counted();
  EXPECT_EQ(stored_objects(objects), loose_only);
  EXPECT_EQ(walked(), loose_only);
  git_in(repo, {"repack", "-q", "-a", "-d"});
  commit_file(repo, "later");
  const std::uint64_t real = counted();
  ASSERT_GT(real, loose_only);
  EXPECT_EQ(stored_objects(objects), real);
  EXPECT_EQ(walked(), real);

  // An index whose size has room for 2^32 - 2 objects, 4 KB of it on disk, beside an empty pack.
  const fs::path pack_folder = objects / "pack";
  const std::string index = read_file(indexes_of(repo).front().string());
  const std::uint64_t claimed = 0xfffffffeull;
  std::string claims = index.substr(0, 8 + 255 * 4) + big_endian(claimed, 4);
  const fs::path sparse = pack_folder / ("pack-" + std::string(40, 'a') + ".idx");
  quillbox::testing::make_sparse(sparse.string(), 1072 + 28 * claimed);
  {
    auto file = platform::fs::open(sparse.string(), O_WRONLY);
    ASSERT_TRUE(file);
    ASSERT_TRUE(platform::fs::write_at(file->get(), 0, claims));
  }
  write_at(pack_folder / ("pack-" + std::string(40, 'a') + ".pack"), "");
  EXPECT_EQ(stored_objects(objects), real);
  EXPECT_EQ(walked(), real) << "Git reads no pack that is not one";
  // Beside a pack of as many objects by its header and as large, as sparse: what their blocks
  // hold at most.
  const fs::path sparse_pack = pack_folder / ("pack-" + std::string(40, 'a') + ".pack");
  fs::remove(sparse_pack);
  quillbox::testing::make_sparse(sparse_pack.string(), 32 + 9 * claimed);
  const std::string pack_sum(20, '\x17');
  {
    auto pack = platform::fs::open(sparse_pack.string(), O_WRONLY);
    ASSERT_TRUE(pack);
    ASSERT_TRUE(platform::fs::write_at(pack->get(), 0, "PACK" + big_endian(2, 4) + big_endian(claimed, 4)));
    ASSERT_TRUE(platform::fs::write_at(pack->get(), 9 * claimed + 12, pack_sum));
    auto file = platform::fs::open(sparse.string(), O_WRONLY);
    ASSERT_TRUE(file);
    ASSERT_TRUE(platform::fs::write_at(file->get(), 1072 + 28 * claimed - 40, pack_sum));
  }
  struct stat on_disk {};
  ASSERT_EQ(::stat(sparse.c_str(), &on_disk), 0);
  const std::uint64_t held = static_cast<std::uint64_t>(on_disk.st_blocks) * 512 / 28;
  EXPECT_GE(stored_objects(objects), real);
  EXPECT_LE(stored_objects(objects), real + held);
  // Its entries are not there at all (zeros, outside the bounds its fan-out gives, where Git
  // would find none of them): refused at once, not after a walk of 4 billion entries.
  auto no_entries = StoredObjects::walk(repo, objects);
  ASSERT_FALSE(no_entries);
  EXPECT_EQ(no_entries.error(), "The Git repository of " + repo.string() + " is corrupt: the pack index " + sparse.string() +
                                    " does not list its objects in order");
  fs::remove(sparse);
  fs::remove(sparse_pack);

  // An index of 100,000 entries in order, beside a pack as large as they need whose blocks hold
  // almost none of it, as a file kept online-only or stored compressed reports: the blocks only
  // lower the allowance, the store is not refused for them. A pack whose size is short of what
  // its index lists is.
  constexpr std::uint64_t kListed = 100'000;
  std::vector<IndexEntry> entries(kListed);
  for (std::uint64_t i = 0; i < kListed; ++i) {
    entries[i] = {big_endian(i * 42'949, 4) + std::string(16, '\x5a'), std::string(4, '\0'), static_cast<std::uint32_t>(12 + 9 * i)};
  }
  const std::string listed_sum(20, '\x29');
  const fs::path listed_pack = pack_folder / ("pack-" + std::string(40, 'b') + ".pack");
  write_at(fs::path(listed_pack).replace_extension(".idx"), write_index(entries, listed_sum, 2));
  auto sparse_pack_of = [&](std::uint64_t size) {
    fs::remove(listed_pack);
    quillbox::testing::make_sparse(listed_pack.string(), size);
    auto pack = platform::fs::open(listed_pack.string(), O_WRONLY);
    ASSERT_TRUE(pack);
    ASSERT_TRUE(platform::fs::write_at(pack->get(), 0, "PACK" + big_endian(2, 4) + big_endian(kListed, 4)));
    ASSERT_TRUE(platform::fs::write_at(pack->get(), size - 20, listed_sum));
  };
  sparse_pack_of(32 + 9 * kListed);
  ASSERT_EQ(::stat(listed_pack.c_str(), &on_disk), 0);
  const std::uint64_t pack_held = (static_cast<std::uint64_t>(on_disk.st_blocks) * 512 - 32) / 9;
  ASSERT_LT(pack_held, kListed) << "the file system keeps no sparse file";
  EXPECT_EQ(stored_objects(objects), real + pack_held);
  EXPECT_EQ(walked(), real + pack_held);
  sparse_pack_of(32 + 9 * kListed - 1);
  auto short_pack = StoredObjects::walk(repo, objects);
  ASSERT_FALSE(short_pack);
  EXPECT_EQ(short_pack.error(), "The Git repository of " + repo.string() + " is corrupt: the pack " + listed_pack.string() +
                                    " cannot hold the 100000 objects its index lists");
  fs::remove(listed_pack);
  fs::remove(fs::path(listed_pack).replace_extension(".idx"));

  // Files under loose objects' folders: junk names, and empty files under objects' names.
  for (int i = 0; i < 300; ++i) {
    write_at(objects / "ab" / ("junk-" + std::to_string(i)), "");
    write_at(objects / "cd" / (std::string(30, 'e') + std::to_string(10'000'000 + i)), "");
  }
  EXPECT_EQ(stored_objects(objects), real);
}

// A history Git packed again, whole, beside what it held: every object stored twice, packed and
// loose, as `git repack -a` without -d leaves it.
void store_twice(const fs::path& repo) {
  const std::vector<fs::path> before = indexes_of(repo);
  git_in(repo, {"repack", "-q", "-a"});
  ASSERT_GT(indexes_of(repo).size(), before.size());
}

// An object stored twice (in two packs, or packed and loose) is read from each place: copies
// alike are a repository as Git leaves it after a fetch, a copy that differs is a corrupt one,
// whichever copy the review's own reading would have met.
TEST(StoredObjects, EveryCopyOfAnObjectIsChecked) {
  TempDir dir;
  const fs::path repo = make_repo(dir / "repo");
  commit_file(repo, "a.txt", "a\n");
  commit_file(repo, "b.txt", "b\n");
  const std::string a = git_in(repo, {"rev-parse", "HEAD:a.txt"}), b = git_in(repo, {"rev-parse", "HEAD:b.txt"});
  const std::string a_copy = read_file(loose(repo, a).string());
  const std::string b_copy = read_file(loose(repo, b).string());
  store_twice(repo);
  ASSERT_TRUE(fs::exists(loose(repo, a)));
  auto twice = scan_publish(repo);
  ASSERT_TRUE(twice) << twice.error();
  git_in(repo, {"repack", "-q", "-a", "-d"});
  ASSERT_FALSE(fs::exists(loose(repo, a)));
  auto second_pack = git::checked_output_with_input(
      quillbox::testing::git_command(repo, {"pack-objects", "-q", (repo / ".git/objects/pack/pack").string()}), b + "\n",
      "pack");
  ASSERT_TRUE(second_pack) << second_pack.error();
  write_at(loose(repo, a), a_copy);
  auto alike = scan_publish(repo);
  ASSERT_TRUE(alike) << alike.error();

  // The packed copy is the one Git reads; the loose one differs.
  write_at(loose(repo, a), b_copy);
  for (const ScanOptions& options : {ScanOptions{}, ScanOptions{4, 1}}) {
    auto differs = scan_publish(repo, options);
    ASSERT_FALSE(differs);
    EXPECT_EQ(differs.error(), corrupt_copy(repo, a));
  }

  // Git finds an object in an index by its order: an index out of order is not Git's.
  write_at(loose(repo, a), a_copy);
  const fs::path largest = indexes_of(repo).front();
  std::string index = read_file(largest.string());
  std::swap_ranges(index.begin() + 1032, index.begin() + 1052, index.begin() + 1052);
  write_at(largest, index);
  auto disordered = scan_publish(repo);
  ASSERT_FALSE(disordered);
  EXPECT_EQ(disordered.error(), "The Git repository of " + repo.string() + " is corrupt: the pack index " +
                                    largest.string() + " does not list its objects in order");
}

// A larger object is checked beside the reading, and still ends the review as the first copy
// that is not its id.
TEST(StoredObjects, ALargerCopyThatIsNotItsIdIsFound) {
  TempDir dir;
  const fs::path repo = make_repo(dir / "repo");
  commit_file(repo, "a.txt", "a " + std::string(5000, 'a') + "\n");
  commit_file(repo, "b.txt", "b " + std::string(5000, 'b') + "\n");
  const std::string a = git_in(repo, {"rev-parse", "HEAD:a.txt"}), b = git_in(repo, {"rev-parse", "HEAD:b.txt"});
  git_in(repo, {"repack", "-q", "-a", "-d"});
  // The pack's index gives each of the two the other's place: what Git reads is checked there.
  const fs::path index = indexes_of(repo).front();
  auto [entries, pack_sum] = read_index(read_file(index.string()));
  std::swap(std::ranges::find(entries, id_bytes(a), &IndexEntry::id)->offset,
            std::ranges::find(entries, id_bytes(b), &IndexEntry::id)->offset);
  write_at(index, write_index(entries, pack_sum, 2));
  for (const ScanOptions& options : {ScanOptions{}, ScanOptions{4, 1}}) {
    auto differs = scan_publish(repo, options);
    ASSERT_FALSE(differs);
    EXPECT_THAT(differs.error(), ::testing::AnyOf(corrupt_copy(repo, a), corrupt_copy(repo, b)));
  }
}

// A pack of one object, "clean", whose index (of `version`) names it `id`, older than the
// repository's own packs so Git meets the true copy first.
fs::path forge_older_copy(const fs::path& repo, const fs::path& scratch, const std::string& id, int version) {
  quillbox::testing::init_repo(scratch);
  const std::string clean = git_with_input(scratch, {"hash-object", "-w", "--stdin"}, "clean\n");
  const std::string name = git_with_input(scratch, {"pack-objects", "-q", (scratch / "forged").string()}, clean + "\n");
  auto [entries, pack_sum] = read_index(read_file((scratch / ("forged-" + name + ".idx")).string()));
  entries[0].id = id_bytes(id);
  const fs::path base = repo / ".git/objects/pack" / ("pack-" + name);
  fs::copy_file(scratch / ("forged-" + name + ".pack"), base.string() + ".pack");
  write_at(base.string() + ".idx", write_index(entries, pack_sum, version));
  for (const char* extension : {".pack", ".idx"}) {
    fs::last_write_time(base.string() + extension, fs::file_time_type::clock::now() - std::chrono::hours(24));
  }
  return base.string() + ".idx";
}

// Copies a version-1 index holds are compared like any other's, and so are two copies one index
// lists under one id.
TEST(StoredObjects, CopiesOfEveryIndexAreChecked) {
  TempDir dir;
  const fs::path repo = make_repo(dir / "repo");
  commit_file(repo, "key.txt", "aws = AKIAWWWWWWWWWWWWWWWW\n");
  const std::string key = git_in(repo, {"rev-parse", "HEAD:key.txt"});
  git_in(repo, {"repack", "-q", "-a", "-d"});
  ASSERT_TRUE(scan_publish(repo));

  // One copy, in the pack: what Git's readers read is checked against its id there, so an index
  // that gives the key's place to another object is refused.
  {
    const fs::path index = indexes_of(repo).front();
    const std::string kept = read_file(index.string());
    auto [entries, pack_sum] = read_index(kept);
    const std::string other = git_in(repo, {"rev-parse", "HEAD:file.txt"});
    auto key_entry = std::ranges::find(entries, id_bytes(key), &IndexEntry::id);
    auto other_entry = std::ranges::find(entries, id_bytes(other), &IndexEntry::id);
    std::swap(key_entry->offset, other_entry->offset);
    write_at(index, write_index(entries, pack_sum, 2));
    for (const ScanOptions& options : {ScanOptions{}, ScanOptions{4, 1}}) {
      auto swapped = scan_publish(repo, options);
      ASSERT_FALSE(swapped);
      EXPECT_THAT(swapped.error(), ::testing::AnyOf(corrupt_copy(repo, key), corrupt_copy(repo, other)));
    }
    write_at(index, kept);
  }

  // A version-1 index beside the history's pack: Git reads the history's copy first, and the
  // forged one another time.
  const fs::path forged = forge_older_copy(repo, dir / "forge", key, 1);
  ASSERT_EQ(git_in(repo, {"cat-file", "blob", key}), "aws = AKIAWWWWWWWWWWWWWWWW");
  auto v1 = scan_publish(repo);
  ASSERT_FALSE(v1);
  EXPECT_EQ(v1.error(), corrupt_copy(repo, key));
  fs::remove(forged);
  fs::remove(fs::path(forged).replace_extension(".pack"));
  ASSERT_TRUE(scan_publish(repo));

  // One pack holding the history and "clean", its index listing the key at both places: Git's
  // search meets the true copy.
  const std::string clean = git_with_input(repo, {"hash-object", "-w", "--stdin"}, "clean\n");
  const std::string listed = git_in(repo, {"rev-list", "--objects", "--no-object-names", "HEAD"}) + "\n" + clean + "\n";
  const std::string name = git_with_input(repo, {"pack-objects", "-q", (dir / "both").string()}, listed);
  for (const fs::path& index : indexes_of(repo)) {
    fs::remove(index);
    fs::remove(fs::path(index).replace_extension(".pack"));
  }
  fs::remove(loose(repo, clean));
  const fs::path index = repo / ".git/objects/pack" / ("pack-" + name + ".idx");
  fs::copy_file(dir / ("both-" + name + ".pack"), fs::path(index).replace_extension(".pack"));
  fs::copy_file(dir / ("both-" + name + ".idx"), index);
  auto [entries, pack_sum] = read_index(read_file(index.string()));
  IndexEntry copy = *std::ranges::find(entries, id_bytes(clean), &IndexEntry::id);
  std::erase_if(entries, [&](const IndexEntry& e) { return e.id == id_bytes(clean); });
  copy.id = id_bytes(key);
  entries.push_back(copy);
  std::ranges::stable_sort(entries, {}, &IndexEntry::id);
  write_at(index, write_index(entries, pack_sum, 2));
  if (git_in(repo, {"cat-file", "blob", key}) == "clean") {
    auto first = std::ranges::find(entries, id_bytes(key), &IndexEntry::id);
    std::swap(first->offset, std::next(first)->offset);
    std::swap(first->crc, std::next(first)->crc);
    write_at(index, write_index(entries, pack_sum, 2));
  }
  ASSERT_EQ(git_in(repo, {"cat-file", "blob", key}), "aws = AKIAWWWWWWWWWWWWWWWW");
  for (const ScanOptions& options : {ScanOptions{}, ScanOptions{4, 1}}) {
    auto twice = scan_publish(repo, options);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), corrupt_copy(repo, key));
  }
  // Two places of one copy are one copy.
  auto first = std::ranges::find(entries, id_bytes(key), &IndexEntry::id);
  const std::uint32_t true_place = first->offset == copy.offset ? std::next(first)->offset : first->offset;
  first->offset = std::next(first)->offset = true_place;
  write_at(index, write_index(entries, pack_sum, 2));
  auto alike = scan_publish(repo);
  EXPECT_TRUE(alike) << alike.error();
}

// What a push would refuse to read is refused by the review first: a loose object with bytes
// after its compressed stream, or whose stream stops short of its end, which Git's readers hand
// on as they inflate it; and a reverse index out of the pack's order, which only a push uses.
TEST(StoredObjects, WhatAPushWouldRefuseIsRefusedFirst) {
  TempDir dir;
  const fs::path repo = make_repo(dir / "repo");
  commit_file(repo, "a.txt", "a\n");
  const std::string blob = git_in(repo, {"rev-parse", "HEAD:a.txt"});
  const std::string stored = read_file(loose(repo, blob).string());
  const std::string start = "The Git repository of " + repo.string() + " is corrupt: ";
  const std::pair<std::string, std::string> damages[] = {
      {stored + "garbage", start + "the loose object " + blob + " has bytes after its end"},
      {stored.substr(0, stored.size() - 4), start + "the loose object " + blob + " is damaged"},
      {"", start + "the loose object " + blob + " is damaged"},
  };
  for (const auto& [content, message] : damages) {
    write_at(loose(repo, blob), content);
    auto refused = scan_publish(repo);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), message);
  }
  write_at(loose(repo, blob), stored);
  ASSERT_TRUE(scan_publish(repo));

  for (int i = 0; i < 5; ++i) commit_file(repo, "f" + std::to_string(i) + ".txt", "content " + std::to_string(i) + "\n");
  git_in(repo, {"-c", "pack.writeReverseIndex=true", "repack", "-q", "-a", "-d"});
  const fs::path reverse = fs::path(indexes_of(repo).front()).replace_extension(".rev");
  ASSERT_TRUE(fs::exists(reverse));
  ASSERT_TRUE(scan_publish(repo));
  std::string positions = read_file(reverse.string());
  std::swap_ranges(positions.begin() + 12, positions.begin() + 16, positions.begin() + 16);
  write_at(reverse, positions);
  auto disordered = scan_publish(repo);
  ASSERT_FALSE(disordered);
  EXPECT_EQ(disordered.error(),
            start + "the reverse index " + reverse.string() + " does not list the objects of its pack in order");
}

// Loose objects count where the push would read them: one the reviewed commit (or snapshot) does
// not reach is never read, whatever its file holds, as Git pushes such a repository; one it
// reaches is read whole, be it a blob, a folder's tree or a commit.
TEST(StoredObjects, OnlyTheLooseObjectsReachedMatter) {
  TempDir dir;
  const fs::path repo = make_repo(dir / "repo");
  commit_file(repo, "src/a.txt", "a\n");
  const std::string unreached = git_with_input(repo, {"hash-object", "-w", "--stdin"}, "left over\n");
  const std::string other = git_with_input(repo, {"hash-object", "-w", "--stdin"}, "another\n");
  const std::string stored = read_file(loose(repo, unreached).string());
  // An empty file (what a crash leaves), bytes after its end, cut short, and another object's.
  const std::string damages[] = {"", stored + "garbage", stored.substr(0, stored.size() - 4),
                                 read_file(loose(repo, other).string())};
  for (const std::string& content : damages) {
    write_at(loose(repo, unreached), content);
    for (const ScanOptions& options : {ScanOptions{}, ScanOptions{4, 1}}) {
      auto review = scan_publish(repo, options);
      EXPECT_TRUE(review) << review.error();
    }
  }

  // Reached: the commit's blob, its folder's tree and the commit itself, each with bytes after its
  // end (Git's own listing refuses a tree or commit so, its readers hand a blob on).
  const std::string reached[] = {git_in(repo, {"rev-parse", "HEAD:src/a.txt"}), git_in(repo, {"rev-parse", "HEAD:src"}),
                                 git_in(repo, {"rev-parse", "HEAD"})};
  for (const std::string& id : reached) {
    SCOPED_TRACE(id);
    const std::string kept = read_file(loose(repo, id).string());
    write_at(loose(repo, id), kept + "garbage");
    auto refused = scan_publish(repo);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), ::testing::AllOf(::testing::HasSubstr(id), ::testing::HasSubstr("corrupt")));
    write_at(loose(repo, id), kept);
  }
  ASSERT_TRUE(scan_publish(repo));

  // A snapshot (no commit yet) reaches the project's own copies of the files it stages.
  const fs::path fresh = dir / "fresh";
  quillbox::testing::init_repo(fresh);
  write_at(fresh / "b.txt", "b\n");
  const std::string staged = git_with_input(fresh, {"hash-object", "-w", "--stdin"}, "b\n");
  const std::string left = git_with_input(fresh, {"hash-object", "-w", "--stdin"}, "left over\n");
  write_at(loose(fresh, left), "");
  auto snapshot = scan_publish(fresh);
  ASSERT_TRUE(snapshot) << snapshot.error();
  write_at(loose(fresh, staged), read_file(loose(fresh, staged).string()) + "garbage");
  auto refused = scan_publish(fresh);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The Git repository of " + fresh.string() + " is corrupt: the loose object " + staged +
                                 " has bytes after its end");
}

// What Git leaves after its own upkeep is reviewed as it is, whatever it keeps beside the packs:
// reverse indexes, bitmaps, a commit-graph, a multi-pack index, several packs, and the history
// stored twice.
TEST(StoredObjects, RepositoriesAsGitKeepsThemAreNotRefused) {
  TempDir dir;
  const fs::path repo = make_repo(dir / "repo");
  for (int i = 0; i < 20; ++i) commit_file(repo, "f" + std::to_string(i % 7) + ".txt", "content " + std::to_string(i) + "\n");
  git_in(repo, {"-c", "pack.writeReverseIndex=true", "-c", "repack.writeBitmaps=true", "gc", "-q"});
  for (int i = 0; i < 3; ++i) {
    commit_file(repo, "later" + std::to_string(i) + ".txt");
    git_in(repo, {"-c", "pack.writeReverseIndex=true", "repack", "-q", "-d"});
  }
  git_in(repo, {"commit-graph", "write", "--reachable", "--split"});
  git_in(repo, {"-c", "pack.writeReverseIndex=true", "multi-pack-index", "write", "--bitmap"});
  commit_file(repo, "loose.txt");
  ASSERT_GE(indexes_of(repo).size(), 3u);
  auto kept = scan_publish(repo);
  ASSERT_TRUE(kept) << kept.error();
  store_twice(repo);
  auto twice = scan_publish(repo);
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_EQ(twice->findings, kept->findings);
  EXPECT_EQ(twice->files, kept->files);
}

}  // namespace
}  // namespace quillbox::secrets
