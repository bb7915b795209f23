/*
 * Checks how workspace settings are validated, loaded and saved, using real files in a scratch
 * directory for each case. normalize decides what is acceptable; save runs that check, copies the
 * current primary file to the backup and then replaces the primary. load tries the primary, then
 * the backup, then built-in defaults, keeps a rejected file aside as the invalid copy where it
 * can, and describes what happened in the warning field. The tests steer failures through a
 * callback that gets a storage step and its target path and returns 0 or an error number.
 */
#include "workspace_settings.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "json/record.hpp"
#include "support/files.hpp"

namespace quillbox::workspace_settings {
namespace {

using models::WorkspaceRoot;
using models::WorkspaceSettings;
using testing::ScratchDir;
using testing::read_file;
using testing::write_file;

// Takes the wording from the C library, so the expected messages do not depend on its exact text.
std::string reason(int code) { return std::strerror(code); }

WorkspaceSettings settings_of(std::vector<WorkspaceRoot> roots, std::string default_id = "") {
  WorkspaceSettings s;
  s.schemaVersion = 1;
  // Read before the roots are moved away in the next line. An empty default_id picks the first
  // root, so the list must not be empty in that case.
  s.defaultRootId = default_id.empty() ? roots.front().id : default_id;
  s.roots = std::move(roots);
  return s;
}

// Throws if the path does not exist. Expected paths go through it because normalize resolves
// links, and the scratch directory may itself be reached through one.
std::string canonical(const std::string& path) { return std::filesystem::canonical(path).string(); }

// The members build on one another in declaration order, starting from dir. Only the primary path
// is ever passed to load and save, which find the backup and invalid files beside it by name.
struct Workspace {
  ScratchDir dir;
  std::string data = dir / "data";
  std::string primary = data + "/workspace.json";
  std::string backup = data + "/workspace.backup.json";
  std::string invalid = data + "/workspace.invalid.json";
  std::string builds = dir / "Builds";
  // The builds folder is given explicitly, so the home directory beside it is not needed for the
  // defaults.
  Environment env{builds, dir / "home"};
  // Creates the settings folder only. The builds folder is left out on purpose, because a first
  // start has to create it.
  Workspace() { std::filesystem::create_directories(data); }
  std::string folder(const std::string& name) {
    std::filesystem::create_directories(dir / name);
    return canonical(dir / name);
  }
};

TEST(DefaultBuildsDir, FromTheVariableOrTheHomeDirectory) {
  // The variable wins and is returned untouched, blanks and relative path included. A relative
  // value is turned down later, when the default settings are checked.
  EXPECT_EQ(*default_builds_dir({std::string(" rel/x "), std::nullopt}), " rel/x ");
  EXPECT_EQ(*default_builds_dir({std::nullopt, std::string("/home/u")}), "/home/u/Tembrook/Builds");
  auto none = default_builds_dir({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Could not determine the home directory");
}

TEST(Normalize, Refusals) {
  Workspace ws;
  const std::string a = ws.folder("a");
  const std::string ab = ws.folder("ab");
  const std::string a_inner = ws.folder("a/b");
  std::string long_id(100, 'i');
  std::vector<WorkspaceRoot> many;
  // Without current settings, folders that do not exist are accepted, so the paths can be
  // invented. That leaves the number of roots as the only thing that differs between the cases of
  // 32 and 33.
  for (int i = 0; i < 33; ++i) many.push_back({"r" + std::to_string(i), "R", "/nonexistent/r" + std::to_string(i)});
  struct Case {
    const char* name;
    WorkspaceSettings settings;
    std::string expected;  // empty: accepted
  };
  // The id, label and folder are all valid, so the schema number is the only reason for refusal.
  WorkspaceSettings v2 = settings_of({{"a", "A", a}});
  v2.schemaVersion = 2;
  // Each case breaks one rule, often right beside an accepted neighbour: 100 and 101 characters
  // for an id, or a and ab against a and a/b for overlap, which goes by whole path components. Two
  // ids or two paths that differ only in case count as duplicates, yet the default has to match
  // its root's id exactly, so "Main" does not find "main".
  const std::vector<Case> cases = {
      {"schema", v2, "Unsupported workspace settings schema version 2; expected 1"},
      {"no roots", WorkspaceSettings{1, "a", {}, std::nullopt}, "Configure between 1 and 32 workspace roots"},
      {"33 roots", settings_of(many), "Configure between 1 and 32 workspace roots"},
      {"32 roots", settings_of(std::vector<WorkspaceRoot>(many.begin(), many.begin() + 32)), ""},
      {"id of 100", settings_of({{long_id, "A", a}}), ""},
      {"id of 101", settings_of({{long_id + "i", "A", a}}), "Invalid workspace root id " + long_id + "i"},
      {"id with a dot", settings_of({{"a.b", "A", a}}), "Invalid workspace root id a.b"},
      {"blank label", settings_of({{"a", "   ", a}}), "Workspace root labels must contain 1-80 characters"},
      {"label of 81", settings_of({{"a", std::string(81, 'l'), a}}),
       "Workspace root labels must contain 1-80 characters"},
      {"tilde path", settings_of({{"a", "Home", "~/x"}}), "Workspace root Home must use an absolute path"},
      {"dot-dot path", settings_of({{"a", "Up", "/Users/x/../y"}}),
       "Workspace root Up must not contain . or .. path components"},
      {"dot path", settings_of({{"a", "Dot", "/nonexistent/./y"}}), ""},
      {"file as root", settings_of({{"a", "File", ws.dir / "file"}}), "Workspace root File is not a directory"},
      {"ids differing in case", settings_of({{"main", "A", a}, {"MAIN", "B", ab}}), "Duplicate workspace root id MAIN"},
      {"paths differing in case", settings_of({{"x", "A", "/nonexistent/P"}, {"y", "B", "/nonexistent/p"}}),
       "Duplicate workspace root path /nonexistent/p"},
      {"nested roots", settings_of({{"x", "A", a}, {"y", "B", a_inner}}),
       "Workspace roots cannot overlap: " + a + " and " + a_inner},
      {"sibling prefix", settings_of({{"x", "A", a}, {"y", "B", ab}}), ""},
      {"default in other case", settings_of({{"main", "A", a}}, "Main"), "The default workspace root is missing"},
  };
  // The table only names this file; it has to exist before normalize looks at it, or the path
  // would count as a missing folder and be accepted.
  write_file(ws.dir / "file", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = normalize(c.settings);
    if (c.expected.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.expected);
    }
  }
}

TEST(Normalize, TrimsCanonicalizesAndClearsTheWarning) {
  Workspace ws;
  const std::string real = ws.folder("real");
  std::filesystem::create_directory_symlink(real, ws.dir / "link");
  std::string accented;
  // The letter takes two bytes in UTF-8, so the label has 80 characters in 160 bytes. It passes
  // because the limit counts characters.
  for (int i = 0; i < 80; ++i) accented += "é";
  // The path combines blanks at both ends, a trailing slash and a symbolic link, and has to come
  // out as the plain path of the real folder.
  WorkspaceSettings in = settings_of({{"a", "  Work  ", "  " + (ws.dir / "link") + "/ "}, {"b", accented, "/nowhere/b"}});
  // The warning is something load reports to the reader, so a value that comes in with the
  // settings is thrown away.
  in.warning = "from the page";
  auto out = normalize(in);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->roots[0].label, "Work");
  EXPECT_EQ(out->roots[0].path, real);
  EXPECT_EQ(out->roots[1].path, "/nowhere/b");  // missing folder kept as written
  EXPECT_EQ(out->warning, std::nullopt);
}

TEST(Normalize, AgainstCurrentSettings) {
  Workspace ws;
  const std::string kept = ws.folder("kept");
  WorkspaceSettings current = settings_of({{"a", "A", kept}});

  // A new root must resolve.
  auto added = normalize(settings_of({{"a", "A", kept}, {"b", "New", "/nowhere/new"}}), &current);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "Could not resolve workspace root New at /nowhere/new: " + reason(ENOENT));

