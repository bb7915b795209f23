/*
 * Tests metadata storage from the bottom up: hashed revision files, their listing and limits, the
 * choice of a head, the storage location, and whole load and save sessions. Revisions name their
 * parents, and those that no revision names as parent are the heads. Most tests grow such a
 * history in scratch folders, let an inspection or a handle act on it, and read the files back. A
 * device is a handle with its own data folder, and a sync client is played by copying files
 * between cloud folders. Seams replace the listing program, inject write errors or interrupt a
 * save.
 */
#include "metadata_storage.hpp"

#include "json/record.hpp"
#include "log.hpp"
#include "support/files.hpp"
#include "support/metadata_documents.hpp"
#include "support/slowdown.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quillbox {
namespace {

namespace ms = metadata_storage;
namespace sfs = std::filesystem;
using metadata::MetadataStore;
using testing::read_file;
using testing::ScratchDir;
using testing::store_with_notes;
using testing::write_file;

// ---- helpers -------------------------------------------------------------------------------------

std::string pretty_file(const MetadataStore& store) { return json::write_pretty(store) + "\n"; }

/// SHA-256 of `bytes` computed by the system's sha256sum, not by the program.
std::string sha256sum(const std::string& bytes) {
  ScratchDir dir;
  write_file(dir / "input", bytes);
  std::string command = "sha256sum '" + (dir / "input") + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  // An ASSERT cannot be used in a function that returns a value, so a failed popen is reported
  // here and the later uses of pipe test for null themselves.
  EXPECT_NE(pipe, nullptr);
  char buffer[128] = {};
  std::string out;
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (pipe) ::pclose(pipe);
  // sha256sum prints 64 hexadecimal digits and then the file name; the digits alone are the id.
  return out.substr(0, 64);
}

// Writes the number as eight bytes, lowest first: 64 becomes the byte 0x40 followed by seven zero
// bytes. The cast through 0xff keeps one byte of the shifted value per round.
std::string le64(std::uint64_t n) {
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  return out;
}

/// The hashed byte stream, built by hand.
std::string id_input(const std::vector<std::string>& sorted_parents, const std::string& canonical) {
  // The terminating zero of a literal does not become part of a std::string, so the separating
  // zero byte has to be added by hand.
  std::string input = "quillbox-metadata-revision-v1";
  input.push_back('\0');
  // Each part follows its own length, so the border between parents and document cannot shift. One
  // parent id adds 8 + 64 = 72 bytes; a root adds none here and goes straight to the document's
  // length.
  for (const auto& p : sorted_parents) input += le64(p.size()) + p;
  return input + le64(canonical.size()) + canonical;
}

// Matches the lower-case ending alone, so temporary files such as .tmpAbC123 are not counted as
// revisions.
std::vector<std::string> json_files(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& name : testing::list_dir(dir)) {
    if (name.ends_with(".json")) out.push_back(name);
  }
  return out;
}

/// Captures the log facade's warnings while alive.
struct WarningLog {
  WarningLog() {
    log::set_sink([this](log::Level, std::string_view, std::string_view message) {
      std::lock_guard lock(mutex);
      lines.emplace_back(message);
    });
  }
  ~WarningLog() { log::set_sink({}); }
  std::mutex mutex;
  std::vector<std::string> lines;
};

/// What a sync client does: copies one file of a device's cloud folder into another's.
void deliver(const std::string& from_root, const std::string& to_root, const std::string& relative) {
  // An existing target is replaced, which is how a newer or older metadata.json lands on top of
  // the one there. The target folder must exist already, because copy_file creates no directories.
  sfs::copy_file(from_root + "/Quillbox/" + relative, to_root + "/Quillbox/" + relative,
                 sfs::copy_options::overwrite_existing);
}

/// Delivers every revision file the other cloud folder lacks.
void deliver_revisions(const std::string& from_root, const std::string& to_root) {
  // A revision's name is the hash of its content, so a name already present needs no copy.
  // metadata.json is left out on purpose: tests deliver it separately, before or after the
  // revisions.
  for (const auto& name : json_files(from_root + "/Quillbox/revisions")) {
    if (!testing::exists(to_root + "/Quillbox/revisions/" + name)) deliver(from_root, to_root, "revisions/" + name);
  }
}

/// The notes of every document a history holds.
std::set<std::string> notes_held(const ms::RevisionGraph& history) {
  // A set, so a merge that repeats a document adds nothing to it. Each document must hold at least
  // one project, as those of store_with_notes do, because begin of an empty map may not be
  // dereferenced.
  std::set<std::string> held;
  for (const auto& [id, revision] : history.revisions) held.insert(revision.store.projects.begin()->second.notes);
  return held;
}

/// A device: its own data folder, sharing a cloud root named by a trusted marker.
struct Device {
  // The handle is constructed before the body makes the folder and writes the marker, so this
  // depends on the handle not reading the marker until it is first used. Without a home there is
  // no iCloud detection either: the marker alone decides the location.
  Device(const std::string& data, const std::string& cloud_root, ms::Seams seams = {})
      : data_dir(data), handle(data, std::nullopt, std::move(seams)) {
    sfs::create_directories(data);
    // The cloud root itself is not created here. A test that wants a reachable drive makes it
    // first; one that leaves it out gets an unavailable drive.
    write_file(data + "/portfolio-storage.json",
               R"({"schemaVersion": 1, "provider": "icloud", "rootPath": ")" + cloud_root + "\"}\n");
  }
  // Kept so that a test can build a new Device on the same folder, which is how a restart is
  // played.
  std::string data_dir;
  ms::MetadataStorageHandle handle;
};

// ---- revision ids and files ----------------------------------------------------------------------

TEST(RevisionIds, GoldenDocumentsHashedIndependently) {
  MetadataStore minimal;
  minimal.schemaVersion = 2;
  const std::string minimal_canonical =
      R"({"schemaVersion":2,"categories":[],"tags":[],"roles":[],"pillars":[],"projects":{}})";

  // Escapes: quote, backslash, slash kept, short escapes, \u00XX for other controls, UTF-8 and
  // U+007F as themselves; project keys in byte order ("A" before "b"); every member written.
  MetadataStore rich;
  rich.schemaVersion = 2;
  rich.categories.push_back({"c1", "Cat", "#00aaFF", "say \"hi\"\\/\n\t\x01 \xc3\xa9\x7f", 3});
  metadata::ProjectMetadata a;
  a.categoryId = "c1";
  a.priority = 2;
  a.notes = "x";
  a.resources.push_back({"r1", "Site", "https://example.com/", "website", "", std::nullopt, "", false, "manual",
                         std::nullopt, std::nullopt, 1, 2});
  // Inserted in the reverse of the expected order, so the order in the canonical text must come
  // from the keys.
  rich.projects["b"] = {};
  rich.projects["A"] = a;
  const std::string rich_canonical =
      std::string(R"({"schemaVersion":2,"categories":[{"id":"c1","label":"Cat","color":"#00aaFF","description":)") +
      R"("say \"hi\"\\/\n\t\u0001 )" + "\xc3\xa9\x7f" + R"(","order":3}],"tags":[],"roles":[],"pillars":[],)" +
      R"("projects":{"A":{"categoryId":"c1","tagIds":[],"roleId":null,"priority":2,"pillarIds":[],"notes":"x",)" +
      R"("resources":[{"id":"r1","label":"Site","url":"https://example.com/","kind":"website","provider":"",)" +
      R"("environment":null,"notes":"","pinned":false,"source":"manual","sourceKey":null,"evidence":null,)" +
      R"("createdAt":1,"updatedAt":2}]},"b":{"categoryId":null,"tagIds":[],"roleId":null,"priority":null,)" +
      R"("pillarIds":[],"notes":"","resources":[]}}})";

  EXPECT_EQ(ms::canonical_store(minimal).value(), minimal_canonical);
  EXPECT_EQ(ms::canonical_store(rich).value(), rich_canonical);

  const std::string p1(64, 'a');
  // Sorts before p1, since the digit 0 comes before the letter a.
  const std::string p2 = std::string(63, '0') + "1";
  // given goes to the program as it stands; hashed is the list that must end up in the hashed
  // bytes. In the third case p1, p2, p1 has to shrink and turn into p2, p1, so neither the
  // caller's order nor a repeat can change an id.
  struct Case {
    std::vector<std::string> given;
    std::vector<std::string> hashed;
    const MetadataStore* store;
    std::string canonical;
  };
  const Case cases[] = {
      {{}, {}, &minimal, minimal_canonical},
      {{p1}, {p1}, &minimal, minimal_canonical},
      {{p1, p2, p1}, {p2, p1}, &rich, rich_canonical},  // unsorted with a repeat
      {{}, {}, &rich, rich_canonical},
  };
  for (const auto& c : cases) {
    auto id = ms::cloud_revision_id(c.given, *c.store);
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_EQ(*id, sha256sum(id_input(c.hashed, c.canonical)));
  }

  // Reading verifies the id again from the stored file, escapes and all.
  ScratchDir dir;
  for (const MetadataStore* store : {&minimal, &rich}) {
    // No parents makes both documents roots; they share the folder without clashing because their
    // ids differ.
    const auto id = ms::write_cloud_revision(dir.path(), {}, *store);
    ASSERT_TRUE(id.has_value()) << id.error();
    const auto read = ms::read_cloud_revision(dir / (*id + ".json"));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->store, *store);
  }
  // The head inspection keeps documents as canonical forms and answers the head's read back from
  // it: exactly the document written.
  for (const MetadataStore* store : {&minimal, &rich}) {
    ScratchDir home;
    const auto doc = home / "metadata.json";
    // Writes metadata.json alone, with no revisions beside it, so the inspection has to record it
    // as a root before it can answer with a head.
    ASSERT_TRUE(metadata::save(doc, *store).has_value());
    const auto head = ms::inspect_cloud_head(doc, false);
    ASSERT_TRUE(head.has_value()) << head.error();
    EXPECT_EQ(head->store, *store);
  }

  MetadataStore invalid = minimal;
  invalid.schemaVersion = 3;
  // Asking for an id checks the document as well: schema version 3 gets an error, not a hash.
  EXPECT_EQ(ms::cloud_revision_id({}, invalid).error(), "Unsupported project metadata schema version 3; expected 2");
}

