/*
 * Checks the atomic save and copy, the removal of temporary files left by dead writers, and the
 * exclusive rename, all on real files in scratch folders. A save creates a temporary file, writes
 * and flushes it, renames it over the target, then opens and flushes the directory. Tests stop it
 * at a chosen step through a failpoint, which either returns an error number or ends a child
 * process. The rename is the turning point: before it the target keeps its old bytes, and after it
 * the new bytes are in place even if the call reports an error.
 */
#include "storage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/fs.hpp"
#include "support/files.hpp"

namespace quillbox::storage {
namespace {

using testing::ScratchDir;
using testing::read_file;
using testing::temp_files;
using testing::write_file;

// lstat describes a symbolic link itself, not what it points to, which the link tests depend on.
// If it fails, the test is marked failed and the caller gets a zeroed struct.
struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Makes one step fail with `code` as its errno and lets the others run. With fail_at(Step::Write,
// ENOSPC) the temporary file is created, then the write reports a full disk.
Failpoint fail_at(Step step, int code) {
  return [step, code](Step s, const std::string&) { return s == step ? code : 0; };
}

TEST(WriteAtomic, ReplacesWithOwnerOnlyFileAndNewInode) {
  ScratchDir dir;
  const std::string target = dir / "doc.json";

  // Absent target: created.
  ASSERT_TRUE(write_atomic(target, "first", "project catalog"));
  EXPECT_EQ(read_file(target), "first");
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits, so 0600
  // here means exactly owner read and write.
  EXPECT_EQ(stat_of(target).st_mode & 07777, 0600u);

  // Existing 0644 target: replaced by a new file with 0600.
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  // The old file still exists while its replacement is being made, so the two cannot share an
  // inode number. A write in place would keep the number and fail the check below.
  const ino_t old_inode = stat_of(target).st_ino;
  // Empty content is a valid save and gives an empty file, not an error.
  ASSERT_TRUE(write_atomic(target, "", "project catalog"));
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(stat_of(target).st_mode & 07777, 0600u);
  EXPECT_NE(stat_of(target).st_ino, old_inode);
  EXPECT_TRUE(temp_files(dir.path()).empty());
}

TEST(WriteAtomic, ReplacesASymbolicLinkItselfAndLeavesItsTargetAlone) {
  ScratchDir dir;
  write_file(dir / "real.json", "real");
  ASSERT_EQ(::symlink((dir / "real.json").c_str(), (dir / "link.json").c_str()), 0);
  ASSERT_TRUE(write_atomic(dir / "link.json", "new", "project catalog"));
  // A regular file under the link's name shows that the rename replaced the link instead of
  // following it.
  EXPECT_TRUE(S_ISREG(stat_of(dir / "link.json").st_mode));
  EXPECT_EQ(read_file(dir / "link.json"), "new");
  EXPECT_EQ(read_file(dir / "real.json"), "real");
}

TEST(WriteAtomic, FailuresBeforeTheRenameKeepTheOldFileAndLeaveNoTemporaryFile) {
  struct Case {
    const char* name;
    Step step;
    int code;
    std::string expected;
  };
  const std::string disk_full = std::strerror(ENOSPC);
  const std::vector<Case> cases = {
      {"create", Step::CreateTemp, EMFILE, "Could not create a temporary project catalog file: " + std::string(std::strerror(EMFILE))},
      {"disk full while writing", Step::Write, ENOSPC, "Could not write project catalog safely: " + disk_full},
      {"flush", Step::SyncFile, EIO, "Could not write project catalog safely: " + std::string(std::strerror(EIO))},
      {"rename", Step::Rename, EXDEV, "Could not replace project catalog atomically: " + std::string(std::strerror(EXDEV))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so a temporary file found at the end can only come from that
    // case.
    ScratchDir dir;
    write_file(dir / "doc.json", "old");
    auto result = write_atomic(dir / "doc.json", "new", "project catalog", fail_at(c.step, c.code));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected);
    EXPECT_EQ(read_file(dir / "doc.json"), "old");
    EXPECT_TRUE(temp_files(dir.path()).empty());
  }
}

// An error from these two steps does not mean that nothing changed: the rename is done and readers
// already see the new content. What is not confirmed is the flush of the directory entry.
TEST(WriteAtomic, DirectoryFlushFailureIsReportedAfterTheContentIsInPlace) {
  for (Step step : {Step::OpenDirectory, Step::SyncDirectory}) {
    ScratchDir dir;
    write_file(dir / "doc.json", "old");
    auto result = write_atomic(dir / "doc.json", "new", "project catalog", fail_at(step, EIO));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not finalize the project catalog save: " + std::string(std::strerror(EIO)));
    EXPECT_EQ(read_file(dir / "doc.json"), "new");
    EXPECT_TRUE(temp_files(dir.path()).empty());
  }
}

TEST(WriteAtomic, RealSystemFailures) {
  ScratchDir dir;
  // The target is a directory: the rename fails and nothing is left behind.
  std::filesystem::create_directory(dir / "taken");
  auto onto_directory = write_atomic(dir / "taken", "x", "project catalog");
  ASSERT_FALSE(onto_directory);
  // Only the start is compared, so the test does not depend on which errno the system picks for
  // this rename.
  EXPECT_TRUE(onto_directory.error().starts_with("Could not replace project catalog atomically: "))
      << onto_directory.error();
  EXPECT_TRUE(std::filesystem::is_directory(dir / "taken"));
  EXPECT_TRUE(temp_files(dir.path()).empty());

  // The parent is missing: it is not created.
  auto no_parent_dir = write_atomic(dir / "missing/doc.json", "x", "project catalog");
  ASSERT_FALSE(no_parent_dir);
  EXPECT_EQ(no_parent_dir.error(),
            "Could not create a temporary project catalog file: " + std::string(std::strerror(ENOENT)));
  EXPECT_FALSE(testing::exists(dir / "missing"));

  // Slashes alone name the root however many there are, and the root has no parent to hold a
  // temporary file. The empty path has none either.
  for (const char* path : {"", "/", "///"}) {
    auto r = write_atomic(path, "x", "project catalog");
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), "The project catalog path has no parent directory");
  }
}

TEST(CopyAtomic, CopiesLargeFilesAndItself) {
  ScratchDir dir;
  std::string big(100'000, '\0');
  // The pattern repeats every 251 bytes, for example 245 at index 35 and 1 at index 36. As 251 is
  // an odd prime, blocks of a power-of-two size never line up with it, so a lost, repeated or
  // swapped block changes the result. The zero bytes also catch code that stops at a terminator.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  write_file(dir / "source.json", big);
  ASSERT_TRUE(copy_atomic(dir / "source.json", dir / "copy.json", "project metadata backup"));
  EXPECT_EQ(read_file(dir / "copy.json"), big);
  EXPECT_EQ(stat_of(dir / "copy.json").st_mode & 07777, 0600u);

  // Source equal to target: rewritten with its own bytes, now 0600.
  ASSERT_EQ(::chmod((dir / "source.json").c_str(), 0644), 0);
  // A copy that truncated its target before reading would empty its own source here.
  ASSERT_TRUE(copy_atomic(dir / "source.json", dir / "source.json", "project metadata backup"));
  EXPECT_EQ(read_file(dir / "source.json"), big);
  EXPECT_EQ(stat_of(dir / "source.json").st_mode & 07777, 0600u);
  EXPECT_TRUE(temp_files(dir.path()).empty());
}

TEST(CopyAtomic, Failures) {
  ScratchDir dir;
  write_file(dir / "target.json", "old");

  auto missing = copy_atomic(dir / "absent.json", dir / "target.json", "pre-cloud metadata archive");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Could not open the source pre-cloud metadata archive: " + std::string(std::strerror(ENOENT)));

  std::filesystem::create_directory(dir / "folder");
  // A directory can be opened for reading and fails only at the first read, so the error comes
  // from the copy and not from the open.
  auto from_directory = copy_atomic(dir / "folder", dir / "target.json", "pre-cloud metadata archive");
  ASSERT_FALSE(from_directory);
  EXPECT_EQ(from_directory.error(),
            "Could not copy pre-cloud metadata archive safely: " + std::string(std::strerror(EISDIR)));

  // A FIFO is refused instead of waited on.
  testing::make_fifo(dir / "fifo.json");
  Result<void> from_fifo;
  // Opening a FIFO for reading normally blocks until a writer appears, so the call runs under a
  // helper that checks that it returns. The result comes out through the captured variable.
  EXPECT_TRUE(testing::returns_without_a_writer(
      dir / "fifo.json", [&] { from_fifo = copy_atomic(dir / "fifo.json", dir / "target.json", "project metadata backup"); }));
  ASSERT_FALSE(from_fifo);
  EXPECT_EQ(from_fifo.error(), "Could not copy project metadata backup safely: not a regular file");
  // One check for the three refusals above: a source that cannot be read leaves the target as it
  // was.
  EXPECT_EQ(read_file(dir / "target.json"), "old");

  // Both paths are bad, and the error names the target, so the target's parent is checked before
  // the source is opened.
  auto no_parent = copy_atomic(dir / "absent.json", "/", "pre-cloud metadata archive");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error(), "The pre-cloud metadata archive path has no parent directory");

  write_file(dir / "source.json", "new");
  auto finalize = copy_atomic(dir / "source.json", dir / "target.json", "pre-cloud metadata archive",
                              fail_at(Step::SyncDirectory, EIO));
  ASSERT_FALSE(finalize);
  EXPECT_EQ(finalize.error(),
            "Could not finalize the pre-cloud metadata archive copy: " + std::string(std::strerror(EIO)));
  // As with a plain save, the failed directory flush comes after the rename, so the target already
  // has the new bytes.
  EXPECT_EQ(read_file(dir / "target.json"), "new");
  EXPECT_TRUE(temp_files(dir.path()).empty());
}

// A writer that dies at any step leaves the old or the new content, never a mix.
TEST(WriteAtomic, ProcessDyingAtEachStepLeavesOldOrNewContent) {
  for (Step step : {Step::CreateTemp, Step::Write, Step::SyncFile, Step::Rename, Step::OpenDirectory,
                    Step::SyncDirectory}) {
    ScratchDir dir;
    const std::string target = dir / "doc.json";
    write_file(target, "old content");
    // The writer runs in a child because _exit ends the whole process, skipping destructors and
    // clean-up as a kill would. Status 42 proves that the chosen step was reached; a save that ran
    // to its end would give another status.
    int status = testing::run_in_child([&] {
      (void)write_atomic(target, "new content", "project catalog", [step](Step s, const std::string&) {
        if (s == step) ::_exit(42);
        return 0;
      });
    });
    ASSERT_EQ(status, 42);
    // A step is announced before it is carried out, so dying at Rename still leaves the old
    // content. Only the two directory steps come after the switch.
    const bool renamed = step == Step::OpenDirectory || step == Step::SyncDirectory;
    EXPECT_EQ(read_file(target), renamed ? "new content" : "old content") << static_cast<int>(step);
  }
}

// What writers killed before their rename leave is removed by a later start, and nothing else is.
TEST(RemoveAbandonedTemporaries, RemovesOnlyTheFilesOfGoneWriters) {
  ScratchDir dir;
  const std::string target = dir / "doc.json";
  write_file(target, "old content");
  // At these three steps the temporary file exists and has not been renamed yet, so each child
  // leaves one. Finding three also shows that the later writers did not reuse or remove the
  // earlier leftovers.
  for (Step step : {Step::Write, Step::SyncFile, Step::Rename}) {
    ASSERT_EQ(testing::run_in_child([&] {
                (void)write_atomic(target, "new content", "project catalog", [step](Step s, const std::string&) {
                  if (s == step) ::_exit(42);
                  return 0;
                });
              }),
              42);
  }
  ASSERT_EQ(temp_files(dir.path()).size(), 3u);
  for (const auto& name : temp_files(dir.path())) {
    EXPECT_TRUE(name.starts_with(kTempPrefix)) << name;
  }
  // Names this module never makes, a folder and a link under its names: all stay.
  ScratchDir outside;
  write_file(outside / "kept", "kept");
  // A name of the module's own is the prefix plus six letters or digits. These miss it by prefix,
  // by length (two and seven characters) or by the hyphen.
  const std::vector<std::string> foreign = {".tmpAbC123", std::string(kTempPrefix) + "AB",
                                            std::string(kTempPrefix) + "ABCDEFG", std::string(kTempPrefix) + "AB-DEF",
                                            "notes.json"};
  for (const auto& name : foreign) write_file(dir / name, "theirs");
  // "Folder" and "Link12" do have six fitting characters, so only the type check keeps these two
  // from being removed.
  std::filesystem::create_directory(dir / (std::string(kTempPrefix) + "Folder"));
  ASSERT_EQ(::symlink((outside / "kept").c_str(), (dir / (std::string(kTempPrefix) + "Link12")).c_str()), 0);

  EXPECT_EQ(remove_abandoned_temporaries(dir.path()), 3u);
  for (const auto& name : foreign) EXPECT_EQ(read_file(dir / name), "theirs") << name;
  EXPECT_TRUE(std::filesystem::is_directory(dir / (std::string(kTempPrefix) + "Folder")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / (std::string(kTempPrefix) + "Link12")));
  EXPECT_EQ(read_file(outside / "kept"), "kept");
  EXPECT_EQ(read_file(target), "old content");
  // A folder that does not exist counts as nothing to remove, not as a failure.
  EXPECT_EQ(remove_abandoned_temporaries(dir / "missing"), 0u);
}

TEST(RemoveAbandonedTemporaries, InASyncedFolderTakesOnlyFilesLongQuiet) {
  ScratchDir dir;
  const std::string fresh = dir / (std::string(kTempPrefix) + "Fresh1");
  const std::string old = dir / (std::string(kTempPrefix) + "Old123");
  write_file(fresh, "another device may be writing");
  write_file(old, "left an hour ago");
  // Backdated to just past the one-hour limit used below, while the other file is only moments
  // old.
  std::filesystem::last_write_time(old, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(61));

  EXPECT_EQ(remove_abandoned_temporaries(dir.path(), std::chrono::hours(1)), 1u);
  EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{std::string(kTempPrefix) + "Fresh1"});
  // With no quiet time asked for, the recent file goes too: its name fits and no writer is at work
  // on it.
  EXPECT_EQ(remove_abandoned_temporaries(dir.path()), 1u);
}