  // An unchanged root whose folder vanished is kept.
  std::filesystem::remove(kept);
  auto vanished = normalize(current, &current);
  ASSERT_TRUE(vanished) << vanished.error();
  EXPECT_EQ(vanished->roots[0].path, kept);

  // An unchanged root that now resolves elsewhere must be reselected.
  const std::string elsewhere = ws.folder("elsewhere");
  // The stored text is the same, but it now leads to another folder. Following it silently would
  // swap the projects behind the root.
  std::filesystem::create_directory_symlink(elsewhere, kept);
  auto moved = normalize(current, &current);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "Workspace root A changed location; reselect it before saving");
}

TEST(WorkspaceLoad, FirstStartWritesTheDefaults) {
  Workspace ws;
  auto loaded = load(ws.primary, ws.env);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->warning, std::nullopt);
  ASSERT_EQ(loaded->roots.size(), 1u);
  // The builds folder did not exist before, and canonical would throw if load had not created it.
  EXPECT_EQ(loaded->roots[0], (WorkspaceRoot{"tembrook-builds", "Builds", canonical(ws.builds)}));
  EXPECT_EQ(loaded->defaultRootId, "tembrook-builds");
  // The returned settings and the file agree exactly, with one newline at the end. An absent
  // warning is written as null and not left out.
  EXPECT_EQ(read_file(ws.primary), json::write_pretty(*loaded) + "\n");
  EXPECT_NE(read_file(ws.primary).find("\"warning\": null"), std::string::npos);
}

