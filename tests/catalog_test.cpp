/*
 * Exercises the project catalog: loading and saving its two files, validating its records, and the
 * operations that change links, protections, activity, discoveries and agent sessions. File tests
 * work in a scratch directory and pass an Io holding a clock and a hook, which can make a chosen
 * storage step fail or end the process there. The other tests build a ProjectCatalog in memory,
 * call one operation with a fixed clock, and compare the records, the newest activity entry at
 * index 0 and the exact error text. Many of them finish with validate, because an operation must
 * leave a catalog that a later save accepts.
 */
#include "catalog.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/files.hpp"

namespace quillbox::catalog {
namespace {

using models::LocalProjectRequest;
using models::RepoRequest;
using testing::ScratchDir;
using testing::read_file;
using testing::write_file;

// The exact text that save writes for an empty catalog, compared byte for byte: key order,
// two-space indent, the explicit null and the final newline all count. A new catalog field or
// another layout has to be reflected here.
constexpr std::string_view EMPTY_CATALOG_TEXT = R"({
  "schemaVersion": 3,
  "links": [],
  "protections": [],
  "activity": [],
  "discoveries": [],
  "discoveryTrackingStartedAt": null,
  "agentSessions": []
}
)";

// A clock that gives the same time on each call, so timestamps, activity ids and the names of
// preserved files can be predicted.
Clock fixed(std::uint64_t t) {
  return [t] { return t; };
}

LocalProjectRequest local(std::string root, std::string folder) { return {std::move(root), std::move(folder)}; }

// Builds a well-formed UUID whose last twelve hex digits are n, so equal numbers give equal ids.
// For example, uuid(99) ends in 000000000063. The buffer holds those twelve digits and the
// terminating zero.
std::string uuid(std::size_t n) {
  char tail[13];
  std::snprintf(tail, sizeof tail, "%012zx", n);
  return std::string("00000000-0000-4000-8000-") + tail;
}

// The opening time comes before the creation time in the parameters, the reverse of the record's
// order. Creation defaults to 0, so a session built without it cannot break the rule that it is
// opened no earlier than it was created.
AgentSessionRecord session(std::size_t n, LocalProjectRequest where, std::string agent, std::uint64_t opened,
                           std::uint64_t created = 0) {
  return AgentSessionRecord{uuid(n), std::move(where), std::move(agent), "Session " + std::to_string(n), created,
                            opened};
}

// Copies the text at once, since a later strerror call may overwrite the buffer it returns.
std::string strerror_text(int code) { return std::strerror(code); }

// ---- load and save ---------------------------------------------------------------------------

struct CatalogFiles {
  // Declared first because the two paths below are built from it.
  ScratchDir dir;
  std::string primary = dir / "catalog.json";
  // The functions under test are given the primary path alone; this is the name they are expected
  // to derive for the backup beside it.
  std::string backup = dir / "catalog.backup.json";
};

TEST(CatalogLoad, FirstStartWritesTheEmptyCatalogToBothFiles) {
  CatalogFiles files;
  auto loaded = load(files.primary);
  // The message streamed after a GoogleTest check is evaluated only when the check fails, so
  // error() is not called on a successful result.
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, ProjectCatalog{});
  EXPECT_EQ(read_file(files.primary), EMPTY_CATALOG_TEXT);
  EXPECT_EQ(read_file(files.backup), EMPTY_CATALOG_TEXT);
}

TEST(CatalogLoad, OnlyAMissingFileIsAFirstStart) {
  CatalogFiles files;
  write_file(files.dir / "blocker", "not a folder");
  // The path runs through a regular file: the lookup fails, but not because the file is missing.
  const std::string path = files.dir / "blocker/catalog.json";
  auto loaded = load(path);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Could not read project catalog at " + path + ": " + strerror_text(ENOTDIR));
  EXPECT_EQ(read_file(files.dir / "blocker"), "not a folder");

  // A primary that is a directory cannot be read; the backup is not consulted and nothing is written.
  std::filesystem::create_directory(files.primary);
  write_file(files.backup, std::string(EMPTY_CATALOG_TEXT));
  auto from_directory = load(files.primary);
  ASSERT_FALSE(from_directory);
  EXPECT_EQ(from_directory.error(), "Could not read project catalog at " + files.primary + ": " + strerror_text(EISDIR));
  // The listing also shows that no preserved copy and no temporary file was left behind.
  EXPECT_EQ(testing::list_dir(files.dir.path()), (std::vector<std::string>{"blocker", "catalog.backup.json", "catalog.json"}));
}

TEST(CatalogLoad, OldSchemaIsUpgradedAndRewritten) {
  CatalogFiles files;
  // The older document has nothing but its version, so the remaining fields must take their
  // defaults. The upgrade is saved at once, and that creates the backup too.
  write_file(files.primary, R"({"schemaVersion": 2})");
  auto loaded = load(files.primary);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, ProjectCatalog{});
  EXPECT_EQ(read_file(files.primary), EMPTY_CATALOG_TEXT);
  EXPECT_EQ(read_file(files.backup), EMPTY_CATALOG_TEXT);
}

TEST(CatalogLoad, CurrentSchemaIsReadWithoutWritingAndUnknownKeysGoAtTheNextSave) {
  CatalogFiles files;
  write_file(files.primary, R"({"schemaVersion": 3, "links": [], "protections": [], "activity": [],
    "discoveries": [], "discoveryTrackingStartedAt": 5, "agentSessions": [], "future": {"x": [1]}})");
  auto loaded = load(files.primary);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->discoveryTrackingStartedAt, 5u);
  // Saving writes both files, so a missing backup shows that this load wrote nothing.
  EXPECT_FALSE(testing::exists(files.backup));
  ASSERT_TRUE(save(files.primary, *loaded));
  // The unknown key was tolerated while reading, but the catalog has no field to carry it, so the
  // next save drops it.
  EXPECT_EQ(read_file(files.primary).find("future"), std::string::npos);
}

TEST(CatalogLoad, RestoresFromTheBackupAndKeepsTheRejectedBytes) {
  // Each of these is well-formed JSON, so recovery is reached through the schema and content
  // checks, not through a syntax error. The last one fails on its empty activity id; its null
  // message would be accepted.
  const std::vector<std::pair<const char*, std::string>> broken = {
      {"missing schemaVersion", R"({"links": []})"},
      {"schema version 0", R"({"schemaVersion": 0})"},
      {"schema version 4", R"({"schemaVersion": 4})"},
      {"invalid content", R"({"schemaVersion": 3, "activity": [{"id": "", "timestamp": 1, "action": "a",
        "target": "t", "outcome": "o", "message": null}]})"},
  };
  for (const auto& [name, bytes] : broken) {
    SCOPED_TRACE(name);
    CatalogFiles files;
    ProjectCatalog good;
    // This adds the link and one activity entry. The save then puts both in the primary and the
    // backup, and the next write damages the primary alone.
    ASSERT_TRUE(set_link(good, "octo", local("main", "app"), std::string("app"), fixed(7)));
    ASSERT_TRUE(save(files.primary, good));
    write_file(files.primary, bytes);

    // The empty hook injects no failure. The clock value 1234 dates the recovery entry and also
    // names the preserved file.
    auto loaded = load(files.primary, Io{fixed(1234), {}});
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->links, good.links);
    // The recovery entry in front, followed by the link entry that came from the backup.
    ASSERT_EQ(loaded->activity.size(), 2u);
    EXPECT_EQ(loaded->activity[0].action, "catalog-recovery");
    EXPECT_EQ(loaded->activity[0].target, "project catalog");
    EXPECT_EQ(loaded->activity[0].message, "Recovered the project catalog from its backup");
    EXPECT_EQ(loaded->activity[0].timestamp, 1234u);
    EXPECT_EQ(read_file(files.dir / "catalog.invalid-1234.json"), bytes);
    // The recovered catalog, with its new entry, is saved to both files, so the next load finds a
    // valid primary and does not recover again.
    EXPECT_EQ(read_file(files.primary), read_file(files.backup));
    auto reloaded = load(files.primary);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(*reloaded, *loaded);

    // A second restoration at the same time keeps the first copy.
    write_file(files.primary, "second");
    ASSERT_TRUE(load(files.primary, Io{fixed(1234), {}}));
    EXPECT_EQ(read_file(files.dir / "catalog.invalid-1234.json"), bytes);
    // The name for 1234 is taken, so the next free number is used rather than overwriting the
    // first copy.
    EXPECT_EQ(read_file(files.dir / "catalog.invalid-1235.json"), "second");
  }
}