TEST(RevisionFiles, WrittenOnceInTheirFormAndVerifiedOnReading) {
  ScratchDir dir;
  // Neither level exists yet; writing the first revision has to create both.
  const sfs::path folder = sfs::path(dir.path()) / "a" / "revisions";
  const MetadataStore store = store_with_notes("one");
  auto root = ms::write_cloud_revision(folder, {}, store);
  ASSERT_TRUE(root.has_value()) << root.error();
  const std::string root_file = (folder / (*root + ".json")).string();
  const std::string text = read_file(root_file);
  EXPECT_EQ(text, "{\n  \"schemaVersion\": 1,\n  \"id\": \"" + *root + "\",\n  \"parents\": [],\n  \"store\": " +
                      [&] {
                        // The store sits one level deep in the record, so every line of its own
                        // pretty form after the first gains two spaces. The blanks are added after
                        // a newline, which leaves the first line next to its member name.
                        std::string s = json::write_pretty(store);
                        std::string indented;
                        for (char ch : s) {
                          indented += ch;
                          if (ch == '\n') indented += "  ";
                        }
                        return indented;
                      }() +
                      "\n}\n");

  // Writing it again finds the identical file and writes nothing.
  struct stat before {};
  ::stat(root_file.c_str(), &before);
  EXPECT_EQ(ms::write_cloud_revision(folder, {}, store).value(), *root);
  struct stat after {};
  ::stat(root_file.c_str(), &after);
  // A file replaced by writing a new one and renaming it would have another inode number, so equal
  // numbers show that the first file is still in place.
  EXPECT_EQ(before.st_ino, after.st_ino);

  // The same parent is given twice and, as checked below, stored once. Naming the root as a parent
  // is also what takes it out of the heads, leaving the child alone there.
  auto child = ms::write_cloud_revision(folder, {*root, *root}, store_with_notes("two"));
  ASSERT_TRUE(child.has_value()) << child.error();
  auto graph = ms::load_revision_graph(folder);
  ASSERT_TRUE(graph.has_value()) << graph.error();
  EXPECT_EQ(graph->heads, std::vector<std::string>{*child});
  EXPECT_EQ(graph->revisions.at(*child).parents, std::vector<std::string>{*root});

  // Too short and in upper case, while ids are 64 lower-case hexadecimal digits. The parents are
  // checked although the document itself is fine.
  EXPECT_EQ(ms::write_cloud_revision(folder, {"ABC"}, store).error(),
            "The synced metadata revision has an invalid parent");

  // Files that are named right but whose content is wrong fail the history, each with its message.
  const std::string id = *root;
  // Has the form of an id but belongs to no revision here.
  const std::string other(64, 'f');
  const std::string store_text = json::write_compact(store);
  struct Bad {
    std::string content;
    std::string message;
  };
  // All five files carry the valid name of the root. In turn they change the document, list
  // parents in falling order, name themselves as parent, claim another id, and raise the record's
  // schema version. The second and third would not match their hash either, so their messages show
  // that the parent list is judged before the content hash.
  const Bad bad[] = {
      {R"({"schemaVersion":1,"id":")" + id + R"(","parents":[],"store":)" + json::write_compact(store_with_notes("edited")) + "}",
       "Synced metadata revision " + id.substr(0, 12) + " failed its content hash"},
      {R"({"schemaVersion":1,"id":")" + id + R"(","parents":[")" + other + R"(",")" + std::string(64, 'e') +
           R"("],"store":)" + store_text + "}",
       "Synced metadata revision " + id.substr(0, 12) + " has unsorted or duplicate parents"},
      {R"({"schemaVersion":1,"id":")" + id + R"(","parents":[")" + id + R"("],"store":)" + store_text + "}",
       "Synced metadata revision " + id.substr(0, 12) + " has an invalid parent"},
      {R"({"schemaVersion":1,"id":")" + other + R"(","parents":[],"store":)" + store_text + "}",
       "A synced metadata revision ID does not match its filename"},
      {R"({"schemaVersion":2,"id":")" + id + R"(","parents":[],"store":)" + store_text + "}",
       "Unsupported synced metadata revision schema 2"},
  };
  for (const auto& b : bad) {
    ScratchDir other_dir;
    // A fresh folder per case, because one bad file fails the whole history and would hide the
    // message of the next.
    write_file(other_dir / (id + ".json"), b.content);
    auto loaded = ms::load_revision_files(other_dir.path());
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), b.message);
  }
  // The array form of the record is read too.
  ScratchDir array_dir;
  // The four values stand in the order of the record's members: schema version, id, parents,
  // store.
  write_file(array_dir / (id + ".json"), "[1,\"" + id + "\",[]," + store_text + "]");
  EXPECT_TRUE(ms::load_revision_files(array_dir.path()).has_value());
}

TEST(RevisionFiles, GraphNamesAMissingParent) {
  ScratchDir dir;
  ScratchDir staging;
  // Both revisions are written to the staging folder and the child alone is copied over, which
  // leaves a file that is valid in itself but whose parent is absent.
  auto root = ms::write_cloud_revision(staging.path(), {}, store_with_notes("one")).value();
  auto child = ms::write_cloud_revision(staging.path(), {root}, store_with_notes("two")).value();
  sfs::copy_file(staging / (child + ".json"), dir / (child + ".json"));
  auto graph = ms::load_revision_graph(dir.path());
  ASSERT_FALSE(graph.has_value());
  EXPECT_EQ(graph.error(), "Synced metadata history is still missing parent revision " + root.substr(0, 12));
  // A folder that does not exist counts as an empty history and not as an error.
  EXPECT_TRUE(ms::load_revision_graph(sfs::path(dir.path()) / "missing").value().heads.empty());
}

TEST(RevisionFiles, WithSeveralBadFilesTheFirstInListingOrderIsReported) {
  // Enough files that several threads verify them, so later files may well fail first.
  ScratchDir dir;
  std::vector<std::string> ids;
  for (int i = 0; i < 96; ++i) {
    // Roots with notes 0 to 95: different documents, hence 96 different ids and files.
    ids.push_back(ms::write_cloud_revision(dir.path(), {}, store_with_notes(std::to_string(i))).value());
  }
  // Sorted by name, an index into ids is also the place of that file in the listing, which the
  // expectations below depend on.
  std::sort(ids.begin(), ids.end());
  const auto path_of = [&](std::size_t i) { return dir / (ids[i] + ".json"); };
  const auto replace = [&](std::size_t i, const std::string& from, const std::string& to) {
    std::string text = read_file(path_of(i));
    const auto at = text.find(from);
    // Had the text not been found, the file would stay valid and a later expectation would fail
    // for a confusing reason.
    ASSERT_NE(at, std::string::npos) << from;
    write_file(path_of(i), text.replace(at, from.size(), to));
  };
  // The contents are saved before the damage so that the loop below can put them back.
  const std::string hash = read_file(path_of(85));
  const std::string parse = read_file(path_of(45));
  const std::string schema = read_file(path_of(20));
  // The record stays valid JSON with valid members, so nothing but the hash over the document can
  // notice the longer notes.
  replace(85, "\"notes\": \"", "\"notes\": \"edited ");
  // Half a record ends in the middle of the JSON and fails in the parser, before there is an id or
  // a hash to compare.
  write_file(path_of(45), parse.substr(0, parse.size() / 2));
  // Finds the record's own version, since the document inside it carries version 2.
  replace(20, "\"schemaVersion\": 1", "\"schemaVersion\": 7");

  // Each failure in turn becomes the first once the one before it is mended.
  const std::vector<std::pair<std::size_t, std::string>> expected = {
      {20, "Unsupported synced metadata revision schema 7"},
      {45, "Could not parse synced metadata revision: "},
      {85, "Synced metadata revision " + ids[85].substr(0, 12) + " failed its content hash"},
  };
  // The order runs from 20 to 85 and each file is mended after its turn. First all three are bad
  // and 20 must be named; then 45 and 85 are bad and 45 must be named; then 85 is left.
  for (const auto& [index, message] : expected) {
    // Threads may finish in a different order each time, so the answer is asked for five times and
    // has to stay the same.
    for (int round = 0; round < 5; ++round) {
      auto history = ms::load_revision_files(dir.path());
      ASSERT_FALSE(history.has_value());
      EXPECT_TRUE(history.error().starts_with(message)) << history.error() << " (round " << round << ")";
    }
    write_file(path_of(index), index == 20 ? schema : index == 45 ? parse : hash);
  }
  // With all three put back the whole history loads, which shows that the messages came from the
  // damage alone.
  EXPECT_EQ(ms::load_revision_files(dir.path()).value().size(), 96u);
}

// ---- the listing ---------------------------------------------------------------------------------

TEST(RevisionListing, AMisnamedFileFailsTheWholeHistoryAndIsNamed) {
  ScratchDir dir;
  auto id = ms::write_cloud_revision(dir.path(), {}, store_with_notes("one")).value();
  const std::string copy = read_file(dir / (id + ".json"));
  std::string upper = id;
  // toupper may not be given a negative value, which a plain char can hold, hence the cast to
  // unsigned char.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Not listed at all: a folder and a symbolic link named like revisions, an upper-case extension.
  sfs::create_directory(dir / (std::string(64, 'b') + ".json"));
  sfs::create_symlink(dir / (id + ".json"), dir / (std::string(64, 'c') + ".json"));
  write_file(dir / (std::string(64, 'd') + ".JSON"), copy);
  // One entry: the real revision. The content behind the link and in the .JSON file is valid, so
  // they are left out for what they are and not for what they hold.
  ASSERT_EQ(ms::list_revision_paths(dir.path()).value().size(), 1u);
  ASSERT_TRUE(ms::load_revision_files(dir.path()).has_value());

  // A cloud drive's conflict copy, a word, upper-case digits: listed, and loading names the file.
  for (const std::string& name : {id + " 2.json", std::string("notes.json"), upper + ".json"}) {
    SCOPED_TRACE(name);
    // The content is a copy of a valid revision, so the name is the one thing wrong with the file.
    write_file(dir / name, copy);
    // The listing takes a regular file with a lower-case .json ending and leaves judging the rest
    // of the name to the loading step, which is why the count is two here and the error comes
    // below.
    EXPECT_EQ(ms::list_revision_paths(dir.path()).value().size(), 2u);
    auto history = ms::load_revision_files(dir.path());
    ASSERT_FALSE(history.has_value());
    EXPECT_EQ(history.error(), "Synced metadata revision " + (dir / name) + " has an invalid filename");
    // Removed again so that the next round meets one bad name and not two.
    sfs::remove(dir / name);
  }
  // A hidden ".json" has no extension; a name that is not UTF-8 cannot be read as text.
  write_file(dir / ".json", copy);
  EXPECT_EQ(ms::list_revision_paths(dir.path()).error(), "The revision-list helper returned an unexpected path");
  sfs::remove(dir / ".json");
  write_file(dir / "\xff.json", copy);
  // The byte FF cannot appear in UTF-8 text. The message shows it as U+FFFD, whose bytes are EF BF
  // BD, and so stays valid UTF-8 itself.
  EXPECT_EQ(ms::list_revision_paths(dir.path()).error(),
            "Could not read revision-list output: the file name of " + dir.path() + "/\xEF\xBF\xBD.json is not valid UTF-8");
}

// Opening a FIFO for reading normally waits until something opens it for writing. The FIFO sits
// exactly where the new revision would go, so the write finds a file there and must refuse it by
// its type instead of hanging while it compares contents.
TEST(RevisionFiles, AFifoNamedLikeARevisionIsRefusedWithoutWaiting) {
  ScratchDir dir;
  const MetadataStore store = store_with_notes("one");
  const std::string fifo = dir / (ms::cloud_revision_id({}, store).value() + ".json");
  testing::make_fifo(fifo);
  // Starts with an error of its own, so the comparison below also fails if the write never
  // assigned a result.
  Result<std::string> written = fail(std::string("not run"));
  EXPECT_TRUE(testing::returns_without_a_writer(fifo, [&] { written = ms::write_cloud_revision(dir.path(), {}, store); }));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "Could not read synced metadata revision: not a regular file");
}