TEST(WorkspaceLoad, FirstStartWarnings) {
  {
    // The default folder cannot be created (a file stands in its way).
    Workspace ws;
    write_file(ws.dir / "blocker", "");
    // A regular file stands where a parent directory is needed, so creating the folder gives
    // ENOTDIR. Loading still succeeds, and the trouble is only reported as a warning.
    ws.env.builds_dir = ws.dir / "blocker/Builds";
    auto loaded = load(ws.primary, ws.env);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->warning, "The default workspace could not be created at " + *ws.env.builds_dir + ": " +
                                   reason(ENOTDIR));
  }
  {
    // The first file cannot be written: the persist sentence replaces any warning of the defaults.
    Workspace ws;
    ws.env.builds_dir = ws.dir / "blocker/Builds";
    write_file(ws.dir / "blocker", "");
    // Fails each write, so the first settings file cannot be stored. The blocked builds folder
    // would give a warning too, which shows which of the two sentences is kept.
    auto loaded = load(ws.primary, ws.env, [](storage::Step step, const std::string&) {
      return step == storage::Step::Write ? ENOSPC : 0;
    });
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->warning, "Quillbox could not persist the initial workspace settings: Could not write workspace "
                               "settings safely: " +
                                   reason(ENOSPC));
    // The failed write leaves nothing under the final name, so the next start counts as a first
    // start again.
    EXPECT_FALSE(testing::exists(ws.primary));
  }
  {
    // No defaults can be built: start-up fails.
    Workspace ws;
    // With a relative builds path and no home directory, the defaults themselves fail the absolute
    // path rule. This is the one case here in which load returns an error.
    ws.env = Environment{std::string("relative/builds"), std::nullopt};
    auto loaded = load(ws.primary, ws.env);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "Workspace root builds must use an absolute path");
  }
}