TEST(CatalogLoad, FailsWhenTheBackupCannotHelp) {
  {
    CatalogFiles files;
    // The stray byte comes after 27 others, and the message counts from zero, hence byte 27.
    // Decoding is checked before parsing, and there is no backup to fall back on.
    write_file(files.primary, "{\"schemaVersion\": 3, \"x\": \"\xff\"}");
    auto loaded = load(files.primary);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "Could not decode project catalog at " + files.primary +
                                  ": invalid utf-8 sequence at byte 27; the project catalog backup at " +
                                  files.backup + " is also unavailable: " + strerror_text(ENOENT));
  }
  {
    CatalogFiles files;
    write_file(files.primary, "{");
    write_file(files.backup, "[");
    auto loaded = load(files.primary);
    ASSERT_FALSE(loaded);
    // What follows each prefix is the JSON parser's own wording, so the test compares just the
    // parts the catalog code writes.
    const std::string primary_part = "Could not parse project catalog at " + files.primary + ": ";
    const std::string backup_part = "; Could not parse project catalog backup at " + files.backup + ": ";
    EXPECT_TRUE(loaded.error().starts_with(primary_part)) << loaded.error();
    EXPECT_NE(loaded.error().find(backup_part), std::string::npos) << loaded.error();
    EXPECT_EQ(read_file(files.primary), "{");
    // Two files as before: with no usable backup, no preserved copy is made either.
    EXPECT_EQ(testing::list_dir(files.dir.path()).size(), 2u);
  }
  {
    // The rejected bytes must be kept before anything replaces them.
    CatalogFiles files;
    ASSERT_TRUE(save(files.primary, ProjectCatalog{}));
    write_file(files.primary, "broken");
    // The hook is called with a storage step and its target; returning an errno value makes that
    // step fail, and 0 lets it go on. Here the write of the preserved copy runs out of space
    // although the backup is good.
    auto loaded = load(files.primary, Io{fixed(9), [](storage::Step step, const std::string& target) {
                                          return step == storage::Step::Write && target.ends_with("invalid-9.json")
                                                     ? ENOSPC
                                                     : 0;
                                        }});
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(),
              "Could not write invalid project catalog preservation safely: " + strerror_text(ENOSPC));
    // Recovery stops when the copy cannot be kept. Replacing the primary first would have
    // destroyed the only copy of these bytes.
    EXPECT_EQ(read_file(files.primary), "broken");
  }
}

// The state of one catalog file before loading. The trace prints it as a number: 0 missing, 1
// valid, 2 invalid.
enum class Doc { Missing, Valid, Invalid };

TEST(CatalogLoad, NoStateOfPrimaryAndBackupLosesAReadableDocument) {
  // Makes a catalog whose folder name tells which file it was loaded from. EXPECT is used because
  // the fatal ASSERT macros need a function returning void, and this lambda returns the catalog.
  auto linked = [](const std::string& folder) {
    ProjectCatalog catalog;
    EXPECT_TRUE(set_link(catalog, "octo", local("main", folder), folder, fixed(7)));
    EXPECT_TRUE(set_protection(catalog, local("main", folder), std::nullopt, true, std::nullopt, fixed(8)));
    return catalog;
  };
  const ProjectCatalog primary_catalog = linked("p"), backup_catalog = linked("b");
  for (Doc primary_state : {Doc::Missing, Doc::Valid, Doc::Invalid}) {
    for (Doc backup_state : {Doc::Missing, Doc::Valid, Doc::Invalid}) {
      SCOPED_TRACE("primary " + std::to_string(static_cast<int>(primary_state)) + ", backup " +
                   std::to_string(static_cast<int>(backup_state)));
      CatalogFiles files;
      const std::string broken_primary = "{broken primary", broken_backup = "{broken backup";
      if (primary_state == Doc::Valid) {
        // The primary has to be set up first, because save also writes the backup; the backup
        // states below then overwrite it.
        ASSERT_TRUE(save(files.primary, primary_catalog));
      }
      if (primary_state == Doc::Invalid) write_file(files.primary, broken_primary);
      if (backup_state == Doc::Valid) {
        // Saved in a separate directory and copied over, since saving it here would replace the
        // primary as well.
        ScratchDir other;
        ASSERT_TRUE(save(other / "catalog.json", backup_catalog));
        write_file(files.backup, read_file(other / "catalog.json"));
      }
      if (backup_state == Doc::Invalid) write_file(files.backup, broken_backup);
      const auto before = testing::list_dir(files.dir.path());

      auto loaded = load(files.primary, Io{fixed(500), {}});
      // Two of the nine combinations end here: an invalid primary with a missing or an invalid
      // backup.
      if (primary_state == Doc::Invalid && backup_state != Doc::Valid) {
        // Nothing usable: start-up ends and both files stay as they are.
        ASSERT_FALSE(loaded);
        EXPECT_EQ(read_file(files.primary), broken_primary);
        EXPECT_EQ(testing::list_dir(files.dir.path()), before);
        continue;
      }
      ASSERT_TRUE(loaded) << loaded.error();
      // The primary wins if it is valid, then a valid backup. A missing primary without a valid
      // backup gives an empty catalog.
      const ProjectCatalog& expected = primary_state == Doc::Valid  ? primary_catalog
                                       : backup_state == Doc::Valid ? backup_catalog
                                                                    : ProjectCatalog{};
      EXPECT_EQ(loaded->links, expected.links);
      EXPECT_EQ(loaded->protections, expected.protections);
      // Of the seven combinations that load, three count as recovery: a missing primary with a
      // valid or an invalid backup, and an invalid primary with a valid backup. Both files missing
      // is a first start and gets no entry.
      const bool recovered = primary_state != Doc::Valid && backup_state != Doc::Missing;
      EXPECT_EQ(!loaded->activity.empty() && loaded->activity[0].action == "catalog-recovery", recovered);

      // The file a recovery replaces is kept: the broken primary, or the broken backup when
      // there is no primary (the save that follows overwrites the backup).
      const std::string kept = files.dir / "catalog.invalid-500.json";
      if (primary_state == Doc::Invalid) {
        EXPECT_EQ(read_file(kept), broken_primary);
      } else if (primary_state == Doc::Missing && backup_state == Doc::Invalid) {
        EXPECT_EQ(read_file(kept), broken_backup);
        EXPECT_EQ(loaded->activity[0].message,
                  "The project catalog was missing and its backup could not be read; the backup was preserved as "
                  "catalog.invalid-500.json");
      } else {
        // In the remaining cases no unreadable document is replaced, so there is nothing to
        // preserve.
        EXPECT_FALSE(testing::exists(kept));
      }
      auto reloaded = load(files.primary);
      ASSERT_TRUE(reloaded) << reloaded.error();
      // The result was written back, so a second load gives the same catalog without adding
      // another recovery entry.
      EXPECT_EQ(*reloaded, *loaded);
    }
  }
}

