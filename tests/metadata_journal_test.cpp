// Devices that each keep their own synced folder, with files carried between them by hand in the
// orders a sync client may choose: what the journal makes of saves, reverts and late files.
#include "metadata_storage.hpp"

#include "support/files.hpp"
#include "support/metadata_documents.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <variant>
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

std::string notes_of(const MetadataStore& store) { return store.projects.begin()->second.notes; }

constexpr const char* kConflict = "Conflicting synced portfolio versions were preserved (";

/// Devices, each with its own data folder and its own copy of the synced folder.
class Devices {
 public:
  explicit Devices(std::size_t count) : handles_(count) {
    for (std::size_t d = 0; d < count; ++d) {
      sfs::create_directories(folder(d) + "/revisions");
      sfs::create_directories(data(d));
      write_file(data(d) + "/portfolio-storage.json",
                 R"({"schemaVersion": 1, "provider": "icloud", "rootPath": ")" + dir_ / ("cloud-" + name(d)) + "\"}\n");
    }
  }

  std::size_t size() const { return handles_.size(); }
  std::string folder(std::size_t d) const { return dir_ / ("cloud-" + name(d) + "/Quillbox"); }

  ms::MetadataStorageHandle& handle(std::size_t d) {
    if (!handles_[d]) {
      ms::Seams seams;
      seams.poll_interval = std::chrono::milliseconds(1);
      handles_[d].emplace(data(d), std::nullopt, seams);
    }
    return *handles_[d];
  }
  void restart(std::size_t d) { handles_[d].reset(); }

  /// Copies one file of a device's synced folder into another's, as a sync client does.
  void send(std::size_t from, std::size_t to, const std::string& relative) {
    sfs::copy_file(folder(from) + "/" + relative, folder(to) + "/" + relative, sfs::copy_options::overwrite_existing);
  }
  /// Every revision file, and then the newest metadata.json, to every device.
  void send_everything(std::size_t newest) {
    for (std::size_t from = 0; from < size(); ++from) {
      for (const auto& name : testing::list_dir(folder(from) + "/revisions")) {
        for (std::size_t to = 0; to < size(); ++to) {
          if (to != from && !testing::exists(folder(to) + "/revisions/" + name)) send(from, to, "revisions/" + name);
        }
      }
    }
    for (std::size_t to = 0; to < size(); ++to) {
      if (to != newest) send(newest, to, "metadata.json");
    }
  }

 private:
  static std::string name(std::size_t d) { return std::string(1, static_cast<char>('a' + d)); }
  std::string data(std::size_t d) const { return dir_ / ("data-" + name(d)); }

  ScratchDir dir_;
  std::vector<std::optional<ms::MetadataStorageHandle>> handles_;
};

/// Loads, then saves the shown document unchanged: editing must be open exactly when the load
/// showed no warning.
struct Ending {
  bool editable;
  std::string shown;
};
Ending end_on(Devices& devices, std::size_t d) {
  devices.restart(d);
  auto& handle = devices.handle(d);
  auto loaded = handle.load();
  EXPECT_TRUE(loaded.has_value()) << loaded.error();
  if (!loaded) return {false, ""};
  const auto status = handle.status();
  auto saved = handle.save(*loaded);
  if (status.readOnly) {
    EXPECT_TRUE(status.warning && status.warning->starts_with(kConflict)) << status.warning.value_or("");
    EXPECT_EQ(saved, fail("Portfolio versions conflict. Editing is blocked so no changes are lost."));
  } else {
    EXPECT_FALSE(status.warning) << *status.warning;
    EXPECT_TRUE(saved.has_value()) << saved.error();
  }
  return {!status.readOnly, notes_of(*loaded)};
}

// ---- orderings met on test hosts ------------------------------------------------------------------