TEST(WorkspaceLoad, RecoveryFromBackupKeepsTheRejectedPrimary) {
  Workspace ws;
  const std::string good = ws.folder("good");
  // The first save finds no earlier file to copy, so it takes the second one to produce a backup.
  ASSERT_TRUE(save(ws.primary, settings_of({{"g", "Good", good}})));
  ASSERT_TRUE(save(ws.primary, settings_of({{"g", "Good", good}})));  // backup now valid too
  const std::string broken = R"({"schemaVersion": 2, "defaultRootId": "g", "roots": []})";
  write_file(ws.primary, broken);

  auto loaded = load(ws.primary, ws.env);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->roots[0].path, good);
  EXPECT_EQ(loaded->warning,
            "Recovered workspace settings from backup after the primary file failed validation: Unsupported "
            "workspace settings schema version 2; expected 1");
  // The rejected text is kept byte for byte, and the primary is then rewritten with the bytes of
  // the backup.
  EXPECT_EQ(read_file(ws.invalid), broken);
  EXPECT_EQ(read_file(ws.primary), read_file(ws.backup));

  // When the repair fails, the warning says so and the primary stays as it was.
  write_file(ws.primary, broken);
  auto unrepaired = load(ws.primary, ws.env, [&](storage::Step step, const std::string& target) {
    // Only the rename onto the primary fails, so setting the rejected file aside still works. The
    // new content was in a temporary file until then, which is why the primary keeps its old
    // bytes.
    return step == storage::Step::Rename && target == ws.primary ? EIO : 0;
  });
  ASSERT_TRUE(unrepaired);
  EXPECT_EQ(unrepaired->warning,
            "Recovered workspace settings from backup after the primary file failed validation (Unsupported "
            "workspace settings schema version 2; expected 1), but could not repair the primary file: Could not "
            "replace workspace settings atomically: " +
                reason(EIO));
  EXPECT_EQ(read_file(ws.primary), broken);
}

TEST(WorkspaceLoad, RecoveryToDefaults) {
  struct Case {
    const char* name;
    std::string primary;
    // Compared as the beginning of the reason, since the parser adds details after some of these
    // messages.
    std::string error;
  };
  // The reasons come from different stages: bytes that are not UTF-8 already fail the reading,
  // malformed text or a repeated field fails the parsing, and schema 2 parses but fails
  // validation.
  const std::vector<Case> cases = {
      {"schema 2", R"({"schemaVersion": 2, "defaultRootId": "g", "roots": []})",
       "Unsupported workspace settings schema version 2; expected 1"},
      {"text after the object", R"([1, "g", [["g", "G", "/nowhere/g"]]] x)", "Could not parse workspace settings: "},
      {"duplicate roots key", R"({"schemaVersion": 1, "defaultRootId": "g", "roots": [], "roots": []})",
       "Could not parse workspace settings: duplicate field `roots`"},
      {"invalid UTF-8", "{\"schemaVersion\": 1, \"defaultRootId\": \"\xff\"}", "Could not read workspace settings at "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace ws;
    write_file(ws.primary, c.primary);
    // The backup is unusable as well, which forces the way down to the defaults. It is left as it
    // was, because only the rejected primary is moved aside.
    write_file(ws.backup, "not json");
    auto loaded = load(ws.primary, ws.env);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->roots[0].id, "tembrook-builds");
    const std::string prefix = "Workspace settings were invalid and Quillbox restored the default workspace: ";
    ASSERT_TRUE(loaded->warning);
    // The beginning and the end are checked separately, so the parser's own wording in between may
    // vary.
    EXPECT_TRUE(loaded->warning->starts_with(prefix + c.error)) << *loaded->warning;
    EXPECT_TRUE(loaded->warning->ends_with(". The invalid file was preserved at " + ws.invalid)) << *loaded->warning;
    EXPECT_EQ(read_file(ws.invalid), c.primary);
    EXPECT_EQ(read_file(ws.backup), "not json");
    // The defaults were stored as a valid primary and the warning was not stored with them, so the
    // next start is quiet.
    auto reloaded = load(ws.primary, ws.env);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->warning, std::nullopt);
  }
}

// The state of one settings file before loading. The numeric values appear in the trace text, so
// "primary 2, backup 1" means a broken primary beside a good backup.
enum class Doc { Missing, Valid, Invalid };