TEST(CatalogLoad, AMissingPrimaryBesideAnUnreadableBackupWritesNothing) {
  CatalogFiles files;
  // A directory in place of the backup fails with EISDIR instead of ENOENT. That must not pass for
  // a first start, which would write an empty catalog next to a backup whose content is unknown.
  std::filesystem::create_directory(files.backup);
  auto loaded = load(files.primary);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Could not read project catalog at " + files.primary + ": " + strerror_text(ENOENT) +
                                "; the project catalog backup at " + files.backup +
                                " is also unavailable: " + strerror_text(EISDIR));
  EXPECT_EQ(testing::list_dir(files.dir.path()), (std::vector<std::string>{"catalog.backup.json"}));
}

TEST(CatalogLoad, AFifoInPlaceOfTheCatalogIsRefusedWithoutWaiting) {
  for (const char* name : {"catalog.json", "catalog.backup.json"}) {
    SCOPED_TRACE(name);
    CatalogFiles files;
    const std::string fifo = files.dir / name;
    testing::make_fifo(fifo);
    // The backup is consulted only when the primary fails to load, so the second round needs a
    // broken primary to reach the FIFO.
    if (fifo != files.primary) write_file(files.primary, "{broken");
    // Starts as a failure with another text, so if the lambda never assigned a result, the check
    // of the message ending would fail.
    Result<ProjectCatalog> loaded = fail(std::string("not run"));
    // Opening a FIFO for reading normally blocks until a writer appears, which would hang
    // start-up.
    EXPECT_TRUE(testing::returns_without_a_writer(fifo, [&] { loaded = load(files.primary); }));
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().ends_with(": not a regular file")) << loaded.error();
  }
}

TEST(CatalogSave, AFailedBackupWriteLeavesThePrimaryAlone) {
  CatalogFiles files;
  ASSERT_TRUE(save(files.primary, ProjectCatalog{}));
  ProjectCatalog changed;
  changed.discoveryTrackingStartedAt = 1;
  // Failing the rename of the backup shows the order of a save: the backup is replaced first, and
  // the primary is not touched until that has succeeded.
  auto saved = save(files.primary, changed, Io{clock::now_millis, [](storage::Step step, const std::string& target) {
                                                 return step == storage::Step::Rename &&
                                                                target.ends_with("catalog.backup.json")
                                                            ? EIO
                                                            : 0;
                                               }});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Could not replace project catalog backup atomically: " + strerror_text(EIO));
  EXPECT_EQ(read_file(files.primary), EMPTY_CATALOG_TEXT);

  // An invalid catalog is refused before any file is touched.
  changed.schemaVersion = 2;
  // Loading upgrades a version 2 document, but saving accepts nothing except the current version
  // 3.
  auto refused = save(files.primary, changed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Unsupported project catalog schema version 2; expected 3");
  EXPECT_EQ(read_file(files.backup), EMPTY_CATALOG_TEXT);
}

// Kills a child process at each of six storage steps for each of the two files, twelve deaths in
// all, and then loads what it left behind. Any change to the order of steps in a save has to keep
// every one of these points loadable.
TEST(CatalogSave, AProcessDyingAnywhereInASaveLeavesALoadableOldOrNewCatalog) {
  using storage::Step;
  ProjectCatalog newer;
  append_activity(newer, "publish", "main:app", "success", std::nullopt, fixed(5));
  for (const char* file : {"catalog.backup.json", "catalog.json"}) {
    for (Step step : {Step::CreateTemp, Step::Write, Step::SyncFile, Step::Rename, Step::OpenDirectory,
                      Step::SyncDirectory}) {
      SCOPED_TRACE(std::string(file) + " step " + std::to_string(static_cast<int>(step)));
      CatalogFiles files;
      ASSERT_TRUE(save(files.primary, ProjectCatalog{}));
      // The save runs in a child so that its death does not end the test. _exit skips destructors
      // and exit handlers, so nothing gets to tidy up, much as in a crash.
      const int status = testing::run_in_child([&] {
        (void)save(files.primary, newer, Io{clock::now_millis, [&](Step s, const std::string& target) {
                                              // The slash in front makes the whole file name
                                              // match, so the child dies while handling the chosen
                                              // file and passes through the steps of the other
                                              // one.
                                              if (s == step && target.ends_with(std::string("/") + file)) _exit(42);
                                              return 0;
                                            }});
      });
      // Status 42 proves that the chosen step was reached; a save that skipped it would end with
      // another status and the round would test nothing.
      ASSERT_EQ(status, 42);
      auto loaded = load(files.primary);
      ASSERT_TRUE(loaded) << loaded.error();
      // A recovery would put its own entry in front and match neither catalog, so this also shows
      // that the primary itself stayed loadable.
      EXPECT_TRUE(*loaded == ProjectCatalog{} || *loaded == newer);
      EXPECT_EQ(loaded->activity.size(), loaded->activity.empty() ? 0u : 1u);
    }
  }
}

// ---- validation ------------------------------------------------------------------------------

TEST(CatalogValidate, CountLimitsAtNAndNPlusOne) {
  struct Limit {
    const char* message;
    // Appends n records that are valid and distinct, so the count is the one rule that can be
    // broken.
    std::function<void(ProjectCatalog&, std::size_t)> fill;
    std::size_t limit;
  };
  const std::vector<Limit> limits = {
      {"The project catalog contains too many links",
       [](ProjectCatalog& c, std::size_t n) {
         // Both the folder and the repository carry the index, because a repeat of either is
         // refused with a different message.
         for (std::size_t i = 0; i < n; ++i)
           c.links.push_back({"octo", local("main", "p" + std::to_string(i)), "r" + std::to_string(i), 1});
       },
       MAX_LINKS},
      {"The project catalog contains too many protected projects",
       [](ProjectCatalog& c, std::size_t n) {
         for (std::size_t i = 0; i < n; ++i)
           c.protections.push_back({local("main", "p" + std::to_string(i)), std::nullopt, std::nullopt, 1});
       },
       MAX_PROTECTIONS},
      {"The project catalog contains too many activity entries",
       [](ProjectCatalog& c, std::size_t n) {
         for (std::size_t i = 0; i < n; ++i) c.activity.push_back({"1-" + std::to_string(i), 1, "a", "t", "o", ""});
       },
       MAX_ACTIVITY},
      {"The project catalog contains too many discovery records",
       [](ProjectCatalog& c, std::size_t n) {
         for (std::size_t i = 0; i < n; ++i)
           c.discoveries.push_back({local("main", "p" + std::to_string(i)), 1, "first-seen", std::nullopt, std::nullopt});
       },
       MAX_DISCOVERIES},
      {"The project catalog contains too many coding-agent sessions",
       [](ProjectCatalog& c, std::size_t n) {
         // Each session belongs to a project of its own; otherwise the limit of 20 for one project
         // and agent would be hit before the overall one.
         for (std::size_t i = 0; i < n; ++i) c.agentSessions.push_back(session(i, local("main", "p" + std::to_string(i)), "claude", 1));
       },
       MAX_AGENT_SESSIONS},
  };
  for (const auto& l : limits) {
    SCOPED_TRACE(l.message);
    ProjectCatalog at_limit;
    // The limit itself is allowed and one more is refused, which catches a comparison that is off
    // by one.
    l.fill(at_limit, l.limit);
    EXPECT_TRUE(validate(at_limit));
    ProjectCatalog over;
    l.fill(over, l.limit + 1);
    auto r = validate(over);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), l.message);
  }
}