// The marker is read on the first use of a handle, so a read that waits here would hang whatever
// asked first. Asking for the status has to come back with a warning and read-only storage.
TEST(StorageLocation, AFifoInPlaceOfTheMarkerIsRefusedWithoutWaiting) {
  ScratchDir home;
  const std::string data = home / "data";
  sfs::create_directories(data);
  const std::string marker = data + "/portfolio-storage.json";
  testing::make_fifo(marker);
  ms::MetadataStorageHandle handle(data, sfs::path(home.path()));
  ms::MetadataStorageStatus status;
  EXPECT_TRUE(testing::returns_without_a_writer(marker, [&] { status = handle.status(); }));
  ASSERT_TRUE(status.warning);
  EXPECT_TRUE(status.warning->starts_with("Could not read the portfolio storage marker: not a regular file"))
      << *status.warning;
  EXPECT_TRUE(status.readOnly);
}

TEST(RevisionListing, SizeAndCountLimits) {
  {
    ScratchDir dir;
    const std::string at_limit = dir / (std::string(64, '1') + ".json");
    write_file(at_limit, "");
    // resize_file extends the empty file with zero bytes, which gives the size without writing 24
    // MiB by hand. Exactly 25165824 bytes still passes; one byte more, below, does not.
    sfs::resize_file(at_limit, ms::revision_file_limit);
    EXPECT_TRUE(ms::list_revision_paths(dir.path()).has_value());
    sfs::resize_file(at_limit, ms::revision_file_limit + 1);
    EXPECT_EQ(ms::list_revision_paths(dir.path()).error(),
              "Synced metadata revision " + at_limit + " exceeds 25165824 bytes");
  }
  {
    ScratchDir dir;
    for (int i = 0; i < 10; ++i) {
      // 63 twos and a last digit from 0 to 9 make ten different names of the 64 digits an id
      // needs.
      const std::string path = dir / (std::string(63, '2') + std::to_string(i) + ".json");
      write_file(path, "");
      sfs::resize_file(path, ms::revision_file_limit);
    }
    // 10 * 24 MiB fits; one more file of 16 MiB + 1 byte passes 256 MiB.
    const std::string extra = dir / (std::string(64, '3') + ".json");
    write_file(extra, "");
    // 268435456 - 10 * 25165824 = 16777216 bytes, which brings the sum exactly to the limit. That
    // still passes, and the extra file stays under the limit for a single file, so the error below
    // can only be about the total.
    sfs::resize_file(extra, ms::history_byte_limit - 10 * ms::revision_file_limit);
    EXPECT_TRUE(ms::list_revision_paths(dir.path()).has_value());
    sfs::resize_file(extra, ms::history_byte_limit - 10 * ms::revision_file_limit + 1);
    EXPECT_EQ(ms::list_revision_paths(dir.path()).error(), "Metadata history exceeds its 268435456-byte safety limit");
  }
  {
    ScratchDir dir;
    const MetadataStore store = store_with_notes("kept");
    auto existing = ms::write_cloud_revision(dir.path(), {}, store).value();
    // Room for 64 digits, the five characters of .json and the terminating zero, 70 in all.
    char name[80];
    // Numbers 1 to 2047 as padded hexadecimal names, which with the real revision makes 2048. The
    // files are empty and no valid records, which does not matter to a step that looks at names
    // and sizes.
    for (int i = 1; i < 2048; ++i) {
      std::snprintf(name, sizeof name, "%064x.json", i);
      write_file(dir / name, "");
    }
    EXPECT_EQ(ms::list_revision_paths(dir.path()).value().size(), 2048u);
    // 2048 files are still allowed to be there, but a new document would make one more, so it is
    // refused before the history can grow into a state that no longer lists.
    EXPECT_EQ(ms::write_cloud_revision(dir.path(), {}, store_with_notes("new")).error(),
              "Metadata history reached its 2048-revision safety limit");
    // The identical existing revision is recognised before the limits are consulted.
    EXPECT_EQ(ms::write_cloud_revision(dir.path(), {}, store).value(), existing);
    // 5000 lies outside the numbers used above, so this adds file 2049 and does not overwrite one.
    std::snprintf(name, sizeof name, "%064x.json", 5000);
    write_file(dir / name, "");
    EXPECT_EQ(ms::list_revision_paths(dir.path()).error(), "Synced metadata history contains more than 2048 revisions");
  }
}

// Polls up to 200 times with 10 ms between, about two seconds in all, because a killed process
// need not vanish at once. A zombie counts as gone: it has ended and waits for its parent to
// collect it, yet kill with signal 0 still finds it.
bool process_gone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The line reads like "42 (sleep) Z 1". The name in parentheses may itself hold blanks or
    // parentheses, so the last closing one is searched for: here index 9, with the state letter
    // two further at 11. If the process vanished before the file was opened, the line is empty and
    // the next round decides.
    auto close = line.rfind(')');
    if (close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(RevisionListing, HelperFailuresTimeoutAndStrayPaths) {
  ScratchDir dir;
  const std::string folder = dir / "revisions";
  // Helpers that answer get a limit they cannot reach on a slow build; the one that hangs gets none.
  auto helper = [&](const std::string& body,
                    std::chrono::seconds limit = quillbox::testing::scaled(std::chrono::seconds(10))) {
    // Each call overwrites the same script, so the seams it returns have to be used before helper
    // is called again.
    const std::string path = dir / "find";
    write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    ms::Seams seams;
    seams.find_program = path;
    seams.listing_limit = limit;
    return seams;
  };

  // The helper failed without writing to its error output, so nothing follows the colon.
  EXPECT_EQ(ms::list_revision_paths(folder, helper("exit 1")).error(), "Could not list synced metadata revisions: ");
  // The helper's error output becomes the reason, with the blanks around it trimmed off.
  EXPECT_EQ(ms::list_revision_paths(folder, helper("echo '  denied ' >&2; exit 2")).error(),
            "Could not list synced metadata revisions: denied");
  // The file name has the right form, but it lies outside the folder that was asked about, and a
  // listing may not lead the reader elsewhere.
  EXPECT_EQ(ms::list_revision_paths(folder, helper("echo /etc/" + std::string(64, 'a') + ".json")).error(),
            "The revision-list helper returned an unexpected path");
  // Repeated and trailing separators name the same folder.
  const std::string name = std::string(64, 'a') + ".json";
  write_file(folder + "/" + name, "");
  EXPECT_TRUE(ms::list_revision_paths(folder, helper("echo " + dir.path() + "//revisions/" + name)).has_value());

  // A helper that does not answer is stopped with everything it started.
  const std::string pids = dir / "pids";
  auto started = std::chrono::steady_clock::now();
  // The script starts a sleep in the background, writes that process's id and then its own to the
  // file, and waits. Two processes thus exist when the time runs out, and stopping the shell alone
  // would leave the sleep running for up to 30 seconds.
  auto listed = ms::list_revision_paths(folder, helper("sleep 30 & echo $! > '" + pids + "'; echo $$ >> '" + pids +
                                                       "'; wait",
                                                       std::chrono::seconds(0)));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error(), "Listing synced metadata revisions timed out while iCloud Drive was responding");
  // The limit passed is zero seconds, yet the helper is given at least a whole second before it is
  // stopped.
  EXPECT_GE(took, std::chrono::seconds(1));
  std::ifstream in(pids);
  pid_t pid = 0;
  int seen = 0;
  while (in >> pid) {
    ++seen;
    EXPECT_TRUE(process_gone(pid)) << pid;
  }
  // Both ids must have been read; with an empty file the loop above would have checked nothing and
  // still passed.
  EXPECT_EQ(seen, 2);
}

// ---- head inspection -----------------------------------------------------------------------------

TEST(HeadInspection, AdoptsRepairsMergesAndReportsConflicts) {
  ScratchDir dir;
  const sfs::path doc = sfs::path(dir.path()) / "metadata.json";
  const sfs::path revisions = sfs::path(dir.path()) / "revisions";

  // With neither a document nor a history there is nothing to answer from. The inspection reports
  // that and, as the next check shows, does not create a metadata.json of its own.
  EXPECT_EQ(ms::inspect_cloud_head(doc, false).error(),
            "The authoritative metadata file and its revision history are unavailable");
  EXPECT_FALSE(sfs::exists(doc));

  // A document outside the history becomes its root; the file itself is left as it is.
  const MetadataStore one = store_with_notes("one");
  // Compact, and without the members that have defaults. Once read it equals
  // store_with_notes("one"), but its bytes differ from what the program would write, so a rewrite
  // of the file could not go unnoticed.
  write_file(doc.string(), "{\"schemaVersion\":2,\"categories\":[{\"id\":\"work\",\"label\":\"Work\",\"color\":"
                           "\"#112233\",\"order\":0}],\"tags\":[],\"roles\":[],\"pillars\":[],\"projects\":"
                           "{\"local:main:app\":{\"categoryId\":\"work\",\"notes\":\"one\"}}}");
  const std::string compact_file = read_file(doc.string());
  auto head = ms::inspect_cloud_head(doc, false);
  ASSERT_TRUE(head.has_value()) << head.error();
  EXPECT_EQ(head->store, one);
  // The id follows from the document and the absence of parents alone, so it can be computed here
  // without looking at the file that was written.
  EXPECT_EQ(head->id, ms::cloud_revision_id({}, one).value());
  EXPECT_EQ(read_file(doc.string()), compact_file);
  // Asked again, nothing changes.
  EXPECT_EQ(ms::inspect_cloud_head(doc, false).value().id, head->id);
  EXPECT_EQ(json_files(revisions.string()).size(), 1u);

  // An older document delivered late is replaced by the head, without a new revision.
  const MetadataStore two = store_with_notes("two");
  // The new head is a child of the adopted root, while metadata.json still holds the root's
  // document. The history knows that document as an ancestor, so the file is taken to be late and
  // not to be an edit.
  auto second = ms::write_cloud_revision(revisions, {head->id}, two).value();
  head = ms::inspect_cloud_head(doc, false);
  EXPECT_EQ(head->id, second);
  EXPECT_EQ(read_file(doc.string()), pretty_file(two));
  EXPECT_EQ(json_files(revisions.string()).size(), 2u);

  // An unreadable file is repaired from the single head.
  write_file(doc.string(), "{broken");
  // Broken JSON gives no document to compare, but a single head leaves no doubt about which one
  // belongs there.
  EXPECT_EQ(ms::inspect_cloud_head(doc, false).value().id, second);
  EXPECT_EQ(read_file(doc.string()), pretty_file(two));

  // Two heads holding the same document are merged into one revision naming both.
  auto twin = ms::write_cloud_revision(revisions, {}, two).value();
  // twin holds the same document as second but has no parents, so it has an id of its own and is a
  // second head. Nothing would be lost by choosing either, which is why this is no conflict.
  head = ms::inspect_cloud_head(doc, false);
  ASSERT_TRUE(head.has_value()) << head.error();
  EXPECT_FALSE(head->conflict);
  auto graph = ms::load_revision_graph(revisions).value();
  ASSERT_EQ(graph.heads, std::vector<std::string>{head->id});
  auto expected_parents = std::vector<std::string>{second, twin};
  // Parents are kept in ascending order of their ids, and which of the two hashes is smaller
  // cannot be told from the text of the test.
  std::sort(expected_parents.begin(), expected_parents.end());
  EXPECT_EQ(graph.revisions.at(head->id).parents, expected_parents);
  const std::string merged = head->id;

  // metadata.json edited outside the program: kept as a new root, and the heads conflict.
  const MetadataStore edited = store_with_notes("edited by hand");
  // No revision holds this document, so unlike a late file it cannot be explained by the history
  // and has to be kept as something new.
  write_file(doc.string(), pretty_file(edited));
  // Another device's child of the merge arrives too.
  auto third = ms::write_cloud_revision(revisions, {merged}, store_with_notes("third")).value();
  head = ms::inspect_cloud_head(doc, false);
  ASSERT_TRUE(head.has_value()) << head.error();
  const std::string edited_id = ms::cloud_revision_id({}, edited).value();
  // In a conflict the head answered is the one holding the document in metadata.json, so the user
  // keeps seeing that file's content while editing is blocked.
  EXPECT_EQ(head->id, edited_id);
  EXPECT_EQ(head->store, edited);
  std::vector<std::string> heads{edited_id, third};
  // The message lists the heads in ascending order, each cut to its first 12 digits.
  std::sort(heads.begin(), heads.end());
  EXPECT_EQ(*head->conflict, "Conflicting synced portfolio versions were preserved (" + heads[0].substr(0, 12) +
                                 ", " + heads[1].substr(0, 12) +
                                 "). Editing is blocked so neither device's changes are lost. Revision files are "
                                 "stored in " +
                                 revisions.string() + ".");
  EXPECT_EQ(read_file(doc.string()), pretty_file(edited));
}