// Goes through all nine pairs of states. Whatever can be read has to be used, and whatever gets
// replaced has to survive in another file.
TEST(WorkspaceLoad, NoStateOfPrimaryAndBackupLosesAReadableDocument) {
  for (Doc primary_state : {Doc::Missing, Doc::Valid, Doc::Invalid}) {
    for (Doc backup_state : {Doc::Missing, Doc::Valid, Doc::Invalid}) {
      SCOPED_TRACE("primary " + std::to_string(static_cast<int>(primary_state)) + ", backup " +
                   std::to_string(static_cast<int>(backup_state)));
      Workspace ws;
      // Primary and backup hold different root ids, p and b, so the loaded id tells which file was
      // used. The bytes have the same form that save writes.
      const std::string primary_bytes = json::write_pretty(settings_of({{"p", "P", ws.folder("p")}})) + "\n";
      const std::string backup_bytes = json::write_pretty(settings_of({{"b", "B", ws.folder("b")}})) + "\n";
      const std::string broken_primary = "{broken primary", broken_backup = "{broken backup";
      if (primary_state != Doc::Missing) {
        write_file(ws.primary, primary_state == Doc::Valid ? primary_bytes : broken_primary);
      }
      if (backup_state != Doc::Missing) write_file(ws.backup, backup_state == Doc::Valid ? backup_bytes : broken_backup);

      auto loaded = load(ws.primary, ws.env);
      ASSERT_TRUE(loaded) << loaded.error();
      // A valid primary wins whatever the backup holds, a valid backup comes next, and the
      // defaults are used only when neither can be read.
      const std::string expected_root = primary_state == Doc::Valid  ? "p"
                                        : backup_state == Doc::Valid ? "b"
                                                                     : "tembrook-builds";
      EXPECT_EQ(loaded->roots[0].id, expected_root);
      // Only when both files are missing is it an ordinary first start without a warning. A
      // missing primary beside any backup means that something was lost.
      const bool first_start = primary_state == Doc::Missing && backup_state == Doc::Missing;
      EXPECT_EQ(loaded->warning.has_value(), primary_state != Doc::Valid && !first_start);

      // The file a recovery replaces is kept aside: the broken primary, or the broken backup
      // when there is no primary (the next save overwrites the backup).
      if (primary_state == Doc::Invalid) {
        EXPECT_EQ(read_file(ws.invalid), broken_primary);
      } else if (primary_state == Doc::Missing && backup_state == Doc::Invalid) {
        EXPECT_EQ(read_file(ws.invalid), broken_backup);
        EXPECT_NE(loaded->warning->find("The invalid file was preserved at " + ws.invalid), std::string::npos)
            << *loaded->warning;
      } else {
        EXPECT_FALSE(testing::exists(ws.invalid));
      }
      // Saving what was loaded, twice, keeps it: the restored settings are the ones on disk.
      ASSERT_TRUE(save(ws.primary, *loaded, &*loaded));
      ASSERT_TRUE(save(ws.primary, *loaded, &*loaded));
      auto reloaded = load(ws.primary, ws.env);
      ASSERT_TRUE(reloaded) << reloaded.error();
      EXPECT_EQ(reloaded->roots, loaded->roots);
    }
  }
}

TEST(WorkspaceLoad, AMissingPrimaryIsRestoredFromItsBackupWithTheRecoveryWarning) {
  Workspace ws;
  const std::string good = ws.folder("good");
  write_file(ws.backup, json::write_pretty(settings_of({{"g", "Good", good}})) + "\n");
  auto loaded = load(ws.primary, ws.env);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->roots[0].path, good);
  // The absence of the primary is reported as a read failure with the system's reason, in the same
  // sentence as for a damaged file.
  EXPECT_EQ(loaded->warning, "Recovered workspace settings from backup after the primary file failed validation: "
                             "Could not read workspace settings at " +
                                 ws.primary + ": " + reason(ENOENT));
  EXPECT_EQ(read_file(ws.primary), read_file(ws.backup));
}