TEST(CatalogValidate, RulesAndTheirMessages) {
  const std::string two_byte_500(1000, 'x');
  std::string accented_500, accented_501;
  // Each é takes two bytes in UTF-8, so 500 of them are 1000 bytes. A limit counted in bytes would
  // refuse the 500-character reason that has to pass.
  for (int i = 0; i < 500; ++i) accented_500 += "é";
  accented_501 = accented_500 + "é";
  const std::string hex64 = std::string(64, 'A');
  struct Case {
    const char* name;
    // Changes an empty catalog, which is valid by itself, so the outcome comes from this change
    // alone.
    std::function<void(ProjectCatalog&)> change;
    std::string expected;  // empty: valid
  };
  // Most cases come in pairs around one rule, a value just allowed and one just refused. Reasons
  // and messages are measured in characters, while an activity's action and target are measured in
  // bytes.
  const std::vector<Case> cases = {
      {"folders differing in case are one project for links",
       [](ProjectCatalog& c) {
         c.links = {{"octo", local("main", "App"), "a", 1}, {"octo", local("main", "app"), "b", 1}};
       },
       "The project catalog links one local project more than once"},
      {"same folder under two roots",
       [](ProjectCatalog& c) {
         // The root is part of a project's identity, so the same folder name under another root is
         // a different project.
         c.links = {{"octo", local("main", "app"), "a", 1}, {"octo", local("other", "app"), "b", 1}};
       },
       ""},
      {"one repository under owners differing in case",
       [](ProjectCatalog& c) {
         c.links = {{"Octo", local("main", "a"), "Repo", 1}, {"octo", local("main", "b"), "repo", 1}};
       },
       "The project catalog links one GitHub repository more than once"},
      {"two unlinks under one owner",
       [](ProjectCatalog& c) {
         // A record without a repository marks an unlink. It takes no repository, so one owner may
         // have several.
         c.links = {{"octo", local("main", "a"), std::nullopt, 1}, {"octo", local("main", "b"), std::nullopt, 1}};
       },
       ""},
      {"unlink with an invalid owner",
       [](ProjectCatalog& c) { c.links = {{"-octo", local("main", "a"), std::nullopt, 1}}; },
       "Invalid GitHub repository coordinate"},
      {"protection without target",
       [](ProjectCatalog& c) { c.protections = {{std::nullopt, std::nullopt, std::nullopt, 1}}; },
       "A project protection has no target"},
      {"protection of a repository alone",
       [](ProjectCatalog& c) { c.protections = {{std::nullopt, RepoRequest{"octo", "app"}, std::nullopt, 1}}; }, ""},
      {"repository protected twice",
       [](ProjectCatalog& c) {
         // The second record names a different kind of target as well, yet the repeated repository
         // is enough to refuse the catalog. Owner and name are compared without regard to case.
         c.protections = {{std::nullopt, RepoRequest{"octo", "app"}, std::nullopt, 1},
                          {local("main", "x"), RepoRequest{"OCTO", "APP"}, std::nullopt, 1}};
       },
       "The project catalog protects one GitHub repository more than once"},
      {"local project protected twice",
       [](ProjectCatalog& c) {
         c.protections = {{local("main", "x"), std::nullopt, std::nullopt, 1},
                          {local("main", "X"), std::nullopt, std::nullopt, 1}};
       },
       "The project catalog protects one local project more than once"},
      {"reason of 500 two-byte characters",
       [&](ProjectCatalog& c) { c.protections = {{local("main", "x"), std::nullopt, accented_500, 1}}; }, ""},
      {"reason of 501 characters",
       [&](ProjectCatalog& c) { c.protections = {{local("main", "x"), std::nullopt, accented_501, 1}}; },
       "A project protection reason exceeds 500 characters"},
      {"activity with empty message",
       [](ProjectCatalog& c) { c.activity = {{"1-0", 1, "a", "t", "o", ""}}; }, ""},
      {"activity without message", [](ProjectCatalog& c) { c.activity = {{"1-0", 1, "a", "t", "o", std::nullopt}}; },
       ""},
      {"activity with empty outcome", [](ProjectCatalog& c) { c.activity = {{"1-0", 1, "a", "t", "", ""}}; },
       "The project catalog contains an invalid activity entry"},
      {"activity action of 81 bytes",
       [](ProjectCatalog& c) { c.activity = {{"1-0", 1, std::string(81, 'a'), "t", "o", ""}}; },
       "The project catalog contains an invalid activity entry"},
      {"activity target of 500 bytes and message of 1000 characters",
       [&](ProjectCatalog& c) { c.activity = {{"1-0", 1, "a", std::string(500, 't'), "o", accented_500 + accented_500}}; },
       ""},
      {"activity target of 501 bytes",
       [](ProjectCatalog& c) { c.activity = {{"1-0", 1, "a", std::string(501, 't'), "o", ""}}; },
       "The project catalog contains an invalid activity entry"},
      {"activity message of 1001 characters",
       [&](ProjectCatalog& c) { c.activity = {{"1-0", 1, "a", "t", "o", accented_500 + accented_501}}; },
       "The project catalog contains an invalid activity entry"},
      {"discovery with upper-case identity and the largest time",
       [&](ProjectCatalog& c) {
         // The largest time is itself allowed, and upper-case hex digits are accepted in a folder
         // identity. The cases below go one past each of these limits.
         c.discoveries = {{local("main", "x"), MAX_TIME, "folder-created", MAX_TIME, hex64}};
         c.discoveryTrackingStartedAt = MAX_TIME;
       },
       ""},
      {"tracking start beyond the largest time",
       [](ProjectCatalog& c) { c.discoveryTrackingStartedAt = MAX_TIME + 1; },
       "The project catalog contains an invalid discovery timestamp"},
      {"discovery time beyond the largest time",
       [](ProjectCatalog& c) { c.discoveries = {{local("main", "x"), MAX_TIME + 1, "first-seen", std::nullopt, std::nullopt}}; },
       "The project catalog contains an invalid discovery record"},
      {"identity of 63 digits",
       [](ProjectCatalog& c) { c.discoveries = {{local("main", "x"), 1, "first-seen", std::nullopt, std::string(63, 'a')}}; },
       "The project catalog contains an invalid discovery record"},
      {"identity with a g",
       [](ProjectCatalog& c) {
         c.discoveries = {{local("main", "x"), 1, "first-seen", std::nullopt, std::string(63, 'a') + "g"}};
       },
       "The project catalog contains an invalid discovery record"},
      {"source spelled with a capital",
       [](ProjectCatalog& c) { c.discoveries = {{local("main", "x"), 1, "First-seen", std::nullopt, std::nullopt}}; },
       "The project catalog contains an invalid discovery record"},
      {"one project tracked twice",
       [](ProjectCatalog& c) {
         // Discoveries treat Ä and ä as the same letter. Links do not: there the two spellings
         // count as separate projects.
         c.discoveries = {{local("main", "Ä"), 1, "first-seen", std::nullopt, std::nullopt},
                          {local("main", "ä"), 1, "first-seen", std::nullopt, std::nullopt}};
       },
       "The project catalog tracks one local project more than once"},
      {"duplicate session id",
       [](ProjectCatalog& c) {
         // The two sessions are in different projects, so an id has to be unique across the whole
         // catalog.
         c.agentSessions = {session(1, local("main", "a"), "claude", 1), session(1, local("main", "b"), "claude", 1)};
       },
       "The project catalog contains a duplicate coding-agent session"},
      {"session opened before it was created",
       [](ProjectCatalog& c) { c.agentSessions = {session(1, local("main", "a"), "claude", 1, 2)}; },
       "The project catalog contains an invalid coding-agent session"},
      {"invalid local reference in a session",
       [](ProjectCatalog& c) { c.agentSessions = {session(1, local("main", "a/b"), "claude", 1)}; },
       "The project catalog contains an invalid local project reference"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectCatalog catalog;
    c.change(catalog);
    auto r = validate(catalog);
    if (c.expected.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.expected);
    }
  }
}