// Tells apart heads that can be joined without loss from those that cannot. A device that gets
// metadata.json before its revision records the document as a root without parents, so such a root
// may stand for a revision it does not name. When its document matches one in the shared history,
// the root adds nothing and saves on it count as made on that revision. When different edits
// remain on both sides, or the root could stand for more than one revision, the heads must
// conflict.
TEST(HeadInspection, HeadsHoldingNothingNewMergeAndDifferentSavesConflict) {
  const MetadataStore v0 = store_with_notes("v0");
  const MetadataStore v1 = store_with_notes("v1");
  const MetadataStore va = store_with_notes("from a");
  const MetadataStore vb = store_with_notes("from b");
  // Each case grows a history both devices share, r0 (v0) and its child r1 (v1). `merged`
  // names the document the heads converge on; none means they conflict.
  struct Case {
    const char* name;
    // Returns nothing because the cases use ASSERT, which may only stand in a function without a
    // return value.
    std::function<void(const sfs::path& revisions, const std::string& r1)> grow;
    std::optional<MetadataStore> merged;
  };
  const std::vector<Case> cases{
      {"a device recorded v1 as a root before its revision arrived",
       [&](const sfs::path& revisions, const std::string& r1) {
         // The heads are this root, holding v1, and va on r1. The root's document is already an
         // ancestor of va, so va wins.
         ASSERT_TRUE(ms::write_cloud_revision(revisions, {}, v1));
         ASSERT_TRUE(ms::write_cloud_revision(revisions, {r1}, va));
       },
       va},
      {"that device merged its root with v1's revision before a's next save arrived",
       [&](const sfs::path& revisions, const std::string& r1) {
         const std::string root = ms::write_cloud_revision(revisions, {}, v1).value();
         // The joining revision still holds v1, which va was built on, so it brings nothing new
         // either.
         ASSERT_TRUE(ms::write_cloud_revision(revisions, {root, r1}, v1));
         ASSERT_TRUE(ms::write_cloud_revision(revisions, {r1}, va));
       },
       va},
      {"a device that recorded v1 as a root saved it unchanged",
       [&](const sfs::path& revisions, const std::string& r1) {
         ASSERT_TRUE(ms::write_cloud_revision(revisions, {r1}, va));
         const std::string b = ms::write_cloud_revision(revisions, {}, v1).value();
         // A save that changes nothing makes a new revision but no edit; the chain above the root
         // still says v1.
         ASSERT_TRUE(ms::write_cloud_revision(revisions, {b}, v1));
       },
       va},
      {"a device that recorded v1 as a root saved on it at once",
       [&](const sfs::path& revisions, const std::string&) {
         const std::string root = ms::write_cloud_revision(revisions, {}, v1).value();
         // The heads are r1 and vb. The root matches r1's document, so vb counts as a later edit
         // of it and r1 has nothing that vb leaves out.
         ASSERT_TRUE(ms::write_cloud_revision(revisions, {root}, vb));
       },
       vb},
      {"that device saved twice on its root",
       [&](const sfs::path& revisions, const std::string&) {
         const std::string root = ms::write_cloud_revision(revisions, {}, v1).value();
         const std::string b = ms::write_cloud_revision(revisions, {root}, vb).value();
         // The match has to be found two steps down: the head's parent holds vb, and not until the
         // parent of that does v1 appear.
         ASSERT_TRUE(ms::write_cloud_revision(revisions, {b}, store_with_notes("from b, again")));
       },
       store_with_notes("from b, again")},
      {"two devices saved different documents on one head",
       [&](const sfs::path& revisions, const std::string& r1) {
         // Two children of r1 with different documents: whichever was taken, the other save would
         // be dropped.
         ASSERT_TRUE(ms::write_cloud_revision(revisions, {r1}, va));
         ASSERT_TRUE(ms::write_cloud_revision(revisions, {r1}, vb));
       },
       std::nullopt},
      {"one device undid v1 while the other saved on it",
       [&](const sfs::path& revisions, const std::string& r1) {
         ASSERT_TRUE(ms::write_cloud_revision(revisions, {r1}, va));
         // v0 is also the document of r0, an ancestor of va, but here it is a child of r1 and so a
         // deliberate return to it. Treating it as old because the text is known would lose the
         // undo.
         ASSERT_TRUE(ms::write_cloud_revision(revisions, {r1}, v0));
       },
       std::nullopt},
      {"a device that recorded v1 as a root saved on it",
       [&](const sfs::path& revisions, const std::string& r1) {
         const std::string root = ms::write_cloud_revision(revisions, {}, v1).value();
         ASSERT_TRUE(ms::write_cloud_revision(revisions, {root}, vb));
         // With the root standing for r1, these are two different edits of v1, the same as if both
         // had named r1 as their parent.
         ASSERT_TRUE(ms::write_cloud_revision(revisions, {r1}, va));
       },
       std::nullopt},
      {"a device saved on its root for v1 the edit the other device made and then undid",
       [&](const sfs::path& revisions, const std::string& r1) {
         // The root may record r1's metadata.json or the undo's: both hold v1.
         const std::string a = ms::write_cloud_revision(revisions, {r1}, va).value();
         ASSERT_TRUE(ms::write_cloud_revision(revisions, {a}, v1));
         const std::string root = ms::write_cloud_revision(revisions, {}, v1).value();
         // If the root stands for r1, this save was made without knowing of the undo; if it stands
         // for the undo, the edit was put back on purpose. The files are the same for both, so
         // neither may be assumed.
         ASSERT_TRUE(ms::write_cloud_revision(revisions, {root}, va));
       },
       std::nullopt},
      {"a device undid on its root for v1 an edit the other device made",
       [&](const sfs::path& revisions, const std::string& r1) {
         const std::string root = ms::write_cloud_revision(revisions, {}, v1).value();
         const std::string b = ms::write_cloud_revision(revisions, {root}, va).value();
         // This head holds v1 again, after va on the same chain, while the other head holds va on
         // r1. Seen by its text alone it would look like an old v1, yet it may be an undo that
         // came after va.
         ASSERT_TRUE(ms::write_cloud_revision(revisions, {b}, v1));
         ASSERT_TRUE(ms::write_cloud_revision(revisions, {r1}, va));
       },
       std::nullopt},
      {"a device saved on its root for v1 while the other undid v1",
       [&](const sfs::path& revisions, const std::string& r1) {
         const std::string root = ms::write_cloud_revision(revisions, {}, v1).value();
         ASSERT_TRUE(ms::write_cloud_revision(revisions, {root}, vb));
         // Going back to v0 is an edit of v1 just as vb is, so two edits stand against each other
         // although v0 is an old document.
         ASSERT_TRUE(ms::write_cloud_revision(revisions, {r1}, v0));
       },
       std::nullopt},
      {"a device saved on a root for metadata.json edited by hand",
       [&](const sfs::path& revisions, const std::string&) {
         // No revision of the shared history holds this document, so nothing shows that vb was
         // made by someone who had seen v1.
         const std::string root = ms::write_cloud_revision(revisions, {}, store_with_notes("by hand")).value();
         ASSERT_TRUE(ms::write_cloud_revision(revisions, {root}, vb));
       },
       std::nullopt},
      {"each device went back to the other's document",
       [&](const sfs::path& revisions, const std::string& r1) {
         const std::string a = ms::write_cloud_revision(revisions, {r1}, va).value();
         const std::string b = ms::write_cloud_revision(revisions, {r1}, vb).value();
         // Now one chain reads va, vb and the other vb, va. Each head's document also occurs
         // further back on the other chain, so comparing documents alone would call both of them
         // old.
         ASSERT_TRUE(ms::write_cloud_revision(revisions, {a}, vb));
         ASSERT_TRUE(ms::write_cloud_revision(revisions, {b}, va));
       },
       std::nullopt},
  };
  // Each case in a function of its own, so a failed assertion ends only that case.
  auto check = [&](const Case& c) {
    ScratchDir dir;
    const sfs::path doc = sfs::path(dir.path()) / "metadata.json";
    const sfs::path revisions = sfs::path(dir.path()) / "revisions";
    const std::string r0 = ms::write_cloud_revision(revisions, {}, v0).value();
    const std::string r1 = ms::write_cloud_revision(revisions, {r0}, v1).value();
    c.grow(revisions, r1);
    // v1 is r1's document and so known to the history; metadata.json adds no further root, and the
    // heads are the ones the case made.
    write_file(doc.string(), pretty_file(v1));
    const auto before = ms::load_revision_graph(revisions).value();
    // With a single head there would be nothing to join and the case would prove nothing.
    ASSERT_GE(before.heads.size(), 2u);

    auto head = ms::inspect_cloud_head(doc, false);
    ASSERT_TRUE(head.has_value()) << head.error();
    const auto after = ms::load_revision_graph(revisions).value();
    // Whatever the outcome, a revision that was there stays; a merge adds to the history and takes
    // nothing out of it.
    for (const auto& [id, revision] : before.revisions) EXPECT_TRUE(after.revisions.contains(id));
    if (c.merged) {
      EXPECT_FALSE(head->conflict) << *head->conflict;
      EXPECT_EQ(head->store, *c.merged);
      ASSERT_EQ(after.heads, std::vector<std::string>{head->id});
      // The merge names all the former heads as parents, so none of them remains a head, and it is
      // the one revision that was added.
      EXPECT_EQ(after.revisions.at(head->id).parents, before.heads);
      EXPECT_EQ(after.revisions.size(), before.revisions.size() + 1);
      EXPECT_EQ(read_file(doc.string()), pretty_file(*c.merged));
      // Asked again, nothing changes.
      EXPECT_EQ(ms::inspect_cloud_head(doc, false).value().id, head->id);
      EXPECT_EQ(ms::load_revision_graph(revisions).value().revisions.size(), after.revisions.size());
    } else {
      ASSERT_TRUE(head->conflict);
      std::string named;
      // Builds the list as the message has it: the heads in the order of the graph, 12 digits
      // each, separated by a comma and a blank.
      for (const auto& id : before.heads) named += (named.empty() ? "" : ", ") + id.substr(0, 12);
      EXPECT_TRUE(head->conflict->starts_with("Conflicting synced portfolio versions were preserved (" + named + ")"))
          << *head->conflict;
      // A conflict writes no revision and leaves metadata.json alone, so looking at it repeatedly
      // does not make it grow.
      EXPECT_EQ(after.revisions.size(), before.revisions.size());
      EXPECT_EQ(read_file(doc.string()), pretty_file(v1));
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

// ---- storage location and adoption ---------------------------------------------------------------

TEST(StorageLocation, UntrustedMarkersKeepTheLocalCopyReadOnlyWithoutWriting) {
  // A document of the older schema version, chosen because reading it calls for an upgrade: were
  // the storage not read-only, that would be a reason to write.
  const std::string v1 = "{\"schemaVersion\":1,\"categories\":[],\"tags\":[],\"roles\":[],\"pillars\":[],"
                         "\"projects\":{}}";
  struct Case {
    std::string marker;  // empty: the marker is a directory
    std::string error;
  };
  // In turn the provider, the version and the root path are refused, and the last marker cannot be
  // read as a file at all. The third names a provider that passes, so the relative path is what
  // gets reported.
  const Case cases[] = {
      {R"({"schemaVersion":1,"provider":"local","rootPath":"/x"})", "The portfolio storage provider is invalid"},
      {R"({"schemaVersion":2,"provider":"icloud","rootPath":"/x"})", "Unsupported portfolio storage marker version 2"},
      {R"({"schemaVersion":1,"provider":"onedrive","rootPath":"x"})", "The portfolio storage root is not absolute"},
      {"", "Could not read the portfolio storage marker: "},
  };
  for (const auto& c : cases) {
    ScratchDir home;
    const std::string data = home / "data";
    sfs::create_directories(data);
    // An iCloud folder is there to be found, which shows that a bad marker does not lead to fresh
    // detection and adoption.
    sfs::create_directories(home / "Library/Mobile Documents/com~apple~CloudDocs");
    if (c.marker.empty()) {
      sfs::create_directory(data + "/portfolio-storage.json");
    } else {
      write_file(data + "/portfolio-storage.json", c.marker);
    }
    ms::MetadataStorageHandle handle(data, sfs::path(home.path()));
    // Asked before a local copy exists, so there is nothing to fall back on. The same handle finds
    // the copy written below, so this failure does not stick.
    EXPECT_EQ(handle.load().error(),
              "Portfolio storage needs recovery and no local metadata copy exists at " + data + "/metadata.json");
    write_file(data + "/metadata.json", v1);
    auto loaded = handle.load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // The upgrade to version 2 happens in memory; the file checked next still holds version 1 byte
    // for byte.
    EXPECT_EQ(loaded->schemaVersion, 2u);
    // Only read: no upgrade written, no backup, no history, nothing in the detected cloud.
    EXPECT_EQ(read_file(data + "/metadata.json"), v1);
    // The marker and metadata.json, the two entries the test put there itself.
    EXPECT_EQ(testing::list_dir(data).size(), 2u);
    EXPECT_FALSE(sfs::exists(home / "Library/Mobile Documents/com~apple~CloudDocs/Quillbox"));
    auto status = handle.status();
    EXPECT_EQ(status.provider, "local");
    EXPECT_TRUE(status.readOnly);
    ASSERT_TRUE(status.warning);
    // The warning opens with what is wrong with the marker and closes with what follows from it.
    // Just the beginning is compared because the unreadable marker's message goes on with the
    // system's reason.
    EXPECT_TRUE(status.warning->starts_with(c.error)) << *status.warning;
    EXPECT_TRUE(status.warning->ends_with(". Quillbox is using the local metadata copy read-only because the "
                                          "previous cloud location cannot be trusted."));
    EXPECT_EQ(handle.save(*loaded).error(),
              "Portfolio data is in a read-only recovery state; resolve the storage warning before editing");
  }
}

TEST(StorageLocation, DetectedICloudAdoptsAndASecondDeviceKeepsItsOwnCopy) {
  ScratchDir home;
  const std::string cloud_root = home / "Library/Mobile Documents/com~apple~CloudDocs";
  // This path under the home folder is what detection looks for; no marker exists yet for the
  // devices below.
  sfs::create_directories(cloud_root);
  const std::string data_a = home / "a";
  const std::string data_b = home / "b";
  sfs::create_directories(data_a);
  sfs::create_directories(data_b);
  const MetadataStore mine = store_with_notes("device a");
  write_file(data_a + "/metadata.json", pretty_file(mine));

  ms::MetadataStorageHandle a(data_a, sfs::path(home.path()));
  // Asking for the status is enough to settle the location: before any load the local document has
  // been copied to the cloud folder, recorded as a root revision and the marker written.
  auto status = a.status();
  EXPECT_EQ(status.provider, "icloud");
  EXPECT_EQ(status.path, cloud_root + "/Quillbox/metadata.json");
  EXPECT_EQ(status.localMirrorPath, data_a + "/metadata.json");
  EXPECT_EQ(*status.warning, "Existing project organization and resources were migrated to " + cloud_root +
                                 "/Quillbox/metadata.json.");
  EXPECT_TRUE(status.readOnly);  // nothing loaded yet
  EXPECT_EQ(read_file(cloud_root + "/Quillbox/metadata.json"), pretty_file(mine));
  EXPECT_EQ(json_files(cloud_root + "/Quillbox/revisions").size(), 1u);
  auto marker = json::read_text<ms::StorageMarker>(read_file(data_a + "/portfolio-storage.json"));
  ASSERT_TRUE(marker.has_value()) << marker.error();
  EXPECT_EQ(marker->provider, "icloud");
  // The marker names the cloud root and not the Quillbox folder inside it, the same form that
  // Device writes by hand.
  EXPECT_EQ(marker->rootPath, cloud_root);
  EXPECT_EQ(a.load().value(), mine);
  EXPECT_FALSE(a.status().readOnly);

  // Device B finds history there. An archive from an earlier adoption holds other bytes: B's own
  // copy is kept under a new name instead of claiming that one.
  const std::string theirs = pretty_file(store_with_notes("device b"));
  write_file(data_b + "/metadata.json", theirs);
  write_file(data_b + "/metadata.pre-cloud.json", "an older archive");
  ms::MetadataStorageHandle b(data_b, sfs::path(home.path()));
  auto b_status = b.status();
  EXPECT_EQ(*b_status.warning, "Existing synced metadata history was selected. This device's local copy was "
                               "preserved at " +
                                   data_b + "/metadata.pre-cloud-2.json.");
  EXPECT_EQ(read_file(data_b + "/metadata.pre-cloud.json"), "an older archive");
  EXPECT_EQ(read_file(data_b + "/metadata.pre-cloud-2.json"), theirs);
  EXPECT_EQ(b.load().value(), mine);
  // Loading overwrites the local file with the shared document, so b's own document would be gone
  // by now had it not been archived first.
  EXPECT_EQ(read_file(data_b + "/metadata.json"), pretty_file(mine));

  // A third device whose archive already holds exactly its copy names that archive.
  const std::string data_c = home / "c";
  sfs::create_directories(data_c);
  write_file(data_c + "/metadata.json", theirs);
  // The archive has the same bytes as the local copy, so it already preserves it and no second
  // archive is needed.
  write_file(data_c + "/metadata.pre-cloud.json", theirs);
  ms::MetadataStorageHandle c(data_c, sfs::path(home.path()));
  EXPECT_EQ(*c.status().warning, "Existing synced metadata history was selected. This device's local copy was "
                                 "preserved at " +
                                     data_c + "/metadata.pre-cloud.json.");
  EXPECT_FALSE(sfs::exists(data_c + "/metadata.pre-cloud-2.json"));
}

TEST(StorageLocation, NoHomeOrNoICloudIsLocalAndDataDirFailureIsCached) {
  ScratchDir home;
  // Without a home folder there is nowhere to look for iCloud, which makes this plain local
  // storage. That is the normal state and gives no warning; read-only here merely means that
  // nothing has been loaded.
  ms::MetadataStorageHandle handle(home / "data", std::nullopt);
  auto status = handle.status();
  EXPECT_EQ(status.provider, "local");
  EXPECT_EQ(status.label, "Local app data");
  EXPECT_TRUE(status.readOnly);
  EXPECT_FALSE(status.warning);
  EXPECT_TRUE(status.available);

  write_file(home / "file", "");
  // A regular file stands where a parent folder would be needed, so the data directory cannot be
  // created.
  ms::MetadataStorageHandle broken(home / "file/data", sfs::path(home.path()));
  auto first = broken.load();
  ASSERT_FALSE(first.has_value());
  EXPECT_TRUE(first.error().starts_with("Could not create the Quillbox data directory: ")) << first.error();
  // The save gives the location's failure, word for word, and not the request to reload that a
  // save without a load gets otherwise.
  EXPECT_EQ(broken.save(store_with_notes("x")).error(), first.error());
  auto broken_status = broken.status();
  EXPECT_EQ(*broken_status.warning, "Quillbox could not initialize portfolio data storage: " + first.error());
  EXPECT_FALSE(broken_status.available);
}

// ---- load, save and status -----------------------------------------------------------------------

TEST(MetadataStorageOperations, LocalSeedSavesInARowAndStaleSaves) {
  ScratchDir home;
  const std::string data = home / "data";
  ms::MetadataStorageHandle handle(data, sfs::path(home.path()));
  // A save is checked against the head that the last load showed, so without a load there is
  // nothing to check it against.
  EXPECT_EQ(handle.save(store_with_notes("x")).error(), "Reload project organization before saving");
  auto seeded = handle.load();
  ASSERT_TRUE(seeded.has_value()) << seeded.error();
  // With no document anywhere, a local load writes a starting one that has ten categories.
  EXPECT_EQ(seeded->categories.size(), 10u);
  auto status = handle.status();
  EXPECT_FALSE(status.readOnly);
  EXPECT_FALSE(status.syncEnabled);
  EXPECT_EQ(status.path, data + "/metadata.json");
  // In local storage the document is its own mirror, so both paths name one file.
  EXPECT_EQ(status.path, status.localMirrorPath);

  const auto root = ms::load_revision_graph(data + "/revisions").value().heads;
  ASSERT_EQ(root.size(), 1u);
  // Two saves with no load between them: an accepted save makes its own revision the new base, or
  // the second would be refused as stale.
  ASSERT_TRUE(handle.save(store_with_notes("first")).has_value());
  ASSERT_TRUE(handle.save(store_with_notes("second")).has_value());
  auto graph = ms::load_revision_graph(data + "/revisions").value();
  ASSERT_EQ(graph.heads.size(), 1u);
  const auto& last = graph.revisions.at(graph.heads.front());
  EXPECT_EQ(last.store, store_with_notes("second"));
  // Walks the chain back from the head: second names first as its parent, and first names the
  // seeded root.
  const auto& first = graph.revisions.at(last.parents.at(0));
  EXPECT_EQ(first.parents, root);
  EXPECT_EQ(read_file(data + "/metadata.json"), pretty_file(store_with_notes("second")));

  // Another writer changed the history after the load.
  ASSERT_TRUE(ms::write_cloud_revision(data + "/revisions", {graph.heads.front()}, store_with_notes("other")));
  // The head on disk is now other, while the handle still expects second. Writing mine on second
  // would make a second head, so the save stops before it writes anything.
  EXPECT_EQ(handle.save(store_with_notes("mine")).error(),
            "Project organization changed after Quillbox loaded it. Refresh before saving.");
  EXPECT_EQ(*handle.status().warning, "Project organization changed after Quillbox loaded it. Refresh before editing.");
  // The refusal also dropped the loaded base, so a repeat gets a different answer and cannot slip
  // through by being sent twice.
  EXPECT_EQ(handle.save(store_with_notes("mine")).error(), "Reload project organization before saving");
  EXPECT_EQ(handle.load().value(), store_with_notes("other"));
  EXPECT_FALSE(handle.status().warning);

  // metadata.json cannot be replaced: the revision is kept and the page must refresh.
  ms::Seams seams;
  const std::string doc = data + "/metadata.json";
  // A failpoint returns the error number a step should fail with, or 0 to let it go ahead. Here
  // just the final rename onto metadata.json fails; renames onto other files go through.
  seams.failpoint = [doc](storage::Step step, const std::string& target) {
    return step == storage::Step::Rename && target == doc ? EACCES : 0;
  };
  ms::MetadataStorageHandle failing(data, sfs::path(home.path()), seams);
  // Loading works in spite of the failpoint, because the load above already brought metadata.json
  // up to the head and there is nothing to replace.
  ASSERT_TRUE(failing.load().has_value());
  auto refused = failing.save(store_with_notes("kept in history"));
  ASSERT_FALSE(refused.has_value());
  auto kept = ms::load_revision_graph(data + "/revisions").value();
  // The revision is written before metadata.json, so when the latter fails the document is already
  // in the history as its one head.
  ASSERT_EQ(kept.heads.size(), 1u);
  EXPECT_EQ(kept.revisions.at(kept.heads.front()).store, store_with_notes("kept in history"));
  EXPECT_TRUE(refused.error().starts_with("Revision " + kept.heads.front().substr(0, 12) +
                                          " was preserved in local history, but metadata.json could not be updated: "))
      << refused.error();
  EXPECT_EQ(failing.save(store_with_notes("again")).error(), "Reload project organization before saving");
}

TEST(MetadataStorageOperations, TwoDevicesSharingOneCloudFolder) {
  ScratchDir dir;
  const std::string root = dir / "cloud";
  sfs::create_directories(root);
  ms::Seams seams_a;
  Device* b_ptr = nullptr;
  std::optional<Result<void>> b_inside;
  seams_a.save_point = [&](std::string_view point) {
    // Runs inside a's save, after a has compared the head and before it writes. The test on
    // b_inside lets this happen once, and b_ptr stays null until the race is wanted.
    if (point == "checked" && b_ptr && !b_inside) b_inside = b_ptr->handle.save(store_with_notes("from b, raced"));
  };
  Device a(dir / "a", root, seams_a);
  Device b(dir / "b", root);

  // Nothing there yet: the cloud is not seeded by a load.
  EXPECT_FALSE(a.handle.load().has_value());
  // The test supplies the first document itself, because a device does not put a starting one into
  // a shared folder that may simply not have synced yet.
  write_file(root + "/Quillbox/metadata.json", pretty_file(store_with_notes("start")));
  ASSERT_TRUE(a.handle.load().has_value());
  ASSERT_TRUE(b.handle.load().has_value());
  ASSERT_TRUE(a.handle.save(store_with_notes("from a")).has_value());
  // A cloud save also updates the local mirror, which is what remains to be shown when the drive
  // is away.
  EXPECT_EQ(read_file(dir / "a/metadata.json"), pretty_file(store_with_notes("from a")));
  EXPECT_EQ(b.handle.save(store_with_notes("from b")).error(),
            "Project organization changed in iCloud Drive after Quillbox loaded it. Refresh before saving so "
            "another device's changes are not overwritten.");
  EXPECT_EQ(b.handle.save(store_with_notes("from b")).error(), "Reload project organization before saving");

  // Both pass the check before either writes: both revisions are kept and the next load conflicts.
  ASSERT_TRUE(a.handle.load().has_value());
  // Both devices load the same head, so their checks pass and the order of writing alone makes the
  // difference.
  ASSERT_TRUE(b.handle.load().has_value());
  b_ptr = &b;
  // a passed its check before b wrote, so it does not notice b's revision and its own save
  // succeeds as well.
  ASSERT_TRUE(a.handle.save(store_with_notes("from a, raced")).has_value());
  ASSERT_TRUE(b_inside.has_value());
  ASSERT_TRUE(b_inside->has_value()) << b_inside->error();
  b_ptr = nullptr;

  auto graph = ms::load_revision_graph(root + "/Quillbox/revisions").value();
  // Both revisions name the head loaded above as their parent, so neither is the other's ancestor
  // and both are heads.
  ASSERT_EQ(graph.heads.size(), 2u);
  std::set<std::string> notes;
  for (const auto& head : graph.heads) notes.insert(graph.revisions.at(head).store.projects.begin()->second.notes);
  EXPECT_EQ(notes, (std::set<std::string>{"from a, raced", "from b, raced"}));
  // A conflict does not stop a load: a document is shown, but read-only, and saving even that same
  // document back is refused below.
  auto shown = b.handle.load();
  ASSERT_TRUE(shown.has_value()) << shown.error();
  auto status = b.handle.status();
  EXPECT_TRUE(status.readOnly);
  ASSERT_TRUE(status.warning);
  EXPECT_TRUE(status.warning->starts_with("Conflicting synced portfolio versions were preserved (")) << *status.warning;
  EXPECT_EQ(b.handle.save(*shown).error(), "Portfolio versions conflict. Editing is blocked so no changes are lost.");
}

TEST(MetadataStorageOperations, FilesDeliveredOutOfOrder) {
  ScratchDir dir;
  // Two separate cloud folders, so the test decides which file reaches b and when. b's revisions
  // folder is made in advance because copying into it needs it to exist.
  const std::string root_a = dir / "cloud-a";
  const std::string root_b = dir / "cloud-b";
  sfs::create_directories(root_a + "/Quillbox");
  sfs::create_directories(root_b + "/Quillbox/revisions");
  write_file(root_a + "/Quillbox/metadata.json", pretty_file(store_with_notes("start")));
  Device a(dir / "a", root_a);
  Device b(dir / "b", root_b);
  auto to_b = [&](const std::string& relative) { deliver(root_a, root_b, relative); };
  auto newest = [&](const std::string& root) {
    // Takes the first head, which is the newest revision as long as the history has a single one.
    // That holds for a, the device asked about here.
    return ms::load_revision_graph(root + "/Quillbox/revisions").value().heads.front();
  };

  ASSERT_TRUE(a.handle.load().has_value());
  const std::string first = newest(root_a);
  ASSERT_TRUE(a.handle.save(store_with_notes("second")).has_value());
  const std::string second = newest(root_a);
  ASSERT_TRUE(a.handle.save(store_with_notes("third")).has_value());
  const std::string third = newest(root_a);

  // The child arrives before its parent: the mirror is shown read-only, nothing is lost.
  to_b("revisions/" + first + ".json");
  // third names second as its parent and second has not arrived, so b has a history it cannot
  // follow to the root.
  to_b("revisions/" + third + ".json");
  write_file(dir / "b/metadata.json", pretty_file(store_with_notes("b mirror")));
  // The incomplete history is not used at all, not even its complete part with first; the local
  // mirror is shown instead.
  EXPECT_EQ(b.handle.load().value(), store_with_notes("b mirror"));
  EXPECT_TRUE(b.handle.status().warning->starts_with(
      "Quillbox could not safely read the synced metadata history: Synced metadata history is still missing parent "
      "revision " +
      second.substr(0, 12)));
  EXPECT_TRUE(b.handle.status().readOnly);
  to_b("revisions/" + second + ".json");
  // The missing link completes the chain. No metadata.json has reached b so far, so the document
  // comes from the head of the history.
  EXPECT_EQ(b.handle.load().value(), store_with_notes("third"));
  EXPECT_FALSE(b.handle.status().readOnly);

  // metadata.json arrives before its revision: a temporary conflict that resolves when it lands.
  ASSERT_TRUE(a.handle.save(store_with_notes("fourth")).has_value());
  const std::string fourth = newest(root_a);
  to_b("metadata.json");
  auto early = b.handle.load();
  ASSERT_TRUE(early.has_value());
  // b knows the chain up to third, and fourth is in none of its revisions. The document is
  // therefore kept as a root, which stands beside third as a second head until the real revision
  // arrives.
  EXPECT_EQ(*early, store_with_notes("fourth"));
  EXPECT_TRUE(b.handle.status().readOnly);
  to_b("revisions/" + fourth + ".json");
  // Now the heads are the root and the real revision, both holding fourth. They agree, so the two
  // are merged and editing opens again.
  EXPECT_EQ(b.handle.load().value(), store_with_notes("fourth"));
  EXPECT_FALSE(b.handle.status().readOnly);

  // An old metadata.json delivered late is replaced by the head.
  write_file(root_b + "/Quillbox/metadata.json", pretty_file(store_with_notes("second")));
  // second is in b's history as an ancestor of the head, so the file is put right and not taken
  // for an edit.
  EXPECT_EQ(b.handle.load().value(), store_with_notes("fourth"));
  EXPECT_EQ(read_file(root_b + "/Quillbox/metadata.json"), pretty_file(store_with_notes("fourth")));
  ASSERT_TRUE(b.handle.save(store_with_notes("fifth, from b")).has_value());
}

TEST(MetadataStorageOperations, ADeviceThatOnlyLoadsNeverBlocksEditing) {
  // The sync client delivers metadata.json before the revision it belongs to.
  struct Case {
    const char* name;
    bool b_had_the_history;   // b held a's first revision before a saved v1
    bool b_loads_once_more;   // b loads again once v1's revision has arrived, before v2's
  };
  // Each case in a function of its own, so a failed assertion ends only that case.
  auto check = [&](const Case& c) {
    ScratchDir dir;
    const std::string root_a = dir / "cloud-a";
    const std::string root_b = dir / "cloud-b";
    for (const std::string& root : {root_a, root_b}) sfs::create_directories(root + "/Quillbox/revisions");

    write_file(root_a + "/Quillbox/metadata.json", pretty_file(store_with_notes("start")));
    // Held in an optional so that the device can be destroyed and built again on the same folders,
    // which plays a restart.
    std::optional<Device> a(std::in_place, dir / "a", root_a);
    ASSERT_TRUE(a->handle.load().has_value());
    if (c.b_had_the_history) {
      deliver_revisions(root_a, root_b);
      deliver(root_a, root_b, "metadata.json");
    }
    ASSERT_TRUE(a->handle.save(store_with_notes("v1")).has_value());
    const std::string v1 = ms::load_revision_graph(root_a + "/Quillbox/revisions").value().heads.front();
    // Brings v1 without its revision, so b's first load has to record the document as a root of
    // its own.
    deliver(root_a, root_b, "metadata.json");
    Device b(dir / "b", root_b);
    ASSERT_TRUE(b.handle.load().has_value());
    if (c.b_loads_once_more) {
      deliver(root_a, root_b, "revisions/" + v1 + ".json");
      // b joins its root with the real v1 revision. The merge is a further file that a will get,
      // and it too says v1 after a has moved on.
      EXPECT_EQ(b.handle.load().value(), store_with_notes("v1"));
      EXPECT_FALSE(b.handle.status().readOnly);
    }
    ASSERT_TRUE(a->handle.save(store_with_notes("v2")).has_value());
    // Carries what b wrote by loading to a, whose newest revision is v2 on the real v1.
    deliver_revisions(root_b, root_a);
    const auto delivered = json_files(root_a + "/Quillbox/revisions");

    auto loaded = a->handle.load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // b's files hold v1, which v2 was built on, so a keeps its own document and stays editable.
    EXPECT_EQ(*loaded, store_with_notes("v2"));
    auto status = a->handle.status();
    EXPECT_FALSE(status.readOnly) << status.warning.value_or("");
    EXPECT_FALSE(status.warning) << *status.warning;
    auto saved = a->handle.save(store_with_notes("v3"));
    ASSERT_TRUE(saved.has_value()) << saved.error();

    // After a restart too.
    a.reset();
    a.emplace(dir / "a", root_a);
    EXPECT_EQ(a->handle.load().value(), store_with_notes("v3"));
    EXPECT_FALSE(a->handle.status().readOnly);
    saved = a->handle.save(store_with_notes("v4"));
    ASSERT_TRUE(saved.has_value()) << saved.error();

    // Nothing delivered is gone, every save is in the history, and b follows.
    auto history = ms::load_revision_graph(root_a + "/Quillbox/revisions").value();
    // Checked by file name: a merge may add revisions, but those that were delivered must still be
    // there.
    for (const auto& name : delivered) EXPECT_TRUE(testing::exists(root_a + "/Quillbox/revisions/" + name)) << name;
    const std::set<std::string> held = notes_held(history);
    for (const char* notes : {"start", "v1", "v2", "v3", "v4"}) EXPECT_TRUE(held.contains(notes)) << notes;
    ASSERT_EQ(history.heads.size(), 1u);
    deliver_revisions(root_a, root_b);
    deliver(root_a, root_b, "metadata.json");
    // b gets a's revisions together with metadata.json and ends on the same single head, free to
    // edit.
    EXPECT_EQ(b.handle.load().value(), store_with_notes("v4"));
    EXPECT_FALSE(b.handle.status().readOnly);
    saved = b.handle.save(store_with_notes("v5, from b"));
    EXPECT_TRUE(saved.has_value()) << saved.error();
  };
  for (const Case& c : {Case{"b already held the history", true, false},
                        Case{"b joins with metadata.json alone", false, false},
                        Case{"b loads again when v1's revision lands", true, true}}) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

// The same early metadata.json, but now the joining device saves on it. If a saved nothing more,
// c1 is simply the next edit of v1; if a also saved v2 on v1, the two edits exclude each other and
// both devices must block.
TEST(MetadataStorageOperations, ADeviceThatEditsAsItJoinsBlocksEditingOnlyWhenBothEdited) {
  // c starts while a's metadata.json has arrived but not its revision, and saves at once.
  auto check = [&](bool a_saves_again) {
    ScratchDir dir;
    const std::string root_a = dir / "cloud-a";
    const std::string root_c = dir / "cloud-c";
    for (const std::string& root : {root_a, root_c}) sfs::create_directories(root + "/Quillbox/revisions");

    write_file(root_a + "/Quillbox/metadata.json", pretty_file(store_with_notes("start")));
    std::optional<Device> a(std::in_place, dir / "a", root_a);
    ASSERT_TRUE(a->handle.load().has_value());
    ASSERT_TRUE(a->handle.save(store_with_notes("v1")).has_value());
    deliver(root_a, root_c, "metadata.json");
    std::optional<Device> c(std::in_place, dir / "c", root_c);
    EXPECT_EQ(c->handle.load().value(), store_with_notes("v1"));
    EXPECT_FALSE(c->handle.status().readOnly);
    // c1 is written on c's own root for v1 and does not name the v1 revision that a holds.
    auto saved = c->handle.save(store_with_notes("c1"));
    ASSERT_TRUE(saved.has_value()) << saved.error();
    if (a_saves_again) ASSERT_TRUE(a->handle.save(store_with_notes("v2")).has_value());

    // Every file arrives, the newest metadata.json too.
    deliver_revisions(root_a, root_c);
    deliver_revisions(root_c, root_a);
    // c wrote its metadata.json last, so that is the one a sync client leaves on both sides.
    deliver(root_c, root_a, "metadata.json");
    const auto delivered = json_files(root_a + "/Quillbox/revisions");

    for (auto* device : {&a, &c}) {
      // Copied first, because reset destroys the device that holds the string.
      const std::string data = (*device)->data_dir;
      const std::string root = device == &a ? root_a : root_c;
      device->reset();
      device->emplace(data, root);
      auto loaded = (*device)->handle.load();
      ASSERT_TRUE(loaded.has_value()) << loaded.error();
      auto status = (*device)->handle.status();
      // Saves what was just shown, without a change: accepted or refused, this tells whether
      // editing is really open and not just what the status claims.
      saved = (*device)->handle.save(*loaded);
      if (a_saves_again) {
        // Both devices saved a different document on v1: neither is taken.
        EXPECT_TRUE(status.readOnly);
        EXPECT_TRUE(status.warning && status.warning->starts_with("Conflicting synced portfolio versions were preserved ("))
            << status.warning.value_or("");
        EXPECT_EQ(saved, fail("Portfolio versions conflict. Editing is blocked so no changes are lost."));
      } else {
        EXPECT_EQ(*loaded, store_with_notes("c1"));
        EXPECT_FALSE(status.readOnly) << status.warning.value_or("");
        EXPECT_FALSE(status.warning) << *status.warning;
        EXPECT_TRUE(saved.has_value()) << saved.error();
      }
    }
    if (!a_saves_again) {
      // Each device merged on its own, into one revision, and goes on from there.
      deliver_revisions(root_a, root_c);
      // An id depends on the parents and the document alone. Both devices joined the same heads
      // into the same document, so their merges carry one name and the exchange leaves no second
      // head.
      deliver_revisions(root_c, root_a);
      ASSERT_TRUE(a->handle.save(store_with_notes("after, from a")).has_value());
      deliver_revisions(root_a, root_c);
      deliver(root_a, root_c, "metadata.json");
      EXPECT_EQ(c->handle.load().value(), store_with_notes("after, from a"));
      saved = c->handle.save(store_with_notes("after, from c"));
      EXPECT_TRUE(saved.has_value()) << saved.error();
    }

    // Nothing delivered is gone and every save is in the history.
    auto history = ms::load_revision_graph(root_c + "/Quillbox/revisions").value();
    for (const auto& name : delivered) EXPECT_TRUE(testing::exists(root_c + "/Quillbox/revisions/" + name)) << name;
    const std::set<std::string> held = notes_held(history);
    for (const char* notes : {"start", "v1", "c1"}) EXPECT_TRUE(held.contains(notes)) << notes;
    // v2 exists only if a saved again, and the two later saves only if nothing blocked, so these
    // two expectations are opposites.
    EXPECT_EQ(held.contains("v2"), a_saves_again);
    EXPECT_EQ(held.contains("after, from c"), !a_saves_again);
  };
  for (bool a_saves_again : {false, true}) {
    SCOPED_TRACE(a_saves_again ? "a saved again on v1" : "only c saved");
    check(a_saves_again);
  }
}

// While the cloud root is away the mirror may be shown but not changed. A save into the mirror
// alone would become a version the other devices do not know of.
TEST(MetadataStorageOperations, UnavailableCloudOnlyReadsTheMirror) {
  ScratchDir dir;
  const std::string v1 = "{\"schemaVersion\":1,\"categories\":[],\"tags\":[],\"roles\":[],\"pillars\":[],"
                         "\"projects\":{}}";
  Device device(dir / "data", dir / "gone");
  // The root does not exist and neither does a mirror yet, so there is nothing to show.
  EXPECT_EQ(device.handle.load().error(), "iCloud Drive is unavailable and no local Quillbox metadata mirror exists");
  write_file(dir / "data/metadata.json", v1);
  auto loaded = device.handle.load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->schemaVersion, 2u);
  EXPECT_EQ(read_file(dir / "data/metadata.json"), v1);
  // A backup would belong to writing the upgraded document, and the version 1 file is left as it
  // was.
  EXPECT_FALSE(sfs::exists(dir / "data/metadata.backup.json"));
  // The missing root must not be created either: an empty folder in its place would look like a
  // drive that is there.
  EXPECT_FALSE(sfs::exists(dir / "gone"));
  auto status = device.handle.status();
  EXPECT_FALSE(status.available);
  EXPECT_TRUE(status.readOnly);
  EXPECT_EQ(*status.warning,
            "The authoritative iCloud Drive metadata file is unavailable. The local mirror is read-only until it returns.");
  EXPECT_EQ(device.handle.save(*loaded).error(),
            "The authoritative iCloud Drive metadata file is unavailable. Quillbox will not create an unsynchronized "
            "metadata branch; reconnect the provider and refresh first.");
}

// Repeats a save in a child process and ends it one step later each time, at its first step, its
// second and so on, until a save gets through. After each run another device must find one head
// and either the old document or the new one complete.
TEST(MetadataStorageOperations, AWriterKilledAtEveryStepLosesNothing) {
  ScratchDir dir;
  const std::string root = dir / "cloud";
  sfs::create_directories(root + "/Quillbox");
  write_file(root + "/Quillbox/metadata.json", pretty_file(store_with_notes("start")));
  MetadataStore shown = store_with_notes("start");
  {
    // Records start as the root revision and is closed again, so the first child meets a history
    // that already exists.
    Device first(dir / "reader", root);
    ASSERT_TRUE(first.handle.load().has_value());
  }
  auto head_of = [&] {
    auto graph = ms::load_revision_graph(root + "/Quillbox/revisions").value();
    EXPECT_EQ(graph.heads.size(), 1u);
    return graph;
  };
  std::size_t revisions = head_of().revisions.size();
  for (int step = 1;; ++step) {
    // Stops the loop if the saves never come to an end, for instance because the steps are not
    // counted.
    ASSERT_LT(step, 100);
    const MetadataStore next = store_with_notes("save " + std::to_string(step));
    // The child will save on the current head, so the id of its revision can be computed before it
    // runs and looked for afterwards.
    const std::string next_id = ms::cloud_revision_id({head_of().heads.front()}, next).value();
    int status = testing::run_in_child([&] {
      bool saving = false;
      int calls = 0;
      ms::Seams seams;
      seams.failpoint = [&](storage::Step, const std::string&) {
        // Both hooks share one counter, which starts with the save and leaves the load out. _exit
        // ends the process without destructors, so temporary files stay behind as after a kill. 7
        // means stopped on purpose, 3 a failed load and 4 a refused save.
        if (saving && ++calls == step) ::_exit(7);
        return 0;
      };
      seams.save_point = [&](std::string_view) {
        if (saving && ++calls == step) ::_exit(7);
      };
      Device child(dir / "child", root, seams);
      if (!child.handle.load()) ::_exit(3);
      saving = true;
      if (!child.handle.save(next)) ::_exit(4);
      ::_exit(0);
    });
    ASSERT_TRUE(status == 0 || status == 7) << "step " << step << " status " << status;

    // Another device's save may be under way in the synced folder: what it left is taken only once
    // it has lain an hour.
    for (const std::string& folder : {root + "/Quillbox", root + "/Quillbox/revisions"}) {
      // Sets the leftovers back by two hours, past the hour they are left alone for, so that the
      // reader may remove them at once.
      for (const auto& name : testing::temp_files(folder)) {
        std::filesystem::last_write_time(folder + "/" + name,
                                         std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
      }
    }
    // Has its own data folder, so it knows of the interrupted save just what lies in the synced
    // one.
    Device reader(dir / "reader", root);
    auto loaded = reader.handle.load();
    ASSERT_TRUE(loaded.has_value()) << "step " << step << ": " << loaded.error();
    auto graph = ms::load_revision_graph(root + "/Quillbox/revisions");
    ASSERT_TRUE(graph.has_value()) << graph.error();
    ASSERT_EQ(graph->heads.size(), 1u) << "step " << step;
    ASSERT_GE(graph->revisions.size(), revisions);
    revisions = graph->revisions.size();
    // The revision file decides: once it is there the save counts, even if metadata.json was not
    // yet replaced; before that the document shown last must still be the answer.
    if (graph->revisions.contains(next_id)) {
      EXPECT_EQ(*loaded, next) << "step " << step;
    } else {
      EXPECT_EQ(*loaded, shown) << "step " << step;
    }
    EXPECT_FALSE(reader.handle.status().readOnly) << "step " << step;
    // The reader's start removed what the killed writer left in the synced folder.
    EXPECT_TRUE(testing::temp_files(root + "/Quillbox").empty()) << "step " << step;
    EXPECT_TRUE(testing::temp_files(root + "/Quillbox/revisions").empty()) << "step " << step;
    // Whatever this round ended with is the base for the next one, since an interrupted save may
    // have gone through.
    shown = *loaded;
    // Status 0 means the save made fewer calls than step: one with 40 calls is stopped in rounds 1
    // to 40 and gets through in round 41.
    if (status == 0) {
      // The writer was stopped at every write step of a cloud save before one ran through.
      EXPECT_GT(step, 30);
      break;
    }
  }
  // The writer's own next start clears its local folder; a name it never makes stays.
  write_file(dir / "child/.tmpAbC123", "not ours");
  Device child(dir / "child", root);
  ASSERT_TRUE(child.handle.load().has_value());
  // Files left in the writer's own folder were not made to look old, unlike the synced ones, so
  // its own starts must clear them without regard to age. The odd one out has a name it does not
  // use.
  EXPECT_EQ(testing::temp_files(dir / "child"), std::vector<std::string>{".tmpAbC123"});
}

TEST(MetadataStorageOperations, ASaveRefusedForWantOfSpaceSaysSo) {
  ScratchDir dir;
  const std::string root = dir / "cloud";
  const std::string cloud = root + "/Quillbox";
  sfs::create_directories(cloud);
  write_file(cloud + "/metadata.json", pretty_file(store_with_notes("start")));
  // The folder fills up: a revision still fits, metadata.json and its backup no longer do.
  auto refusal = std::make_shared<std::atomic<int>>(0);
  ms::Seams seams;
  // Refuses writes to targets beginning with metadata in the cloud folder, which covers
  // metadata.json and its backup but not the revisions folder. The error number is shared through
  // a pointer, so the test can change it after the device has its copy of the seams.
  seams.failpoint = [refusal, cloud](storage::Step step, const std::string& target) {
    return step == storage::Step::Write && target.starts_with(cloud + "/metadata") ? refusal->load() : 0;
  };
  Device device(dir / "data", root, seams);
  ASSERT_TRUE(device.handle.load().has_value());
  // A full disk and a used-up quota are different error numbers, and both have to be recognised as
  // a lack of space.
  for (int code : {ENOSPC, EDQUOT}) {
    const std::string reason = std::strerror(code);
    SCOPED_TRACE(reason);
    refusal->store(code);
    // The revision gets through and metadata.json does not, so the history is now ahead of the
    // document, and each later attempt has to rewrite that file first.
    auto first = device.handle.save(store_with_notes("first " + reason));
    ASSERT_FALSE(first.has_value());
    EXPECT_NE(first.error().find(reason), std::string::npos) << first.error();
    // Neither the next save nor one after a reload asks for a reload that cannot help.
    for (bool reload : {false, true}) {
      if (reload) {
        // The load succeeds while space is still short: the history is readable and holds the
        // document, although metadata.json cannot be brought up to date.
        EXPECT_TRUE(device.handle.load().has_value());
      }
      auto again = device.handle.save(store_with_notes("again"));
      ASSERT_FALSE(again.has_value());
      // Without this a save after a failed one would ask for a reload, and with the folder still
      // full that would lead round in a circle.
      EXPECT_TRUE(again.error().starts_with("There is not enough space to save project organization: "))
          << again.error();
      EXPECT_NE(again.error().find(": " + reason), std::string::npos) << again.error();
      EXPECT_TRUE(again.error().ends_with(". Free some space, then reload project organization.")) << again.error();
      EXPECT_TRUE(device.handle.status().readOnly);
    }
    // With space again, a reload makes saving possible.
    refusal->store(0);
    // This load can replace the outdated metadata.json, which takes the device out of the
    // read-only state.
    ASSERT_TRUE(device.handle.load().has_value());
    auto saved = device.handle.save(store_with_notes("with space " + reason));
    ASSERT_TRUE(saved.has_value()) << saved.error();
  }
}

TEST(MetadataStorageOperations, EveryWriteOfASaveRefusedForWantOfSpaceSaysHowToMendIt) {
  const std::string full = std::strerror(ENOSPC);
  const std::string no_space = "There is not enough space to save project organization: ";
  const std::string mend = ". Free some space, then reload project organization.";
  struct Case {
    const char* name;
    std::string refused;            // the files refused, under the scratch folder
    bool older_document_delivered;  // so the check before saving rewrites metadata.json
    std::string said;               // how the save's answer or warning begins
  };
  // Four places where space can run out, in the order a save might meet them or nearly so: the
  // revision, the document, the check that comes before both, and the mirror at the end. The first
  // three refuse the save; the last one leaves it standing.
  const std::vector<Case> cases{
      {"a revision file", "cloud/Quillbox/revisions/", false,
       no_space + "Could not write synced metadata revision safely: " + full + mend},
      {"metadata.json", "cloud/Quillbox/metadata", false, "Revision "},
      {"the check before saving", "cloud/Quillbox/metadata", true,
       "Could not verify the portfolio history before saving: "},
      {"the local mirror", "data/metadata", false,
       "Project organization was saved to iCloud Drive, but the local mirror could not be updated: "},
  };
  // Each case in a function of its own, so a failed assertion ends only that case.
  auto check = [&](const Case& c) {
    ScratchDir dir;
    const std::string root = dir / "cloud";
    const std::string cloud = root + "/Quillbox";
    sfs::create_directories(cloud);
    write_file(cloud + "/metadata.json", pretty_file(store_with_notes("start")));
    auto refusing = std::make_shared<std::atomic<bool>>(false);
    ms::Seams seams;
    // The target is compared by its beginning, so a prefix ending in metadata also covers the
    // backup beside metadata.json, and one ending in a slash covers a whole folder.
    seams.failpoint = [refusing, refused = dir / c.refused](storage::Step step, const std::string& target) {
      return *refusing && step == storage::Step::Write && target.starts_with(refused) ? ENOSPC : 0;
    };
    Device device(dir / "data", root, seams);
    ASSERT_TRUE(device.handle.load().has_value());
    ASSERT_TRUE(device.handle.save(store_with_notes("older")).has_value());
    // Two saves in a row leave older in the history as the parent of loaded, which is what lets
    // the case below pass it off as a late file.
    ASSERT_TRUE(device.handle.save(store_with_notes("loaded")).has_value());
    // The check before saving finds an ancestor's document in metadata.json and tries to replace
    // it, so the refusal strikes there and not after the new revision has been written.
    if (c.older_document_delivered) write_file(cloud + "/metadata.json", pretty_file(store_with_notes("older")));
    const auto history = json_files(cloud + "/revisions");
    refusing->store(true);

    auto saved = device.handle.save(store_with_notes("refused"));
    // With just the mirror refused, the document is already in the cloud and the save counts. The
    // trouble is then told in the status warning instead of the save's answer.
    const bool mirror = c.refused == "data/metadata";
    ASSERT_EQ(saved.has_value(), mirror);
    const std::string said = mirror ? device.handle.status().warning.value_or("") : saved.error();
    EXPECT_TRUE(said.starts_with(c.said)) << said;
    EXPECT_NE(said.find(": " + full), std::string::npos) << said;
    EXPECT_TRUE(said.ends_with(mend)) << said;
    if (c.refused.ends_with("revisions/")) {
      // No revision file came about, so the refused document is not half in the history.
      EXPECT_EQ(json_files(cloud + "/revisions"), history);
    }

    // With space again, a reload makes saving possible.
    refusing->store(false);
    ASSERT_TRUE(device.handle.load().has_value());
    auto again = device.handle.save(store_with_notes("with space"));
    ASSERT_TRUE(again.has_value()) << again.error();
    // The refused attempt may have left its document in the history, but after a reload the next
    // save goes on top of it and reaches metadata.json.
    EXPECT_EQ(read_file(cloud + "/metadata.json"), pretty_file(store_with_notes("with space")));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

}  // namespace
}  // namespace quillbox