TEST(WorkspaceLoad, AMissingPrimaryBesideAnUnreadableBackupWritesNothing) {
  Workspace ws;
  // A directory in place of the backup cannot be read as a file. A broken but readable backup is
  // copied aside and the defaults are stored; here there is nothing to copy, so the defaults stay
  // in memory and the disk is left alone.
  std::filesystem::create_directory(ws.backup);
  auto loaded = load(ws.primary, ws.env);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->roots[0].id, "tembrook-builds");
  ASSERT_TRUE(loaded->warning);
  EXPECT_TRUE(loaded->warning->ends_with("the unreadable settings file was left in place")) << *loaded->warning;
  EXPECT_FALSE(testing::exists(ws.primary));
  EXPECT_TRUE(std::filesystem::is_directory(ws.backup));
}

TEST(WorkspaceFiles, AFifoInPlaceOfADocumentIsRefusedWithoutWaiting) {
  {
    Workspace ws;
    testing::make_fifo(ws.primary);
    // Starts as an error, so a call that never finishes cannot pass for a successful load.
    Result<WorkspaceSettings> loaded = fail(std::string("not run"));
    // Opening a FIFO for reading normally waits for a writer. The call has to come back without
    // one and treat the FIFO like any other unusable primary, which gives the defaults and a
    // warning.
    EXPECT_TRUE(testing::returns_without_a_writer(ws.primary, [&] { loaded = load(ws.primary, ws.env); }));
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(loaded->warning);
    EXPECT_NE(loaded->warning->find("Could not read workspace settings at " + ws.primary + ": not a regular file"),
              std::string::npos)
        << *loaded->warning;
  }
  {
    // Saving reads the current primary for the backup.
    Workspace ws;
    testing::make_fifo(ws.primary);
    Result<WorkspaceSettings> saved = fail(std::string("not run"));
    const auto settings = settings_of({{"g", "Good", ws.folder("good")}});
    EXPECT_TRUE(testing::returns_without_a_writer(ws.primary, [&] { saved = save(ws.primary, settings); }));
    // A primary that cannot be read cannot be backed up, so save stops with an error rather than
    // replace it without a copy.
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Could not read workspace settings for backup: not a regular file");
  }
}

TEST(WorkspaceLoad, AnUnreadablePrimaryIsNeitherAFirstStartNorOverwritten) {
  Workspace ws;
  // A directory exists under the name but cannot be read. If that were taken for a missing file,
  // load would count it as a first start and give no warning.
  std::filesystem::create_directory(ws.primary);
  auto loaded = load(ws.primary, ws.env);
  ASSERT_TRUE(loaded) << loaded.error();
  // The warning joins three facts: why reading failed, that no copy could be made, and that the
  // defaults were therefore not written. The last follows from the second, since replacing the
  // primary would lose the only copy.
  EXPECT_EQ(loaded->warning, "Workspace settings were invalid and Quillbox restored the default workspace: Could "
                             "not read workspace settings at " +
                                 ws.primary + ": " + reason(EISDIR) +
                                 ". The invalid settings file could not be preserved: " + reason(EISDIR) +
                                 ". The replacement settings could not be persisted: the unreadable settings file "
                                 "was left in place");
  EXPECT_TRUE(std::filesystem::is_directory(ws.primary));
  EXPECT_FALSE(testing::exists(ws.invalid));
}

TEST(WorkspaceLoad, ARootMovedBehindASymbolicLinkIsRecovered) {
  Workspace ws;
  const std::string project_root = ws.folder("root");
  ASSERT_TRUE(save(ws.primary, settings_of({{"r", "Root", project_root}})));
  // The path stays the same but now leads through a link to another folder, so its resolved form
  // no longer equals the stored one. Only one save was made, so there is no backup to help and the
  // settings count as invalid.
  std::filesystem::remove(project_root);
  std::filesystem::create_directory_symlink(ws.folder("other"), project_root);
  auto loaded = load(ws.primary, ws.env);
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(loaded->warning);
  EXPECT_NE(loaded->warning->find("Workspace root Root changed location; reselect it in workspace settings"),
            std::string::npos)
      << *loaded->warning;
}