TEST(RemoveAbandonedTemporaries, NeverTakesTheFileOfAWriteInProgress) {
  ScratchDir dir;
  // 99 cannot be a real count here, so a final 0 proves both that the clean-up ran and that it
  // removed nothing.
  std::size_t removed_meanwhile = 99;
  auto written = write_atomic(dir / "doc.json", "new content", "project catalog", [&](Step s, const std::string&) {
    // At this step the temporary file is complete and still has its own name, which makes it look
    // just like a leftover. If it were removed, the rename would fail and so would the save.
    if (s == Step::Rename) removed_meanwhile = remove_abandoned_temporaries(dir.path());
    return 0;
  });
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(removed_meanwhile, 0u);
  EXPECT_EQ(read_file(dir / "doc.json"), "new content");
  EXPECT_TRUE(temp_files(dir.path()).empty());
}

TEST(PlatformFs, ExclusiveRenameRefusesAnExistingTarget) {
  namespace fs = platform::fs;
  ScratchDir dir;
  write_file(dir / "a", "a");
  write_file(dir / "b", "b");
  // A plain rename would silently replace "b"; this one must report EEXIST and leave both files
  // where they are, which the later move of "a" to "c" relies on.
  auto refused = fs::rename_exclusive(dir / "a", dir / "b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, EEXIST);
  EXPECT_EQ(refused.error().message(),
            "rename " + (dir / "a") + " to " + (dir / "b") + ": " + std::string(std::strerror(EEXIST)));
  EXPECT_EQ(read_file(dir / "b"), "b");
  ASSERT_TRUE(fs::rename_exclusive(dir / "a", dir / "c"));
  EXPECT_EQ(read_file(dir / "c"), "a");

  auto missing = fs::stat_if_exists(dir / "nothing");
  // There are two layers: the outer result says whether the question could be answered, the inner
  // optional whether anything is there. A missing path is a successful call with an empty
  // optional.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  // A path through a regular file is not "missing": it is an error of its own.
  auto through_file = fs::stat_if_exists(dir / "c/inside");
  ASSERT_FALSE(through_file);
  EXPECT_EQ(through_file.error().code, ENOTDIR);
}

}  // namespace
}  // namespace quillbox::storage
