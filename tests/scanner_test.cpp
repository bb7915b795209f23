// The workspace scanner on real folders and real Git: roots and folders, the revision, the full
// and the delta scan, and the bounded inspection of one project.
#include "scanner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/git_fixtures.hpp"

namespace scanner = quillbox::scanner;
namespace models = quillbox::models;
namespace fs = std::filesystem;
using quillbox::testing::commit_file;
using quillbox::testing::git_in;
using quillbox::testing::init_repo;
using quillbox::testing::ScratchDir;
using quillbox::testing::write_file;

namespace {

/// The canonical form of a scratch path (the temporary folder may itself sit behind a link).
std::string canonical(const std::string& path) { return fs::canonical(path).string(); }

models::WorkspaceRoot root(std::string id, std::string path, std::string label = "") {
  if (label.empty()) label = "Label " + id;
  return models::WorkspaceRoot{std::move(id), std::move(label), std::move(path)};
}

void make_dir(const std::string& path) { fs::create_directories(path); }

std::vector<std::string> folders(const std::vector<models::ScanEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.folder);
  return names;
}

// ---- roots and folders -------------------------------------------------------------------------

TEST(ResolveWorkspaceRootTest, AcceptsOnlyTheConfiguredLocation) {
  ScratchDir scratch;
  const std::string base = canonical(scratch.path());
  make_dir(base + "/ws");
  write_file(base + "/file", "x");
  fs::create_directory_symlink(base + "/ws", base + "/link");

  EXPECT_EQ(scanner::resolve_workspace_root(root("a", base + "/ws")), fs::path(base + "/ws"));
  EXPECT_EQ(scanner::resolve_workspace_root(root("a", base + "/ws/")), fs::path(base + "/ws"));
  EXPECT_EQ(scanner::resolve_workspace_root(root("a", base + "//ws/./")), fs::path(base + "/ws"));

  const std::pair<std::string, std::string> refused[] = {
      {base + "/link", "Workspace Label a changed location; reselect it in workspace settings"},
      {base + "/ws/../ws", "Workspace Label a changed location; reselect it in workspace settings"},
      {base + "/file", "Workspace Label a is not a directory at " + base + "/file"},
      {base + "/missing/", "Workspace Label a is unavailable at " + base + "/missing/: No such file or directory"},
  };
  for (const auto& [path, message] : refused) {
    const auto resolved = scanner::resolve_workspace_root(root("a", path));
    ASSERT_FALSE(resolved) << path;
    EXPECT_EQ(resolved.error(), message);
  }
}

TEST(ResolveFolderTest, OneRealDirectoryDirectlyInsideTheRoot) {
  ScratchDir scratch;
  const std::string base = canonical(scratch.path());
  make_dir(base + "/app");
  make_dir(base + "/.hidden");
  make_dir(base + "/.repo/.git");
  make_dir(base + "/.worktree");
  write_file(base + "/.worktree/.git", "gitdir: /elsewhere\n");
  write_file(base + "/notes.txt", "x");
  fs::create_directory_symlink(base + "/app", base + "/alias");

  EXPECT_EQ(scanner::resolve_folder(base, "app"), fs::path(base + "/app"));
  EXPECT_EQ(scanner::resolve_folder(base, ".repo"), fs::path(base + "/.repo"));
  EXPECT_EQ(scanner::resolve_folder(base, ".worktree"), fs::path(base + "/.worktree"));

  const std::pair<std::string, std::string> refused[] = {
      {"", "Invalid folder name"},
      {".", "Invalid folder name"},
      {"..", "Invalid folder name"},
      {"/etc", "Invalid folder name"},
      {"app/src", "Invalid folder name"},
      {"./app", "Invalid folder name"},
      // A trailing separator would name a second project beside "app".
      {"app/", "Invalid folder name"},
      {"app//", "Invalid folder name"},
      {std::string("app\0x", 5), "Invalid folder name"},
      {"missing", "No such local project folder: missing"},
      {"alias", "Project folders must be real directories inside the builds directory"},
      {"notes.txt", "Project folders must be real directories inside the builds directory"},
      {".hidden", "Hidden project folders must be Git repositories"},
  };
  for (const auto& [folder, message] : refused) {
    const auto resolved = scanner::resolve_folder(base, folder);
    ASSERT_FALSE(resolved) << folder;
    EXPECT_EQ(resolved.error(), message) << folder;
  }
}