// The limit of 20 applies to one exact combination of root, folder spelling and agent. The loop
// fills three such groups, 60 sessions in all, and one more for main, app and claude makes 21.
TEST(CatalogValidate, SessionsPerProjectAndAgent) {
  ProjectCatalog catalog;
  for (std::size_t i = 0; i < 20; ++i) {
    catalog.agentSessions.push_back(session(i, local("main", "app"), "claude", 1));
    // The offsets 100 and 200 keep the ids apart, as a duplicate id would be refused first.
    catalog.agentSessions.push_back(session(100 + i, local("main", "app"), "copilot", 1));
    catalog.agentSessions.push_back(session(200 + i, local("main", "App"), "claude", 1));
  }
  EXPECT_TRUE(validate(catalog));
  catalog.agentSessions.push_back(session(300, local("main", "app"), "claude", 1));
  auto r = validate(catalog);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The project catalog contains too many coding-agent sessions for one project");
}

// A folder must name a single entry directly under its root. A trailing slash or a trailing dot
// part is tolerated, but a leading dot part, a parent step, a nested path, an absolute path or a
// blank name is not.
TEST(CatalogValidate, LocalReferences) {
  for (const char* folder : {"app", "app/", "app/.", " app ", "é"}) {
    EXPECT_TRUE(validate_local(local("main", folder))) << folder;
  }
  // The longest root id and folder that are accepted; the refused list has each of them one
  // longer.
  EXPECT_TRUE(validate_local(local(std::string(100, 'r'), std::string(255, 'f'))));
  const std::vector<LocalProjectRequest> refused = {
      local("main", ""),      local("main", "  "),      local("main", "./app"), local("main", "../app"),
      local("main", "a/b"),   local("main", "/app"),    local("main", "."),     local("main", ".."),
      local("", "app"),       local(" ", "app"),        local(std::string(101, 'r'), "app"),
      local("main", std::string(256, 'f')),
  };
  for (const auto& l : refused) {
    auto r = validate_local(l);
    ASSERT_FALSE(r) << l.rootId << " / " << l.folder;
    EXPECT_EQ(r.error(), "The project catalog contains an invalid local project reference");
  }
}

TEST(CatalogValidate, AgentSessionFields) {
  const std::string id = uuid(1);
  // Equal creation and opening times are allowed. The calls below show that upper-case, braced and
  // unhyphenated UUIDs pass as well, and that a name may have 120 characters.
  EXPECT_TRUE(validate_agent_session_fields(id, "claude", "Fix the build", 1, 1));
  EXPECT_TRUE(validate_agent_session_fields("A1B2C3D4-0000-4000-8000-00000000000F", "copilot", "x", 1, 2));
  EXPECT_TRUE(validate_agent_session_fields("{" + id + "}", "claude", std::string(120, 'n'), 0, MAX_TIME));
  EXPECT_TRUE(validate_agent_session_fields("00000000000040008000000000000001", "claude", "n", 0, 0));
  struct Case {
    std::string id, agent, name;
    std::uint64_t created, opened;
  };
  // Each row breaks one rule: the id form, the exact agent name, outer spaces, control characters
  // including the non-ASCII U+0085, the name length, or the order and range of the times.
  const std::vector<Case> refused = {
      {"not-a-uuid", "claude", "n", 1, 1},        {id, "Claude", "n", 1, 1},
      {id, "claude", " n", 1, 1},                 {id, "claude", "n ", 1, 1},
      {id, "claude", "a\tb", 1, 1},               {id, "claude", "a\u0085b", 1, 1},
      {id, "claude", "", 1, 1},                   {id, "claude", std::string(121, 'n'), 1, 1},
      {id, "claude", "n", 2, 1},                  {id, "claude", "n", 0, MAX_TIME + 1},
  };
  for (const auto& c : refused) {
    auto r = validate_agent_session_fields(c.id, c.agent, c.name, c.created, c.opened);
    ASSERT_FALSE(r) << c.id << " " << c.agent << " [" << c.name << "]";
    EXPECT_EQ(r.error(), "The project catalog contains an invalid coding-agent session");
  }
}

TEST(CatalogKeys, LocalKeyAndSameLocal) {
  // The length is given because the key contains a zero byte, at which a plain C string would end:
  // 4 bytes for main, 1 for the separator, 2 for ä and 2 for pp make 9.
  EXPECT_EQ(local_key(local("main", "ÄPP")), std::string("main\0äpp", 9));
  EXPECT_TRUE(same_local(local("main", "App"), local("main", "aPP")));
  // This comparison folds ASCII letters alone, whereas local_key also lowers Ä. Swapping one for
  // the other would change which projects count as the same. The root id is compared exactly.
  EXPECT_FALSE(same_local(local("main", "Äpp"), local("main", "äpp")));
  EXPECT_FALSE(same_local(local("Main", "app"), local("main", "app")));
}

// ---- links and protections -------------------------------------------------------------------

