/*
 * Builds repositories and scripts for tests, mostly by running Git through the project's own
 * command runner. `git_in` is the common path: it takes a command from `git_command`, runs it and
 * returns trimmed output, and the repository builders are layered on top of it. `import_commit`
 * goes round the runner and pipes a stream into `git fast-import`. `ScopedEnv` stands apart and
 * puts changed environment variables back when it is destroyed.
 */
#include "support/git_fixtures.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "git.hpp"
#include "support/files.hpp"

namespace quillbox::testing {
namespace fs = std::filesystem;

fs::path fake_git(const fs::path& dir, std::string_view body) {
  fs::path script = dir / "fake-git";
  write_file(script.string(), "#!/bin/sh\n" + std::string(body) + "\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

git::Command git_command(const fs::path& folder, std::initializer_list<std::string_view> args) {
  git::Command cmd = git::command(folder);
  // Git takes no bare repository it finds on its own: a fixture's bare repository is named.
  if (!fs::exists(folder / ".git") && fs::is_regular_file(folder / "HEAD")) cmd.arg("--git-dir=.");
  for (auto item : args) cmd.arg(std::string(item));
  return cmd;
}

std::string git_in(const fs::path& folder, std::initializer_list<std::string_view> args) {
  git::Command cmd = git_command(folder, args);
  // Fixtures clone and push between local repositories; the runner itself allows no transport.
  cmd.set_env("GIT_ALLOW_PROTOCOL", "file");
  auto out = git::checked_output(std::move(cmd), "test setup");
  EXPECT_TRUE(out.has_value()) << out.error();
  return out ? git::trimmed(*out) : std::string();
}

void init_repo(const fs::path& folder) {
  fs::create_directories(folder);
  git_in(folder, {"init", "-q", "-b", "main"});
}

fs::path make_repo(const fs::path& folder) {
  init_repo(folder);
  commit_file(folder, "file.txt", std::nullopt, "first");
  return folder;
}

// For a folder `app` this makes the FIFO `.app.gitconfig` in `home` and appends an `includeIf`
// section to `.gitconfig` there. Earlier text is kept, so several stuck repositories can share one
// home. Opening the FIFO for reading blocks until a writer comes, which is what holds Git up.
fs::path make_stuck_repo(const fs::path& folder, const fs::path& home) {
  make_repo(folder);
  const fs::path fifo = home / ("." + folder.filename().string() + ".gitconfig");
  replace_with_fifo(fifo);
  const fs::path config = home / ".gitconfig";
  std::string text = fs::exists(config) ? read_file(config.string()) : std::string();
  // The condition is matched against the repository's real path, so symbolic links in `folder` are
  // resolved first.
  text += "[includeIf \"gitdir:" + (fs::canonical(folder) / ".git").string() + "\"]\n\tpath = " + fifo.string() + "\n";
  write_file(config.string(), text);
  return folder;
}

void replace_with_fifo(const fs::path& path) {
  // mkfifo fails when the path exists, so the old file goes first; a missing one is no error.
  fs::remove(path);
  if (::mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << path;
}

std::vector<int> git_processes_in(const fs::path& folder) {
  std::vector<int> found;
  std::error_code error;
  // The `cwd` links in /proc show resolved paths, so the wanted folder is resolved before the
  // comparison.
  const fs::path wanted = fs::weakly_canonical(folder, error);
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Process folders in /proc have purely numeric names; everything else there is skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", gone);
    // The link cannot be read when the process has just ended or belongs to another user, so such
    // entries are passed over rather than reported.
    if (gone || exe.filename() != "git") continue;
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", gone);
    if (!gone && cwd == wanted) found.push_back(std::stoi(name));
  }
  return found;
}

void commit_file(const fs::path& repo, std::string_view name, std::optional<std::string> content,
                 std::string_view message) {
  const fs::path path = repo / name;
  fs::create_directories(path.parent_path());
  write_file(path.string(), content ? *content : std::string(name) + "\n");
  // `-f` adds the file even when an ignore rule covers it, and `--` keeps a name that starts with
  // a dash from being read as an option.
  git_in(repo, {"add", "-f", "--", name});
  git_in(repo, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", message});
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

void ScopedEnv::save(const std::string& name) {
  // Only the first change of a name saves its value. After set("A", "1") and set("A", "2") the
  // destructor still restores what A held before both.
  if (!saved_.contains(name)) {
    const char* old = ::getenv(name.c_str());
    // nullopt records that the variable was not set, which differs from set but empty: the
    // destructor then unsets it.
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
  save(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
  save(name);
  ::unsetenv(name.c_str());
}

// A new repository in `repo` whose main branch is one commit of what `files` puts there (lines of
// `git fast-import`'s file commands): many files without writing them to disk.
void import_commit(const fs::path& repo, const std::function<void(const std::function<void(const std::string&)>&)>& files) {
  init_repo(repo);
  FILE* in = ::popen(("GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null /usr/bin/git -C '" + repo.string() +
                      "' fast-import --quiet")
                         .c_str(),
                     "w");
  ASSERT_NE(in, nullptr);
  auto put = [&](const std::string& text) { std::fwrite(text.data(), 1, text.size(), in); };
  // "data 7" announces the message's exact byte count: the six letters of "import" and the line
  // feed. Changing the message means changing the number.
  put("commit refs/heads/main\ncommitter T <t@example.com> 1700000000 +0000\ndata 7\nimport\n");
  files(put);
  // pclose ends Git's input and waits for it, so the import is finished, and its exit status
  // known, only from here on.
  EXPECT_EQ(::pclose(in), 0);
}

// Each pair of digits becomes one byte: "0aff" gives the two bytes 0x0a and 0xff. A last unpaired
// digit is dropped, and a pair that does not start with a hexadecimal digit makes stoi throw.
std::string id_bytes(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

}  // namespace quillbox::testing