TEST(FolderIdentityTest, HashOfTheInodeSurvivesARename) {
  ScratchDir scratch;
  make_dir(scratch / "before");
  const auto identity = scanner::folder_identity(scratch / "before");
  ASSERT_TRUE(identity);

  // Computed by the shell's own tools: "unix-inode", NUL, the inode as 8 little-endian bytes.
  struct stat info {};
  ASSERT_EQ(::stat((scratch / "before").c_str(), &info), 0);
  std::string escaped = "unix-inode\\000";
  for (int i = 0; i < 8; ++i) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "\\%03o", static_cast<unsigned>((info.st_ino >> (8 * i)) & 0xFF));
    escaped += byte;
  }
  const std::string command = "printf '" + escaped + "' | sha256sum | cut -c1-64";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char expected[65] = {};
  ASSERT_EQ(std::fread(expected, 1, 64, pipe), 64u);
  ::pclose(pipe);
  EXPECT_EQ(*identity, expected);

  fs::rename(scratch / "before", scratch / "after");
  EXPECT_EQ(scanner::folder_identity(scratch / "after"), identity);
  EXPECT_FALSE(scanner::folder_identity(scratch / "before"));
  EXPECT_EQ(scanner::hex_digest(std::array<std::uint8_t, 4>{0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
}

// ---- revision ----------------------------------------------------------------------------------

TEST(WorkspaceRevisionTest, KnownValueOfAnUnavailableRoot) {
  // Fixed keys: the same value in every process and on every machine.
  EXPECT_EQ(scanner::workspace_revision({root("a", "/nowhere")}), "1112703cc6ba4187");
  EXPECT_EQ(scanner::workspace_revision({}).size(), 16u);
}

TEST(WorkspaceRevisionTest, MovesWithTheTopLevelOnly) {
  ScratchDir scratch;
  const std::string ws = canonical(scratch.path()) + "/ws";
  make_dir(ws + "/project/src");
  std::vector<models::WorkspaceRoot> roots = {root("r", ws, "First label")};
  std::string revision = scanner::workspace_revision(roots);
  auto changed = [&] {
    const std::string now = scanner::workspace_revision(roots);
    const bool moved = now != revision;
    revision = now;
    return moved;
  };

  EXPECT_FALSE(changed()) << "no change, same revision";
  write_file(ws + "/top-level-file", "x");
  EXPECT_FALSE(changed()) << "a file directly in the root";
  write_file(ws + "/top-level-file", "more content");
  EXPECT_FALSE(changed()) << "content written into a top-level file";
  write_file(ws + "/project/src/deep.txt", "x");
  EXPECT_FALSE(changed()) << "a file two levels down";
  roots[0].label = "Second label";
  EXPECT_FALSE(changed()) << "the label";
  fs::create_directory_symlink(ws + "/project", ws + "/link");
  EXPECT_FALSE(changed()) << "a symbolic link to a directory";

  make_dir(ws + "/.hidden");
  EXPECT_TRUE(changed()) << "a new directory, hidden too";
  write_file(ws + "/project/file.txt", "x");
  EXPECT_TRUE(changed()) << "a file inside a top-level directory";
  fs::rename(ws + "/.hidden", ws + "/renamed");
  EXPECT_TRUE(changed()) << "a renamed directory";

  // Gaining .git, with the directory's own time put back: only the flag differs.
  struct stat before {};
  ASSERT_EQ(::stat((ws + "/renamed").c_str(), &before), 0);
  make_dir(ws + "/renamed/.git");
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (ws + "/renamed").c_str(), times, 0), 0);
  EXPECT_TRUE(changed()) << "a directory gaining .git";

  fs::remove_all(ws + "/renamed");
  EXPECT_TRUE(changed()) << "a removed directory";
  roots[0].id = "other";
  EXPECT_TRUE(changed()) << "the root id";

  fs::remove_all(ws);
  EXPECT_TRUE(changed()) << "the root vanished";
  EXPECT_FALSE(changed()) << "and stays the same while it is gone";
}

// ---- full scan ---------------------------------------------------------------------------------

class FullScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = canonical(scratch.path());
    ws = base + "/ws";
    make_dir(ws + "/alpha");
    init_repo(ws + "/Beta");
    commit_file(ws + "/Beta", "lib.py", "print(1)\n", "init");
    make_dir(ws + "/gamma");
    make_dir(ws + "/.hidden");
    make_dir(ws + "/.dotrepo/.git");
    make_dir(ws + "/.linked");
    write_file(ws + "/.linked/.git", "gitdir: " + ws + "/Beta/.git\n");
    make_dir(ws + "/with space");
    make_dir(ws + "/new\nline");
    init_repo(ws + "/trailing ");
    commit_file(ws + "/trailing ", "lib.py", "print(1)\n", "init");
    init_repo(ws + "/trailing\n");
    init_repo(ws + "/-leading");
    make_dir(ws + "/bad\xFF" "name");
    write_file(ws + "/bad\xFF" "name/main.go", "package main\n");
    write_file(ws + "/loose-file.txt", "x");
    fs::create_directory_symlink(ws + "/alpha", ws + "/link-to-alpha");
    make_dir(base + "/second/only");
  }

  ScratchDir scratch;
  std::string base;
  std::string ws;
};

TEST_F(FullScanTest, FindsProjectsInRootOrderThenCaseInsensitiveNameOrder) {
  const std::vector<models::WorkspaceRoot> roots = {
      root("main", ws), root("gone", base + "/missing"), root("second", base + "/second")};
  const auto result = scanner::scan_workspace(roots);
  ASSERT_TRUE(result) << result.error();

  EXPECT_EQ(folders(result->entries),
            (std::vector<std::string>{"-leading", ".dotrepo", ".linked", "alpha", "bad\xEF\xBF\xBDname", "Beta",
                                      "gamma", "new\nline", "trailing\n", "trailing ", "with space", "only"}));
  EXPECT_EQ(result->roots, roots);
  EXPECT_EQ(result->revision, scanner::workspace_revision(roots));
  ASSERT_EQ(result->rootErrors.size(), 1u);
  EXPECT_EQ(result->rootErrors[0].rootId, "gone");
  EXPECT_EQ(result->rootErrors[0].label, "Label gone");
  EXPECT_EQ(result->rootErrors[0].message,
            "Workspace Label gone is unavailable at " + base + "/missing: No such file or directory");

  auto find = [&](std::string_view folder) {
    return *std::find_if(result->entries.begin(), result->entries.end(),
                         [&](const auto& e) { return e.folder == folder; });
  };
  const auto beta = find("Beta");
  EXPECT_TRUE(beta.isGit);
  EXPECT_EQ(beta.language, "Python");
  ASSERT_TRUE(beta.gitHealth);
  EXPECT_EQ(beta.gitHealth->branch, "main");
  EXPECT_TRUE(beta.folderIdentity);
  EXPECT_EQ(beta.rootId, "main");
  EXPECT_EQ(beta.rootLabel, "Label main");
  EXPECT_FALSE(find("alpha").isGit);
  EXPECT_FALSE(find("alpha").gitHealth);
  EXPECT_TRUE(find(".linked").isGit);
  EXPECT_TRUE(find("-leading").gitHealth->unborn);
  // A name's own white space at its end is the folder's.
  for (const char* folder : {"trailing ", "trailing\n"}) {
    const auto entry = find(folder);
    EXPECT_TRUE(entry.isGit) << folder;
    ASSERT_TRUE(entry.gitHealth) << folder;
    EXPECT_EQ(entry.gitHealth->branch, "main") << folder;
    EXPECT_EQ(entry.gitHealth->error, std::nullopt) << folder;
  }
  EXPECT_EQ(find("trailing ").language, "Python");
  EXPECT_FALSE(find("trailing ").gitHealth->unborn);
  EXPECT_TRUE(find("trailing\n").gitHealth->unborn);
  // The folder text carries U+FFFD, the inspection used the real name.
  EXPECT_EQ(find("bad\xEF\xBF\xBDname").language, "Go");
}