TEST(CatalogLinks, SetLinkReplacesTheProjectsRecordAndRefusesATakenRepository) {
  ProjectCatalog catalog;
  ASSERT_TRUE(set_link(catalog, "Octo", local("main", "p"), std::string("Repo"), fixed(10)));
  ASSERT_EQ(catalog.links.size(), 1u);
  // The owner is stored in lower case, but the repository keeps its spelling, and the activity
  // message shows both as they were given.
  EXPECT_EQ(catalog.links[0], (ProjectLinkRecord{"octo", local("main", "p"), std::string("Repo"), 10}));
  EXPECT_EQ(catalog.activity[0].action, "link");
  EXPECT_EQ(catalog.activity[0].target, "main:p");
  EXPECT_EQ(catalog.activity[0].message, "Linked to Octo/Repo");

  // Another project may not take the same repository, whatever the letter case.
  const ProjectCatalog before = catalog;
  auto taken = set_link(catalog, "OCTO", local("main", "q"), std::string("repo"), fixed(11));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "OCTO/repo is already linked to another local project");
  // Comparing the whole catalog shows that a refusal adds no activity entry either.
  EXPECT_EQ(catalog, before);

  // The same project (folder in other ASCII case) relinks: one fresh record.
  ASSERT_TRUE(set_link(catalog, "octo", local("main", "P"), std::string("Repo"), fixed(12)));
  ASSERT_EQ(catalog.links.size(), 1u);
  EXPECT_EQ(catalog.links[0].updatedAt, 12u);

  // An unlink replaces it too.
  ASSERT_TRUE(set_link(catalog, "octo", local("main", "p"), std::nullopt, fixed(13)));
  // An unlink stays as a record without a repository, because it has to remember that automatic
  // matching is off for this project. Removing the record is the job of clear_link.
  ASSERT_EQ(catalog.links.size(), 1u);
  EXPECT_EQ(catalog.links[0].repository, std::nullopt);
  EXPECT_EQ(catalog.activity[0].action, "unlink");
  EXPECT_EQ(catalog.activity[0].message, "Automatic matching disabled");

  // The owner is checked even though an unlink names no repository.
  auto bad = set_link(catalog, "-octo", local("main", "p"), std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid GitHub repository coordinate");

  // Non-ASCII case differences are another project for links.
  ASSERT_TRUE(set_link(catalog, "octo", local("main", "Äpp"), std::string("a")));
  ASSERT_TRUE(set_link(catalog, "octo", local("main", "äpp"), std::string("b")));
  // The unlink record for p and one record for each of the two spellings.
  EXPECT_EQ(catalog.links.size(), 3u);
}

TEST(CatalogLinks, ClearLinkRemovesOnlyTheOwnersRecordAndAlwaysLogs) {
  ProjectCatalog catalog;
  ASSERT_TRUE(set_link(catalog, "octo", local("main", "p"), std::string("r")));
  clear_link(catalog, "other", local("main", "p"));
  // The project matches but the owner does not, so the record stays, although the activity entry
  // is still added.
  EXPECT_EQ(catalog.links.size(), 1u);
  EXPECT_EQ(catalog.activity[0].action, "automatic-matching");
  EXPECT_EQ(catalog.activity[0].message, "Automatic matching restored");
  // Owner and folder are both matched without regard to ASCII case, so this call removes the
  // record stored for octo and p.
  clear_link(catalog, "OCTO", local("main", "P"));
  EXPECT_TRUE(catalog.links.empty());
}

TEST(CatalogProtections, UnprotectingOneTargetKeepsTheOtherProtected) {
  ProjectCatalog catalog;
  const RepoRequest repo{"octo", "app"};
  // One record covers both targets and shares one reason, which is stored without its outer
  // spaces.
  ASSERT_TRUE(set_protection(catalog, local("main", "app"), repo, true, std::string("  keep  "), fixed(3)));
  ASSERT_EQ(catalog.protections.size(), 1u);
  EXPECT_EQ(catalog.protections[0].reason, "keep");
  EXPECT_EQ(catalog.activity[0].target, "main:app + octo/app");
  EXPECT_EQ(catalog.activity[0].message, "Destructive actions are blocked");

  // Unprotecting the repository must not drop the whole record, since the local project would
  // silently lose its protection and its reason.
  ASSERT_TRUE(set_protection(catalog, std::nullopt, RepoRequest{"OCTO", "APP"}, false, std::nullopt));
  EXPECT_FALSE(github_protection(catalog, repo));
  auto still = local_protection(catalog, local("main", "APP"));
  ASSERT_TRUE(still);
  EXPECT_EQ(still->reason, "keep");
  EXPECT_EQ(catalog.activity[0].action, "unprotect");
  EXPECT_EQ(catalog.activity[0].target, "OCTO/APP");
  EXPECT_EQ(catalog.activity[0].message, "Destructive actions are allowed");
  // What is left must still have a target, because validation refuses a protection without one.
  EXPECT_TRUE(validate(catalog));

  // Protecting again replaces the record of that target instead of adding a second one.
  ASSERT_TRUE(set_protection(catalog, local("main", "app"), std::nullopt, true, std::string("   ")));
  ASSERT_EQ(catalog.protections.size(), 1u);
  // A reason made up of spaces is stored as no reason, and the earlier keep does not carry over to
  // the new record.
  EXPECT_EQ(catalog.protections[0].reason, std::nullopt);
}

TEST(CatalogProtections, Refusals) {
  ProjectCatalog catalog;
  auto none = set_protection(catalog, std::nullopt, std::nullopt, true, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Choose a local project or GitHub repository to protect");
  auto bad_repo = set_protection(catalog, std::nullopt, RepoRequest{"octo", ".."}, true, std::nullopt);
  ASSERT_FALSE(bad_repo);
  EXPECT_EQ(bad_repo.error(), "Invalid GitHub repository coordinate");
  std::string reason(500, 'r');
  EXPECT_TRUE(set_protection(catalog, local("main", "a"), std::nullopt, true, reason));
  // The length of the reason is checked even when protection is being switched off.
  auto too_long = set_protection(catalog, local("main", "a"), std::nullopt, false, reason + "r");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "Project protection reasons cannot exceed 500 characters");
}

// ---- activity --------------------------------------------------------------------------------

TEST(CatalogActivity, SequenceCapAndCutOnCharacterBoundaries) {
  ProjectCatalog a, b;
  // The counter is shared by the whole process and earlier tests may have advanced it, so its
  // current value is read instead of assuming a start. Both catalogs draw from it, which keeps ids
  // apart even at the same time: 5-n and then 5-(n+1).
  const std::uint64_t first = ACTIVITY_SEQUENCE.load();
  append_activity(a, "x", "t", "success", std::nullopt, fixed(5));
  append_activity(b, "x", "t", "success", std::nullopt, fixed(5));
  EXPECT_EQ(a.activity[0].id, "5-" + std::to_string(first));
  EXPECT_EQ(b.activity[0].id, "5-" + std::to_string(first + 1));
  EXPECT_EQ(a.activity[0].message, std::nullopt);

  ProjectCatalog full;
  // These 500 entries fill the log from a0 to a499. One more drops the oldest, a0, so a1 is left
  // at the back.
  for (int i = 0; i < 500; ++i) append_activity(full, "a" + std::to_string(i), "t", "success", std::nullopt);
  append_activity(full, "newest", "t", "success", std::nullopt);
  ASSERT_EQ(full.activity.size(), 500u);
  EXPECT_EQ(full.activity.front().action, "newest");
  EXPECT_EQ(full.activity.back().action, "a1");

  // A target of 499 ASCII bytes and a two-byte character is cut before that character.
  std::string target = std::string(499, 't') + "é";
  std::string message;
  for (int i = 0; i < 1001; ++i) message += "ü";
  ProjectCatalog cut;
  append_activity(cut, "open-todo", target, "success", message);
  EXPECT_EQ(cut.activity[0].target, std::string(499, 't'));
  // The 1001 two-byte characters are cut to 1000, which is 2000 bytes. The target limit counts
  // bytes instead: é would fill bytes 500 and 501, so it is left out whole rather than split.
  EXPECT_EQ(cut.activity[0].message->size(), 2000u);
  EXPECT_TRUE(validate(cut));
}