TEST(WorkspaceSave, CopiesThePreviousFileToTheBackupFirst) {
  Workspace ws;
  const std::string a = ws.folder("a");
  const std::string b = ws.folder("b");
  auto loaded = load(ws.primary, ws.env);
  ASSERT_TRUE(loaded);
  // Kept to compare with the backup: save has to copy these exact bytes before it writes the new
  // primary.
  const std::string first = read_file(ws.primary);
  auto saved = save(ws.primary, settings_of({{"a", " A ", a}, {"b", "B", b}}, "b"), &*loaded);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->roots[0].label, "A");
  EXPECT_EQ(read_file(ws.backup), first);
  EXPECT_EQ(read_file(ws.primary), json::write_pretty(*saved) + "\n");

  // A failed primary write keeps the old primary (the backup already holds it).
  const std::string second = read_file(ws.primary);
  auto failed = save(ws.primary, settings_of({{"a", "A", a}}), &*saved, [&](storage::Step step, const std::string& t) {
    // Only the flush of the primary fails; the backup has been written by then. The callback gets
    // the final path as its target, so the comparison works whatever the temporary file is called.
    return step == storage::Step::SyncFile && t == ws.primary ? EIO : 0;
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Could not write workspace settings safely: " + reason(EIO));
  EXPECT_EQ(read_file(ws.primary), second);
  EXPECT_EQ(read_file(ws.backup), second);

  // A refused setting writes nothing.
  auto refused = save(ws.primary, settings_of({{"a", "A", a}}, "zzz"), &*saved);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The default workspace root is missing");
  EXPECT_EQ(read_file(ws.primary), second);

  // The directory cannot be created.
  write_file(ws.dir / "blocker", "");
  // The folders above the settings file are created when needed, but a regular file in the way
  // makes that fail with ENOTDIR.
  auto no_dir = save(ws.dir / "blocker/data/workspace.json", settings_of({{"a", "A", a}}));
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error(), "Could not create the workspace settings directory: " + reason(ENOTDIR));
}

// Ends the process at each of six storage steps, once while the backup is written and once while
// the primary is, twelve runs in all. After each of them a normal load has to succeed without any
// recovery.
TEST(WorkspaceSave, AProcessDyingAnywhereInASaveLeavesOldOrNewSettings) {
  using storage::Step;
  for (const char* file : {"workspace.backup.json", "workspace.json"}) {
    for (Step step : {Step::CreateTemp, Step::Write, Step::SyncFile, Step::Rename, Step::OpenDirectory,
                      Step::SyncDirectory}) {
      SCOPED_TRACE(std::string(file) + " step " + std::to_string(static_cast<int>(step)));
      Workspace ws;
      const std::string a = ws.folder("a");
      const std::string b = ws.folder("b");
      auto old_settings = save(ws.primary, settings_of({{"a", "A", a}}));
      ASSERT_TRUE(old_settings);
      const auto new_settings = settings_of({{"b", "B", b}});
      // The save runs in a child process: what it did to the disk stays, while the parent lives on
      // to load the result.
      const int status = testing::run_in_child([&] {
        (void)save(ws.primary, new_settings, &*old_settings, [&](Step s, const std::string& target) {
          // _exit ends the process at once, without destructors or cleanup, much like a crash. The
          // slash in front makes the whole file name match and not just its ending.
          if (s == step && target.ends_with(std::string("/") + file)) _exit(42);
          return 0;
        });
      });
      // The value 42 proves that the chosen step was really reached for the chosen file. A save
      // that ran to its end would give another status and the round would prove nothing.
      ASSERT_EQ(status, 42);
      auto loaded = load(ws.primary, ws.env);
      ASSERT_TRUE(loaded) << loaded.error();
      // No warning means that the primary itself was valid and the backup was not needed. Which
      // settings it holds depends on whether the rename onto the primary had happened, so both ids
      // are accepted.
      EXPECT_EQ(loaded->warning, std::nullopt);
      EXPECT_TRUE(loaded->roots[0].id == "a" || loaded->roots[0].id == "b");
    }
  }
}

}  // namespace
}  // namespace quillbox::workspace_settings