TEST_F(FullScanTest, RootsThatCannotBeListedBecomeErrorsAndEmptyInputIsEmpty) {
  fs::create_directory_symlink(ws, base + "/ws-link");
  const auto result = scanner::scan_workspace({root("l", base + "/ws-link"), root("f", ws + "/loose-file.txt")});
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->entries.empty());
  ASSERT_EQ(result->rootErrors.size(), 2u);
  EXPECT_EQ(result->rootErrors[0].message, "Workspace Label l changed location; reselect it in workspace settings");
  EXPECT_EQ(result->rootErrors[1].message, "Workspace Label f is not a directory at " + ws + "/loose-file.txt");

  const auto empty = scanner::scan_workspace({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_TRUE(empty->rootErrors.empty());
  EXPECT_EQ(empty->revision, scanner::workspace_revision({}));
}

TEST_F(FullScanTest, OneWorkerGivesTheSameAnswerAsEight) {
  const std::vector<models::WorkspaceRoot> roots = {root("main", ws)};
  scanner::ScanOptions one;
  one.max_workers = 1;
  const auto serial = scanner::scan_workspace(roots, one);
  const auto parallel = scanner::scan_workspace(roots);
  ASSERT_TRUE(serial && parallel);
  EXPECT_EQ(*serial, *parallel);
}

// The full scan inspects a folder's Git facts and its files as two separate jobs; together they
// must answer exactly what inspecting the folder alone does.
TEST_F(FullScanTest, EachEntryIsWhatInspectingItsFolderAloneGives) {
  git_in(ws + "/Beta", {"remote", "add", "origin", "https://user:secret@github.com/acme/beta.git"});
  write_file(ws + "/Beta/untracked.txt", "new\n");
  git_in(ws + "/-leading", {"remote", "add", "origin", "git@github.com:acme/leading.git"});
  const std::vector<models::WorkspaceRoot> roots = {root("main", ws), root("second", base + "/second")};
  const auto full = scanner::scan_workspace(roots);
  ASSERT_TRUE(full) << full.error();
  for (const auto& entry : full->entries) {
    // A folder whose name is not UTF-8 cannot be asked for by its shown name.
    if (entry.folder.find("\xEF\xBF\xBD") != std::string::npos) continue;
    const auto alone = scanner::scan_delta(roots, {{entry.rootId, entry.folder}});
    ASSERT_TRUE(alone) << alone.error();
    ASSERT_EQ(alone->upserts.size(), 1u) << entry.folder;
    EXPECT_EQ(entry, alone->upserts[0]) << entry.folder;
  }
  const auto beta = std::ranges::find(full->entries, std::string("Beta"), &models::ScanEntry::folder);
  ASSERT_NE(beta, full->entries.end());
  EXPECT_EQ(beta->remote, "https://github.com/acme/beta.git");
  ASSERT_TRUE(beta->gitHealth);
  EXPECT_TRUE(beta->gitHealth->dirty);
  EXPECT_EQ(beta->language, "Python");
}

// ---- delta scan --------------------------------------------------------------------------------

class DeltaScanTest : public FullScanTest {};

TEST_F(DeltaScanTest, UpsertsAndRemovalsSortedByRootThenFolder) {
  fs::remove_all(ws + "/gamma");
  write_file(ws + "/became-file", "x");
  make_dir(base + "/second/zeta");
  const std::vector<models::WorkspaceRoot> roots = {root("main", ws), root("second", base + "/second")};
  const std::vector<models::LocalProjectRequest> changes = {
      {"second", "zeta"},       {"main", "gamma"},     {"main", "became-file"}, {"main", "link-to-alpha"},
      {"main", ".hidden"},      {"main", ".dotrepo"},  {"main", "ALPHA"},       {"main", "alpha"},
      {"main", "Beta"},         {"main", "never-was"},
  };
  const auto delta = scanner::scan_delta(roots, changes);
  ASSERT_TRUE(delta) << delta.error();

  // "ALPHA" and "alpha" are one request; the later spelling is used.
  EXPECT_EQ(folders(delta->upserts), (std::vector<std::string>{".dotrepo", "alpha", "Beta", "zeta"}));
  EXPECT_EQ(delta->upserts[0].rootId, "main");
  EXPECT_TRUE(delta->upserts[0].isGit);
  EXPECT_FALSE(delta->upserts[1].isGit);
  EXPECT_TRUE(delta->upserts[1].folderIdentity);
  EXPECT_EQ(delta->upserts[3].rootId, "second");
  EXPECT_EQ(delta->removed,
            (std::vector<models::LocalProjectRequest>{{"main", ".hidden"},
                                                      {"main", "became-file"},
                                                      {"main", "gamma"},
                                                      {"main", "link-to-alpha"},
                                                      {"main", "never-was"}}));
  EXPECT_EQ(delta->revision, scanner::workspace_revision(roots));

  const auto empty = scanner::scan_delta(roots, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->upserts.empty());
  EXPECT_TRUE(empty->removed.empty());
  EXPECT_EQ(empty->revision, delta->revision);
}

TEST_F(DeltaScanTest, ACaseOnlyRenameIsAnUpsertOfTheNewSpelling) {
  fs::rename(ws + "/gamma", ws + "/Gamma");
  const auto delta = scanner::scan_delta({root("main", ws)}, {{"main", "gamma"}});
  ASSERT_TRUE(delta) << delta.error();
  EXPECT_EQ(folders(delta->upserts), (std::vector<std::string>{"Gamma"}));
  EXPECT_TRUE(delta->removed.empty());
}

TEST_F(DeltaScanTest, OneBadRequestFailsTheWholeDelta) {
  fs::create_directory_symlink(ws, base + "/moved");
  const std::vector<models::WorkspaceRoot> roots = {root("main", ws), root("moved", base + "/moved")};
  const std::pair<models::LocalProjectRequest, std::string> cases[] = {
      {{"nope", "alpha"}, "Unknown workspace root: nope"},
      {{"main", ".."}, "Invalid folder name"},
      {{"main", "alpha/src"}, "Invalid folder name"},
      {{"main", ""}, "Invalid folder name"},
      {{"main", "alpha/"}, "Invalid folder name"},
      {{"moved", "alpha"}, "Workspace Label moved changed location; reselect it in workspace settings"},
  };
  for (const auto& [bad, message] : cases) {
    const auto delta = scanner::scan_delta(roots, {{"main", "alpha"}, bad});
    ASSERT_FALSE(delta) << bad.folder;
    EXPECT_EQ(delta.error(), message);
  }
}

// ---- inspection --------------------------------------------------------------------------------

class InspectTest : public ::testing::Test {
 protected:
  std::string project(const std::string& name) {
    const std::string path = scratch / name;
    make_dir(path);
    return path;
  }
  /// The suggestions of a fresh project holding one file; at most one is expected.
  std::optional<models::ProjectResourceSuggestion> only_suggestion(const std::string& name, const std::string& content) {
    const std::string path = project("suggest" + std::to_string(projects_++));
    write_file(path + "/" + name, content);
    auto found = scanner::detect_resource_suggestions(path);
    EXPECT_LE(found.size(), 1u) << content;
    if (found.empty()) return std::nullopt;
    return found.front();
  }
  static void file(const std::string& path, std::size_t size) {
    fs::create_directories(fs::path(path).parent_path());
    write_file(path, std::string(size, 'x'));
  }
  ScratchDir scratch;
  int projects_ = 0;
};

TEST_F(InspectTest, EmptyProjectAndSingleEmptyFile) {
  const auto empty = scanner::inspect_local_project(project("empty"));
  EXPECT_FALSE(empty.language);
  EXPECT_FALSE(empty.language_color);
  EXPECT_EQ(empty.source_size_bytes, 0u);
  EXPECT_FALSE(empty.size_incomplete);
  EXPECT_FALSE(empty.has_readme);
  EXPECT_TRUE(empty.resource_suggestions.empty());

  const std::string rust = project("rust");
  file(rust + "/main.rs", 0);
  const auto facts = scanner::inspect_local_project(rust);
  EXPECT_EQ(facts.language, "Rust");
  EXPECT_EQ(facts.language_color, "#dea584");
  EXPECT_EQ(facts.source_size_bytes, 0u);
}

TEST_F(InspectTest, ExtensionsAndTies) {
  struct Case {
    std::vector<std::pair<std::string, std::size_t>> files;
    std::optional<std::string> language;
  };
  const Case cases[] = {
      {{{"A.TSX", 10}}, "TypeScript"},
      {{{"b.Mjs", 10}}, "JavaScript"},
      {{{"c.h", 10}}, "C"},
      {{{".bashrc", 10}, {"Makefile", 10}, {"x.yml", 10}, {"y.h++", 10}, {"z.", 10}}, std::nullopt},
      {{{"f.\xE2\x84\xAAT", 10}}, "Kotlin"},  // KELVIN SIGN lower-cases to "k"
      {{{"a.cpp", 100}, {"b.cs", 100}}, "C++"},
      {{{"a.cpp", 100}, {"b.cs", 101}}, "C#"},
      {{{"a.cs", 5}, {"b.c", 5}}, "C#"},
      {{{"a.js", 7}, {"b.ts", 7}}, "TypeScript"},
      {{{"a.js", 0}, {"b.ts", 0}, {"c.js", 0}}, "JavaScript"},  // empty files count one byte each
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = project("ties" + std::to_string(n++));
    for (const auto& [name, size] : c.files) file(path + "/" + name, size);
    EXPECT_EQ(scanner::inspect_local_project(path).language, c.language) << c.files.front().first;
  }
}

TEST_F(InspectTest, SkippedDirectoriesAndLinksCountNothing) {
  const std::string path = project("build");  // the project itself is walked whatever its name
  file(path + "/src/app.go", 40);
  for (const char* skipped : {"node_modules", "Target", ".git", "DerivedData", "sub/dist", "Pods"}) {
    file(path + "/" + skipped + "/big.ts", 1000);
  }
  file(scratch / "outside/huge.ts", 5000);
  fs::create_directory_symlink(scratch / "outside", path + "/linked-dir");
  fs::create_symlink(scratch / "outside/huge.ts", path + "/linked.ts");
  const auto facts = scanner::inspect_local_project(path);
  EXPECT_EQ(facts.language, "Go");
  EXPECT_EQ(facts.source_size_bytes, 40u);
  EXPECT_FALSE(facts.size_incomplete);
}

TEST_F(InspectTest, EntryAndTimeBoundsMarkTheSizeIncomplete) {
  const std::string path = project("many");
  for (int i = 0; i < 20; ++i) file(path + "/d" + std::to_string(i / 5) + "/f" + std::to_string(i) + ".py", 10);

  const auto whole = scanner::inspect_local_project(path, {.max_entries = 24, .time_limit = std::chrono::seconds(5)});
  EXPECT_FALSE(whole.size_incomplete) << "24 entries: 4 directories and 20 files";
  EXPECT_EQ(whole.source_size_bytes, 200u);

  const auto bounded = scanner::inspect_local_project(path, {.max_entries = 10, .time_limit = std::chrono::seconds(5)});
  EXPECT_TRUE(bounded.size_incomplete);
  EXPECT_LT(bounded.source_size_bytes, 200u);
  EXPECT_GT(bounded.source_size_bytes, 0u);
  EXPECT_EQ(bounded.language, "Python") << "what was seen still counts";

  const auto timed = scanner::inspect_local_project(path, {.max_entries = 50'000, .time_limit = std::chrono::milliseconds(0)});
  EXPECT_TRUE(timed.size_incomplete);
  EXPECT_EQ(timed.source_size_bytes, 0u);
}

TEST_F(InspectTest, ReadmeOnlyAsARegularFileAtTheTop) {
  const std::pair<std::string, bool> cases[] = {
      {"README.md", true}, {"ReadMe", true}, {"readme.MARKDOWN", true}, {"README.rst", false},
      {"sub/README.md", false},
  };
  int n = 0;
  for (const auto& [name, found] : cases) {
    const std::string path = project("readme" + std::to_string(n++));
    file(path + "/" + name, 3);
    EXPECT_EQ(scanner::find_readme(path).has_value(), found) << name;
    EXPECT_EQ(scanner::inspect_local_project(path).has_readme, found) << name;
  }
  const std::string dir_named = project("readme-dir");
  make_dir(dir_named + "/readme");
  fs::create_symlink(dir_named + "/readme", dir_named + "/README.md");
  EXPECT_FALSE(scanner::find_readme(dir_named));
  EXPECT_FALSE(scanner::find_readme(scratch / "missing"));
}

TEST_F(InspectTest, PackageHomepage) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"homepage": "  HTTPS://Example.COM  "})", "https://example.com/"},
      {R"({"homepage": "https://me.netlify.app/docs?x"})", "https://me.netlify.app/docs?x"},
      {R"({"homepage": "https://user:pw@example.com"})", std::nullopt},
      {R"({"homepage": "https://user@example.com"})", std::nullopt},
      {R"({"homepage": "ftp://example.com"})", std::nullopt},
      {R"({"homepage": 42})", std::nullopt},
      {R"(["https://example.com"])", std::nullopt},
      {R"({"homepage": "https://example.com")", std::nullopt},
  };
  for (const auto& [json, url] : cases) {
    const auto found = only_suggestion("package.json", json);
    ASSERT_EQ(found.has_value(), url.has_value()) << json;
    if (!found) continue;
    EXPECT_EQ(found->url, url);
    EXPECT_EQ(found->key, "detected:package-homepage");
    EXPECT_EQ(found->evidence, "package.json homepage");
    EXPECT_EQ(found->kind, "website");
    EXPECT_EQ(found->source, "detected");
    EXPECT_FALSE(found->environment);
  }
  EXPECT_EQ(only_suggestion("package.json", R"({"homepage": "https://me.netlify.app"})")->provider, "Netlify");
  EXPECT_EQ(only_suggestion("package.json", R"({"homepage": "https://example.com"})")->provider, "");

  const std::string big = project("pkg-big");
  write_file(big + "/package.json", R"({"homepage": "https://example.com", "pad": ")" + std::string(131'072, 'x') + "\"}");
  EXPECT_TRUE(scanner::detect_resource_suggestions(big).empty());
  const std::string linked = project("pkg-link");
  write_file(scratch / "real-package.json", R"({"homepage": "https://example.com"})");
  fs::create_symlink(scratch / "real-package.json", linked + "/package.json");
  EXPECT_TRUE(scanner::detect_resource_suggestions(linked).empty());
}

TEST_F(InspectTest, CustomDomain) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"\n# production\r\n  WWW.Example.COM.. \nother.org\n", "https://www.example.com"},
      {"example.com:8080\n", std::nullopt},
      {"example.com/path\n", std::nullopt},
      {"me@example.com\n", std::nullopt},
      {"localhost\n", std::nullopt},
      {"b\xC3\xBC" "cher.de\n", std::nullopt},
      {"# only a comment\n\n", std::nullopt},
  };
  for (const auto& [content, url] : cases) {
    const auto found = only_suggestion("CNAME", content);
    ASSERT_EQ(found.has_value(), url.has_value()) << content;
    if (!found) continue;
    EXPECT_EQ(found->url, url);
    EXPECT_EQ(found->key, "detected:cname");
    EXPECT_EQ(found->label, "Production website");
    EXPECT_EQ(found->environment, "production");
    EXPECT_EQ(found->provider, "");
    EXPECT_EQ(found->evidence, "CNAME");
  }
}

TEST_F(InspectTest, HostingFilesInTableOrder) {
  const std::string path = project("hosted");
  file(path + "/.vercel/project.json", 2);
  file(path + "/vercel.json", 2);
  make_dir(path + "/fly.toml");
  file(path + "/amplify.yaml", 2);
  file(path + "/netlify.toml", 2);
  write_file(path + "/package.json", R"({"homepage": "https://x.github.io/site"})");
  write_file(path + "/CNAME", "docs.example.org");
  const auto found = scanner::detect_resource_suggestions(path);
  std::vector<std::string> keys;
  for (const auto& s : found) keys.push_back(s.key + " " + s.evidence);
  EXPECT_EQ(keys, (std::vector<std::string>{"detected:package-homepage package.json homepage", "detected:cname CNAME",
                                            "detected:vercel .vercel/project.json", "detected:netlify netlify.toml",
                                            "detected:amplify amplify.yaml"}));
  EXPECT_EQ(found[0].provider, "GitHub Pages");
  EXPECT_EQ(found[2].kind, "hosting");
  EXPECT_EQ(found[2].label, "Vercel project");
  EXPECT_EQ(found[2].provider, "Vercel");
  EXPECT_FALSE(found[2].url);
}

TEST(ProviderForUrlTest, DefaultDomainsOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://app.vercel.app/", "Vercel"},  {"https://a.b.netlify.app", "Netlify"},
      {"https://netlify.app", "Netlify"},     {"https://site.pages.dev", "Cloudflare"},
      {"https://me.github.io/x", "GitHub Pages"}, {"https://p.web.app", "Firebase"},
      {"https://notnetlify.app", ""},         {"https://example.com", ""},
      {"not a url", ""},                      {"mailto:me@github.io", ""},
  };
  for (const auto& [url, provider] : cases) EXPECT_EQ(scanner::provider_for_url(url), provider) << url;
}

}  // namespace