TEST(CatalogActivity, AnEntryWithoutMessageSurvivesSaveAndLoad) {
  CatalogFiles files;
  ProjectCatalog catalog;
  append_activity(catalog, "git-init", "main:app", "success", std::nullopt, fixed(5));
  ASSERT_TRUE(save(files.primary, catalog));
  // A missing message is written as null, not as an empty string, so the two remain distinct after
  // a reload.
  EXPECT_NE(read_file(files.primary).find("\"message\": null"), std::string::npos);
  auto loaded = load(files.primary);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, catalog);
  // A message key left out entirely reads as none too.
  auto parsed = parse(R"({"schemaVersion": 3, "activity": [{"id": "1-0", "timestamp": 1, "action": "a",
    "target": "t", "outcome": "o"}]})",
                      "test");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->catalog.activity[0].message, std::nullopt);
}

// ---- discovery reconciliation ----------------------------------------------------------------

models::ScanEntry entry(std::string root, std::string folder, std::optional<std::uint64_t> created,
                        std::optional<std::string> identity) {
  // The discovery time and source stay unset here; filling them in is the task of
  // reconcile_discoveries, and the tests read them back from the entries.
  models::ScanEntry e;
  e.rootId = std::move(root);
  e.folder = std::move(folder);
  e.folderCreatedAt = created;
  e.folderIdentity = std::move(identity);
  return e;
}

// Folder identities have to be 64 hex digits to pass validation, so these two are the shortest way
// to get valid and different ones.
const std::string ID_A(64, 'a');
const std::string ID_B(64, 'b');

TEST(CatalogDiscoveries, FirstFullScanDatesByCreationAndStartsTracking) {
  ProjectCatalog catalog;
  std::vector<models::ScanEntry> entries = {entry("main", "zeta", 100, ID_A), entry("main", "Alpha", std::nullopt, ID_B),
                                            entry("main", "skewed", 5000, std::nullopt)};
  const std::unordered_set<std::string> roots = {"main"};
  // The pointer to a set of scanned roots marks a full scan, and a null pointer marks a delta
  // scan. The call returns a result around a bool: the result tells whether it worked, the bool
  // whether the catalog changed and needs saving.
  auto changed = reconcile_discoveries(catalog, entries, {}, roots, &roots, fixed(1000));
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  // Tracking starts with this scan. Until then a folder's creation time is the best date
  // available, so it is used where it is known, but capped at the current time.
  EXPECT_EQ(catalog.discoveryTrackingStartedAt, 1000u);
  EXPECT_EQ(entries[0].discoveredAt, 100u);
  EXPECT_EQ(entries[0].discoverySource, "folder-created");
  EXPECT_EQ(entries[1].discoveredAt, 1000u);
  EXPECT_EQ(entries[1].discoverySource, "first-seen");
  EXPECT_EQ(entries[2].discoveredAt, 1000u);  // creation after now: now
  EXPECT_EQ(entries[2].discoverySource, "folder-created");
  ASSERT_EQ(catalog.discoveries.size(), 3u);
  // Records are ordered by folder, not in the order of the scan, which was zeta, Alpha, skewed.
  EXPECT_EQ(catalog.discoveries[0].local.folder, "Alpha");
  EXPECT_EQ(catalog.discoveries[1].local.folder, "skewed");
  EXPECT_EQ(catalog.discoveries[2].local.folder, "zeta");
  EXPECT_TRUE(validate(catalog));

  // Nothing new: no change, entries still filled, a case-only rename keeps the first spelling.
  std::vector<models::ScanEntry> again = {entry("main", "ZETA", 100, ID_A)};
  auto unchanged = reconcile_discoveries(catalog, again, {}, roots, &roots, fixed(2000));
  ASSERT_TRUE(unchanged);
  // An unchanged catalog is reported as false, yet the entry still gets its date from the stored
  // record.
  EXPECT_FALSE(*unchanged);
  EXPECT_EQ(again[0].discoveredAt, 100u);
  EXPECT_EQ(catalog.discoveries[2].local.folder, "zeta");

  // After tracking started, a new project is first-seen now whatever its creation time.
  std::vector<models::ScanEntry> later = {entry("main", "new", 50, std::nullopt)};
  // The folder was created at 50 but is dated 3000: once tracking has started, the moment of first
  // sight counts.
  ASSERT_TRUE(reconcile_discoveries(catalog, later, {}, roots, &roots, fixed(3000)));
  EXPECT_EQ(later[0].discoveredAt, 3000u);
  EXPECT_EQ(later[0].discoverySource, "first-seen");

  // Re-created folder (new identity): reset to first-seen now.
  std::vector<models::ScanEntry> recreated = {entry("main", "zeta", 100, ID_B)};
  // The stored identity was ID_A and the scan reports ID_B under the same name, so this is taken
  // for a new folder and the old date of 100 is dropped.
  ASSERT_TRUE(*reconcile_discoveries(catalog, recreated, {}, roots, &roots, fixed(4000)));
  EXPECT_EQ(recreated[0].discoveredAt, 4000u);
  EXPECT_EQ(recreated[0].discoverySource, "first-seen");
  EXPECT_EQ(catalog.discoveries.back().folderIdentity, ID_B);
}

TEST(CatalogDiscoveries, TrackingRootsRemovalsAndFill) {
  const std::unordered_set<std::string> roots = {"main", "side"};
  // Passed as the set of scanned roots, this stands for a full scan in which no root could be
  // read.
  const std::unordered_set<std::string> none;
  ProjectCatalog catalog;
  // A full scan in which every root failed and a delta scan both leave tracking off.
  std::vector<models::ScanEntry> first = {entry("main", "a", 10, std::nullopt), entry("side", "b", 20, std::nullopt)};
  ASSERT_TRUE(*reconcile_discoveries(catalog, first, {}, roots, &none, fixed(100)));
  EXPECT_FALSE(catalog.discoveryTrackingStartedAt);
  std::vector<models::ScanEntry> delta = {entry("main", "c", 30, std::nullopt)};
  ASSERT_TRUE(*reconcile_discoveries(catalog, delta, {}, roots, nullptr, fixed(200)));
  EXPECT_FALSE(catalog.discoveryTrackingStartedAt);
  // With tracking still off, even a delta scan dates a new project by its creation time.
  EXPECT_EQ(delta[0].discoverySource, "folder-created");

  // A missing identity is filled and counts as a change.
  std::vector<models::ScanEntry> fill = {entry("main", "a", 10, ID_A)};
  // Gaining an identity where none was stored is not a re-created folder: the record keeps its
  // date of 10 and its identity is completed.
  ASSERT_TRUE(*reconcile_discoveries(catalog, fill, {}, roots, nullptr, fixed(300)));
  EXPECT_EQ(catalog.discoveries[0].folderIdentity, ID_A);
  EXPECT_EQ(fill[0].discoveredAt, 10u);

  // A delta scan's removals drop records by local key; a full scan never drops a vanished project.
  std::vector<models::ScanEntry> nothing;
  // The removal is spelled C while the record says c, so removals match without regard to case.
  // The records of a and b remain.
  ASSERT_TRUE(*reconcile_discoveries(catalog, nothing, {local("main", "C")}, roots, nullptr, fixed(400)));
  EXPECT_EQ(catalog.discoveries.size(), 2u);
  // Both projects are absent from the scan, yet nothing is dropped and no change is reported. A
  // failed scan therefore cannot erase discovery dates.
  EXPECT_FALSE(*reconcile_discoveries(catalog, nothing, {}, roots, &none, fixed(400)));
  // A root leaving the configuration drops its records.
  ASSERT_TRUE(*reconcile_discoveries(catalog, nothing, {}, {"main"}, nullptr, fixed(500)));
  ASSERT_EQ(catalog.discoveries.size(), 1u);
  EXPECT_EQ(catalog.discoveries[0].local.rootId, "main");
}