TEST(JournalOrderings, RevertsAndJoinsEndAsTheFilesAllow) {
  constexpr std::size_t a = 0, b = 1, c = 2;
  struct Case {
    const char* name;
    std::size_t devices;
    /// Runs the ordering and answers the device whose metadata.json was written last.
    std::function<std::size_t(Devices&)> run;
    /// The document every device shows editable once everything arrived; none: every device blocks.
    std::optional<std::string> merged;
  };
  auto save = [](Devices& devices, std::size_t d, const std::string& notes) {
    auto saved = devices.handle(d).save(store_with_notes(notes));
    ASSERT_TRUE(saved.has_value()) << saved.error();
  };
  auto load = [](Devices& devices, std::size_t d) {
    auto loaded = devices.handle(d).load();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
  };
  // Every case starts with a's synced folder holding "start", loaded by a.
  const std::vector<Case> cases{
      {"a revert on the root recorded for a's metadata.json, while a saved again apart", 2,
       [&](Devices& devices) {
         save(devices, a, "v1");
         devices.send(a, b, "metadata.json");
         load(devices, b);
         save(devices, b, "start");
         save(devices, a, "v2");
         return a;
       },
       std::nullopt},
      {"three devices: a saves, c saves apart on the first root, b reverts a's save", 3,
       [&](Devices& devices) {
         devices.send(a, c, "metadata.json");
         load(devices, c);
         save(devices, a, "v1");
         save(devices, c, "from c");
         devices.send(a, b, "metadata.json");
         load(devices, b);
         save(devices, b, "start");
         return b;
       },
       std::nullopt},
      {"a conflict that already blocks, and then a revert of one side", 3,
       [&](Devices& devices) {
         devices.send(a, c, "metadata.json");
         load(devices, c);
         save(devices, a, "v1");
         save(devices, c, "from c");
         for (const auto& name : testing::list_dir(devices.folder(c) + "/revisions")) {
           if (!testing::exists(devices.folder(a) + "/revisions/" + name)) devices.send(c, a, "revisions/" + name);
         }
         auto refused = devices.handle(a).save(store_with_notes("v2"));
         EXPECT_TRUE(!refused && refused.error().starts_with(kConflict)) << (refused ? "saved" : refused.error());
         devices.send(a, b, "metadata.json");
         load(devices, b);
         save(devices, b, "start");
         return b;
       },
       std::nullopt},
      // The files of this ordering are also those of its mirror, where b's folder began with
      // "v1", a recorded b's metadata.json as its root and a's save came last: either merge
      // would drop a save.
      {"a revert on the root recorded for a's metadata.json, a saving nothing more", 2,
       [&](Devices& devices) {
         save(devices, a, "v1");
         devices.send(a, b, "metadata.json");
         load(devices, b);
         save(devices, b, "start");
         return b;
       },
       std::nullopt},
      {"a revert to an earlier save, on the root recorded for a's metadata.json", 2,
       [&](Devices& devices) {
         save(devices, a, "v1");
         save(devices, a, "v2");
         devices.send(a, b, "metadata.json");
         load(devices, b);
         save(devices, b, "v1");
         return b;
       },
       "v1"},
      {"a save on the root recorded for a's metadata.json", 2,
       [&](Devices& devices) {
         save(devices, a, "v1");
         devices.send(a, b, "metadata.json");
         load(devices, b);
         save(devices, b, "from b");
         return b;
       },
       "from b"},
      {"a device that only loaded the root recorded for a's metadata.json", 2,
       [&](Devices& devices) {
         save(devices, a, "v1");
         devices.send(a, b, "metadata.json");
         load(devices, b);
         save(devices, a, "v2");
         return a;
       },
       "v2"},
  };
  auto check = [&](const Case& c) {
    Devices devices(c.devices);
    write_file(devices.folder(a) + "/metadata.json", json::write_pretty(store_with_notes("start")) + "\n");
    load(devices, a);
    const std::size_t newest = c.run(devices);
    if (::testing::Test::HasFatalFailure()) return;
    devices.send_everything(newest);
    for (int round = 0; round < 2; ++round) {
      for (std::size_t d = 0; d < devices.size(); ++d) {
        SCOPED_TRACE("device " + std::to_string(d) + ", round " + std::to_string(round));
        const Ending ending = end_on(devices, d);
        EXPECT_EQ(ending.editable, c.merged.has_value());
        if (c.merged) {
          EXPECT_EQ(ending.shown, *c.merged);
        }
      }
      // What the loads wrote (merges, metadata.json) reaches the others: the outcome holds.
      devices.send_everything(0);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

// ---- random orderings -----------------------------------------------------------------------------

/// Which acknowledged saves a file, a folder or a page has come to know of.
using Known = std::bitset<128>;

/// A run of saves, loads, restarts and deliveries in an order drawn from a seed. Each file a
/// device writes is remembered with what the device knew when writing it, so the end can be
/// judged against what really happened: a save knows of another when something it was built on
/// came after it.
class RandomRun {
 public:
  explicit RandomRun(unsigned seed) : random_(seed), devices_(3 + seed % 3 / 2), files_(devices_.size()),
                                      page_(devices_.size()), base_(devices_.size()) {
    write_file(devices_.folder(0) + "/metadata.json", json::write_pretty(store_with_notes("start")) + "\n");
    files_[0]["metadata.json"] = {read_file(devices_.folder(0) + "/metadata.json"), Known()};
    for (std::size_t to = 1; to < devices_.size(); ++to) pending_.push_back({to, "metadata.json", files_[0]["metadata.json"]});
  }

  /// Saves in one run: with more, nearly every run ends in a conflict that hides everything else.
  static constexpr std::size_t kSaves = 4;

  void run(int steps) {
    for (int step = 0; step < steps; ++step) {
      // A sync client often hands over metadata.json well before the revision it belongs to; in
      // the first half no revision file moves at all.
      const int pick = draw(100);
      std::vector<std::size_t> documents, revisions;
      for (std::size_t i = 0; i < pending_.size(); ++i) {
        (pending_[i].relative == "metadata.json" ? documents : revisions).push_back(i);
      }
      if (pick < 40 && !documents.empty()) {
        deliver(documents[draw(documents.size())]);
      } else if (pick < 45 && !revisions.empty() && step >= steps / 2) {
        deliver(revisions[draw(revisions.size())]);
      } else if (pick < 55) {
        const std::size_t d = draw(devices_.size());
        if (draw(6) == 0) restart(d);
        load(d);
      } else {
        // Someone edits: on the page already open, or on one opened for it.
        const std::size_t d = draw(devices_.size());
        if (!page_[d] || saves_.size() >= kSaves) load(d);
        if (saves_.size() < kSaves) save(d);
      }
    }
    // Everything arrives, in any order, and every device loads what it has, until nothing is new.
    for (int round = 0; round < 8 && !pending_.empty(); ++round) {
      while (!pending_.empty()) deliver(draw(pending_.size()));
      for (std::size_t d = 0; d < devices_.size(); ++d) load(d);
    }
    ASSERT_TRUE(pending_.empty());
  }

  /// Judges how each device ends: no editable device may show a document that leaves out an
  /// acknowledged edit, or end where two edits unaware of each other hold different documents.
  void judge() {
    // Two devices that make the same change on the same revision write one revision: knowing
    // either is knowing both.
    for (auto& save : saves_) {
      const Known knows = save.knows;
      for (std::size_t t = 0; t < saves_.size(); ++t) {
        for (std::size_t u = 0; u < saves_.size(); ++u) {
          if (knows[t] && saves_[u].id == saves_[t].id) save.knows.set(u);
        }
      }
    }
    for (std::size_t s = 0; s < saves_.size(); ++s) {
      for (std::size_t t = 0; t < saves_.size(); ++t) {
        if (saves_[s].id == saves_[t].id) saves_[s].knows.set(t);
      }
    }
    // The latest edits: those no other edit knows of. Two of them with different documents were
    // made apart, and no document holds both.
    auto latest = [&](std::size_t s) {
      if (!saves_[s].edit) return false;
      for (std::size_t t = 0; t < saves_.size(); ++t) {
        if (saves_[t].edit && saves_[t].id != saves_[s].id && saves_[t].knows[s]) return false;
      }
      return true;
    };
    std::optional<std::pair<std::size_t, std::size_t>> apart;
    for (std::size_t s = 0; s < saves_.size() && !apart; ++s) {
      for (std::size_t t = s + 1; t < saves_.size() && !apart; ++t) {
        if (latest(s) && latest(t) && saves_[s].notes != saves_[t].notes) apart = {s, t};
      }
    }
    for (std::size_t d = 0; d < devices_.size(); ++d) {
      devices_.restart(d);
      auto& handle = devices_.handle(d);
      auto loaded = handle.load();
      ASSERT_TRUE(loaded.has_value()) << loaded.error();
      if (handle.status().readOnly) continue;
      const std::string shown = notes_of(*loaded);
      EXPECT_FALSE(apart) << "device " << d << " shows \"" << shown << "\" editable, but \""
                          << saves_[apart->first].notes << "\" and \"" << saves_[apart->second].notes
                          << "\" were saved apart" << trail();
      for (std::size_t s = 0; s < saves_.size(); ++s) {
        if (!saves_[s].edit) continue;
        const bool kept = std::any_of(saves_.begin(), saves_.end(), [&](const Save& later) {
          return later.notes == shown && later.knows[s];
        });
        EXPECT_TRUE(kept) << "device " << d << " shows \"" << shown << "\" editable, which leaves out the save of \""
                          << saves_[s].notes << "\"" << trail();
      }
    }
  }

 private:
  struct File {
    std::string bytes;
    Known known;
  };
  struct Pending {
    std::size_t to;
    std::string relative;
    File file;
  };
  struct Save {
    std::string notes;
    bool edit;       // the document differs from the one the page held
    Known knows;     // the saves the page had come to know of, and itself
    std::string id;  // the revision it wrote
  };

  std::size_t draw(std::size_t below) { return std::uniform_int_distribution<std::size_t>(0, below - 1)(random_); }

  std::string trail() const {
    std::string out = "\nsteps:";
    for (const auto& line : trail_) out += "\n  " + line;
    return out;
  }

  /// What the folder's files know of, together.
  Known folder_knows(std::size_t d) const {
    Known known;
    for (const auto& [relative, file] : files_[d]) known |= file.known;
    return known;
  }

  /// Takes note of the files a device wrote, each knowing `known`, and sends them on.
  void collect(std::size_t d, const Known& known) {
    const std::string folder = devices_.folder(d);
    std::vector<std::string> relatives;
    if (testing::exists(folder + "/metadata.json")) relatives.push_back("metadata.json");
    for (const auto& name : testing::list_dir(folder + "/revisions")) {
      if (name.ends_with(".json")) relatives.push_back("revisions/" + name);
    }
    for (const auto& relative : relatives) {
      std::string bytes = read_file(folder + "/" + relative);
      auto found = files_[d].find(relative);
      if (found != files_[d].end() && found->second.bytes == bytes) continue;
      File written{std::move(bytes), known};
      files_[d][relative] = written;
      trail_.push_back("  device " + std::to_string(d) + " wrote " + relative.substr(0, 22));
      for (std::size_t to = 0; to < devices_.size(); ++to) {
        if (to != d) pending_.push_back({to, relative, written});
      }
    }
  }

  void deliver(std::size_t index) {
    Pending item = std::move(pending_[index]);
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
    trail_.push_back(item.relative.substr(0, 22) + " reaches device " + std::to_string(item.to));
    const std::string path = devices_.folder(item.to) + "/" + item.relative;
    auto& held = files_[item.to][item.relative];
    if (item.relative.starts_with("revisions/") && testing::exists(path)) {
      held.known |= item.file.known;
      return;
    }
    write_file(path, item.file.bytes);
    held = std::move(item.file);
  }

  void restart(std::size_t d) {
    trail_.push_back("device " + std::to_string(d) + " restarts");
    devices_.restart(d);
    page_[d].reset();
  }

  void load(std::size_t d) {
    const Known known = folder_knows(d);
    auto loaded = devices_.handle(d).load();
    const bool editable = loaded && !devices_.handle(d).status().readOnly;
    trail_.push_back("device " + std::to_string(d) + " loads: " +
                     (loaded ? "\"" + notes_of(*loaded) + "\"" + (editable ? "" : ", read-only") : loaded.error()));
    if (editable) {
      page_[d] = known;
      base_[d] = notes_of(*loaded);
    } else {
      page_[d].reset();
    }
    collect(d, known);
  }

  void save(std::size_t d) {
    // Back to the first text, to another save's text, or something new.
    std::string notes;
    const int kind = draw(20);
    if (kind < 9) {
      notes = "start";
    } else if (kind < 13 && !saves_.empty()) {
      notes = saves_[draw(saves_.size())].notes;
    } else {
      notes = "edit " + std::to_string(saves_.size()) + " on " + std::to_string(d);
    }
    const Known before = folder_knows(d);
    auto saved = devices_.handle(d).save(store_with_notes(notes));
    trail_.push_back("device " + std::to_string(d) + " saves \"" + notes + "\": " + (saved ? "saved" : saved.error()));
    if (!saved || saves_.size() == Known().size()) {
      page_[d].reset();
      collect(d, before);
      return;
    }
    // A save is accepted only on the head the page loaded.
    ASSERT_TRUE(page_[d].has_value()) << "a save was accepted on a page that could not edit" << trail();
    auto state = devices_.handle(d).resolve().value()->state();
    ASSERT_TRUE(state && std::holds_alternative<ms::Loaded>(*state));
    saves_.push_back({notes, notes != base_[d], *page_[d], std::get<ms::Loaded>(*state).id});
    page_[d]->set(saves_.size() - 1);
    base_[d] = notes;
    collect(d, *page_[d]);
  }

  std::mt19937 random_;
  Devices devices_;
  std::vector<std::map<std::string, File>> files_;
  std::vector<Pending> pending_;
  std::vector<std::optional<Known>> page_;  // what each editable page knows of
  std::vector<std::string> base_;           // the document each page holds
  std::vector<Save> saves_;
  std::vector<std::string> trail_;
};

TEST(JournalOrderings, RandomDeliveriesNeverMergeASaveAway) {
  // The last five are orderings that once merged a save away.
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 17u, 62u, 72u, 87u, 95u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomRun run(seed);
    run.run(30);
    if (::testing::Test::HasFatalFailure()) return;
    run.judge();
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace quillbox