TEST(CatalogDiscoveries, RefusesTheRecordBeyondTheLimit) {
  ProjectCatalog catalog;
  for (std::size_t i = 0; i < MAX_DISCOVERIES; ++i) {
    catalog.discoveries.push_back({local("main", "p" + std::to_string(i)), 1, "first-seen", std::nullopt, std::nullopt});
  }
  const std::unordered_set<std::string> roots = {"main"};
  std::vector<models::ScanEntry> known = {entry("main", "p7", std::nullopt, std::nullopt)};
  // A full catalog still accepts a scan of known projects, since p7 needs no new record. The limit
  // matters only when one has to be added.
  EXPECT_TRUE(reconcile_discoveries(catalog, known, {}, roots, nullptr, fixed(2)));
  std::vector<models::ScanEntry> unknown = {entry("main", "new", std::nullopt, std::nullopt)};
  auto r = reconcile_discoveries(catalog, unknown, {}, roots, nullptr, fixed(2));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The project catalog contains too many discovery records");
}

// ---- agent sessions --------------------------------------------------------------------------

TEST(CatalogSessions, PerProjectEvictionAndRollback) {
  ProjectCatalog catalog;
  const auto app = local("main", "app");
  for (std::size_t i = 0; i < 20; ++i) {
    // The opening times run from 100 to 119, so number 0 is the least recently opened and the one
    // to be evicted.
    catalog.agentSessions.push_back(session(i, app, "claude", 100 + i, 1));
  }
  // Other agents and other spellings of the folder do not count.
  catalog.agentSessions.push_back(session(50, app, "copilot", 1, 1));
  catalog.agentSessions.push_back(session(51, local("main", "App"), "claude", 1, 1));
  // Registration leaves the list sorted with the latest opening first. Sorting before the copy is
  // taken lets the rollback be compared with it record by record.
  sort_agent_sessions(catalog.agentSessions);
  const ProjectCatalog before = catalog;

  auto reg = register_agent_session(catalog, app, "claude", uuid(99), "New work", fixed(1000));
  ASSERT_TRUE(reg) << reg.error();
  ASSERT_EQ(reg->evicted.size(), 1u);
  EXPECT_EQ(reg->evicted[0].id, uuid(0));  // opened least recently
  EXPECT_EQ(reg->record.name, "New work");
  EXPECT_EQ(reg->record.createdAt, 1000u);
  EXPECT_EQ(reg->record.lastOpenedAt, 1000u);
  EXPECT_EQ(catalog.agentSessions.front().id, uuid(99));
  // One session came in and one went out, so the size is unchanged.
  EXPECT_EQ(catalog.agentSessions.size(), before.agentSessions.size());
  EXPECT_TRUE(validate(catalog));

  // The registration result carries the evicted record, so undoing it removes the new session and
  // puts the old one back, leaving the catalog exactly as before.
  ASSERT_TRUE(rollback_agent_session_registration(catalog, *reg));
  EXPECT_EQ(catalog, before);
  // The new record is already gone, so a second rollback is refused instead of restoring the
  // evicted session twice.
  auto twice = rollback_agent_session_registration(catalog, *reg);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "The unused coding-agent session record is no longer available");
}

TEST(CatalogSessions, OverallBoundEvictsTheLeastRecentlyOpened) {
  ProjectCatalog catalog;
  for (std::size_t i = 0; i < MAX_AGENT_SESSIONS; ++i) {
    // Two sessions share the oldest opening time; the older creation loses.
    const std::uint64_t opened = (i == 5 || i == 6) ? 10 : 1000 + i;
    catalog.agentSessions.push_back(
        session(i, local("main", "p" + std::to_string(i)), "claude", opened, i == 6 ? 1 : 5));
  }
  auto reg = register_agent_session(catalog, local("main", "app"), "claude", uuid(9999), "n", fixed(50000));
  ASSERT_TRUE(reg) << reg.error();
  ASSERT_EQ(reg->evicted.size(), 1u);
  EXPECT_EQ(reg->evicted[0].id, uuid(6));
  EXPECT_EQ(catalog.agentSessions.size(), MAX_AGENT_SESSIONS);
  EXPECT_TRUE(validate(catalog));
}

TEST(CatalogSessions, TouchLookupAndRefusals) {
  ProjectCatalog catalog;
  const auto app = local("main", "app");
  ASSERT_TRUE(register_agent_session(catalog, app, "claude", uuid(1), "one", fixed(10)));
  ASSERT_TRUE(register_agent_session(catalog, app, "claude", uuid(2), "two", fixed(20)));
  EXPECT_EQ(catalog.agentSessions.front().id, uuid(2));

  // Opening a session again updates its time and moves it to the front, ahead of the session
  // opened at 20.
  auto touched = touch_agent_session(catalog, app, "claude", uuid(1), fixed(30));
  ASSERT_TRUE(touched);
  EXPECT_EQ(touched->lastOpenedAt, 30u);
  EXPECT_EQ(catalog.agentSessions.front().id, uuid(1));
  // Sessions match the folder by exact spelling, unlike links, so App does not find the session
  // stored for app.
  auto other_case = touch_agent_session(catalog, local("main", "App"), "claude", uuid(1), fixed(40));
  ASSERT_FALSE(other_case);
  EXPECT_EQ(other_case.error(), "The selected coding-agent session is no longer available");
  EXPECT_TRUE(agent_session(catalog, app, "claude", uuid(2)));
  EXPECT_FALSE(agent_session(catalog, app, "copilot", uuid(2)));

  // Registered while the clock ran ahead, opened again once it is set back: the record stays valid.
  ASSERT_TRUE(register_agent_session(catalog, app, "copilot", uuid(4), "ahead", fixed(5'000)));
  // The clock now says 50, but the opening time stays at 5000. Storing 50 would put the opening
  // before the creation, and validation would refuse the whole catalog.
  auto behind = touch_agent_session(catalog, app, "copilot", uuid(4), fixed(50));
  ASSERT_TRUE(behind);
  EXPECT_EQ(behind->createdAt, 5'000u);
  EXPECT_EQ(behind->lastOpenedAt, 5'000u);
  EXPECT_TRUE(validate(catalog));

  // The id belongs to a claude session and is tried for copilot, so the check for a used id spans
  // agents.
  auto dup = register_agent_session(catalog, app, "copilot", uuid(1), "x");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "The generated coding-agent session ID already exists");
  auto bad_name = register_agent_session(catalog, app, "claude", uuid(3), std::string(121, 'n'));
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error(), "The project catalog contains an invalid coding-agent session");
  // An invalid folder is reported with the message for local references, not the one for session
  // fields.
  auto bad_local = register_agent_session(catalog, local("main", "../x"), "claude", uuid(3), "n");
  ASSERT_FALSE(bad_local);
  EXPECT_EQ(bad_local.error(), "The project catalog contains an invalid local project reference");
}

}  // namespace
}  // namespace quillbox::catalog
