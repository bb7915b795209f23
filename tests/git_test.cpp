// The Git runner against real /usr/bin/git in temporary folders, and against shell scripts that
// play a misbehaving Git.
#include "git.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stop_token>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/git_fixtures.hpp"
#include "support/slowdown.hpp"

namespace quillbox::git {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;
using quillbox::testing::commit_file;
using quillbox::testing::git_in;
using quillbox::testing::read_proc_file;
using quillbox::testing::make_repo;
using quillbox::testing::ScopedEnv;
using quillbox::testing::scaled;

constexpr std::string_view kLabel = "Could not test";

// The scratch folder as a path.
struct TempDir : quillbox::testing::ScratchDir {
  fs::path path() const { return ScratchDir::path(); }
  fs::path operator/(std::string_view name) const { return path() / name; }
};

// Writes a file, creating its folders.
void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  quillbox::testing::write_file(path.string(), std::string(content));
}

fs::path fake_git(const TempDir& dir, std::string_view body) { return quillbox::testing::fake_git(dir.path(), body); }

// The program's reaper holds descriptors for the program's life: started first, so they are
// not taken for a run's.
std::set<std::string> open_descriptors() {
  quillbox::platform::process::start_reaper();
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) names.insert(entry.path().filename());
  return names;
}

// Ids of live processes (zombies not counted) whose process group is `group`.
std::vector<pid_t> live_members_of_group(pid_t group) {
  std::vector<pid_t> members;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_proc_file(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0, process_group = 0;
    fields >> state >> parent >> process_group;
    if (process_group == group && state != "Z") members.push_back(std::stoi(name));
  }
  return members;
}

// The group's members once SIGKILL has had time to land (delivery to other processes is not
// synchronous with the kill call).
std::vector<pid_t> members_of_group(pid_t group) {
  auto members = live_members_of_group(group);
  for (int i = 0; i < 100 && !members.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    members = live_members_of_group(group);
  }
  return members;
}

pid_t read_pid(const fs::path& file) {
  for (int i = 0; i < 200 && read_proc_file(file).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return static_cast<pid_t>(std::stol(read_proc_file(file)));
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Whole seconds of `limit` as this build needs it.
double scaled_seconds(std::chrono::seconds limit) { return static_cast<double>(scaled(limit).count()); }

// A process that outlives every limit below, so a run that waited for it shows as too slow.
const std::string kOutlasting = "sleep " + std::to_string(scaled(std::chrono::seconds(30)).count());

// ---- the command and its environment ----

TEST(GitCommand, BuildsTheSanitizedCommand) {
  TempDir dir;
  ScopedEnv env;
  for (std::string_view name : kRemovedVariables) env.set(std::string(name), "/nowhere");
  env.set("GIT_TERMINAL_PROMPT", "1");
  env.set("QUILLBOX_KEPT", "kept");
  fs::path script = fake_git(dir, R"(pwd; printf '%s\n' "$@"; env; readlink /proc/self/fd/0)");

  Command cmd = command(dir.path(), script.string());
  cmd.arg("status");
  cmd.set_env("GIT_DIR", "/caller/own");  // a caller may set a removed variable again
  auto out = checked_output(cmd, kLabel);
  ASSERT_TRUE(out) << out.error();
  std::istringstream lines(*out);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  ASSERT_GE(all.size(), 2 + kSettledArguments.size());
  EXPECT_EQ(all[0], fs::canonical(dir.path()).string());
  const std::vector<std::string> first(all.begin() + 1, all.begin() + 1 + kSettledArguments.size());
  EXPECT_THAT(first, ::testing::ElementsAre("-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null", "-c",
                                            "log.showSignature=false", "-c", "safe.bareRepository=explicit",
                                            "--no-pager"));
  EXPECT_EQ(all[1 + kSettledArguments.size()], "status");
  std::set<std::string> entries(all.begin() + 2 + kSettledArguments.size(), all.end());
  for (std::string_view name : kRemovedVariables) {
    if (name == "GIT_DIR") continue;
    EXPECT_FALSE(entries.contains(std::string(name) + "=/nowhere")) << name;
  }
  EXPECT_TRUE(entries.contains("GIT_DIR=/caller/own"));
  EXPECT_TRUE(entries.contains("GIT_CEILING_DIRECTORIES=" + fs::canonical(dir.path()).parent_path().string()));
  for (const char* expected : {"GIT_NO_REPLACE_OBJECTS=1", "GIT_NO_LAZY_FETCH=1", "GIT_OPTIONAL_LOCKS=0",
                               "GIT_TERMINAL_PROMPT=0", "GIT_ALLOW_PROTOCOL=", "GIT_EDITOR=:",
                               "GIT_SEQUENCE_EDITOR=:", "QUILLBOX_KEPT=kept", "/dev/null"}) {
    EXPECT_TRUE(entries.contains(expected)) << expected;
  }
}

TEST(GitCommand, RedirectingVariablesHaveNoEffectOnRealGit) {
  TempDir dir;
  fs::path repo = make_repo(dir / "repo");
  fs::path decoy = make_repo(dir / "decoy");
  write_file(dir / "global.config", "[probe]\n\tvalue = global\n");
  ScopedEnv env;
  const std::map<std::string, std::string> hostile = {
      {"GIT_DIR", (decoy / ".git").string()},
      {"GIT_WORK_TREE", decoy.string()},
      {"GIT_COMMON_DIR", (decoy / ".git").string()},
      {"GIT_INDEX_FILE", (decoy / ".git/index").string()},
      {"GIT_OBJECT_DIRECTORY", (decoy / ".git/objects").string()},
      {"GIT_ALTERNATE_OBJECT_DIRECTORIES", (decoy / ".git/objects").string()},
      {"GIT_QUARANTINE_PATH", (decoy / ".git/objects").string()},
      {"GIT_NAMESPACE", "other"},
      {"GIT_PREFIX", "sub/"},
      {"GIT_CEILING_DIRECTORIES", dir.path().string()},
      {"GIT_SHALLOW_FILE", (dir / "shallow").string()},
      {"GIT_DEFAULT_HASH", "sha256"},
      {"GIT_CONFIG_COUNT", "1"},
      {"GIT_CONFIG_KEY_0", "probe.value"},
      {"GIT_CONFIG_VALUE_0", "count"},
      {"GIT_CONFIG_PARAMETERS", "'probe.value'='parameters'"},
      {"GIT_CONFIG_GLOBAL", (dir / "global.config").string()},
      {"GIT_CONFIG_SYSTEM", (dir / "global.config").string()},
      {"GIT_CONFIG_NOSYSTEM", "0"},
      {"GIT_TEMPLATE_DIR", (dir / "templates").string()},
      {"GIT_DEFAULT_REF_FORMAT", "reftable"},
      {"GIT_EXEC_PATH", (dir / "exec").string()},
      {"GIT_SSH", "/bin/false"},
      {"GIT_SSH_COMMAND", "/bin/false"},
      {"GIT_SSH_VARIANT", "simple"},
  };
  for (const auto& [name, value] : hostile) env.set(name, value);
  write_file(dir / "shallow", "0000000000000000000000000000000000000000\n");

  auto top = output(repo, {"rev-parse", "--show-toplevel"}, kLabel);
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(trimmed(*top), fs::canonical(repo).string());
  auto git_dir = output(repo, {"rev-parse", "--absolute-git-dir"}, kLabel);
  ASSERT_TRUE(git_dir) << git_dir.error();
  EXPECT_EQ(trimmed(*git_dir), fs::canonical(repo / ".git").string());
  EXPECT_EQ(trimmed(*output(repo, {"rev-parse", "--is-shallow-repository"}, kLabel)), "false");
  EXPECT_EQ(succeeds(repo, {"config", "--get", "probe.value"}, kLabel), false);
  auto listed = output(repo, {"ls-files"}, kLabel);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, "file.txt\n");
}

// Git looks for the repository in the folder only: a folder inside another repository has none,
// also where the folder's parent holds a colon (which a list of ceilings cannot); its own `.git`
// is found in both.
TEST(GitCommand, DiscoveryStaysInTheFolder) {
  TempDir dir;
  const fs::path outer = make_repo(fs::canonical(dir.path()) / "outer");
  for (const char* parent : {"plain", "with:colon"}) {
    SCOPED_TRACE(parent);
    const fs::path folder = outer / parent / "folder";
    fs::create_directories(folder);
    auto top = output(folder, {"rev-parse", "--show-toplevel"}, kLabel);
    ASSERT_FALSE(top) << *top;
    EXPECT_THAT(top.error(), StartsWith(std::string(kLabel) + ": fatal: not a git repository"));
    make_repo(folder);
    EXPECT_EQ(trimmed(output(folder, {"rev-parse", "--show-toplevel"}, kLabel).value_or("")), folder.string());
  }
}

// ---- plain runs ----

TEST(GitRun, ReportsFailuresWithTheLabel) {
  struct Case {
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {"printf '  \\n\\t' >&2; exit 128", "Could not test: git exited with exit status: 128"},
      {"echo 'fatal: not a git repository' >&2; echo dropped; exit 1", "Could not test: fatal: not a git repository"},
      {"printf 'bad \\377 byte\\n' >&2; exit 2", "Could not test: bad \xEF\xBF\xBD byte"},
      {"kill -9 $$", "Could not test: git exited with signal: 9 (SIGKILL)"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::path script = fake_git(dir, c.body);
    auto plain = checked_output(command(dir.path(), script.string()), kLabel);
    ASSERT_FALSE(plain) << c.body;
    EXPECT_EQ(plain.error(), c.expected);
    auto with_input = checked_output_with_input(command(dir.path(), script.string()), "", kLabel);
    ASSERT_FALSE(with_input) << c.body;
    EXPECT_EQ(with_input.error(), c.expected);
    auto capped = checked_output_capped_internal(command(dir.path(), script.string()), 1024,
                                                 std::chrono::seconds(5), kLabel);
    ASSERT_FALSE(capped) << c.body;
    EXPECT_EQ(capped.error(), c.expected);
  }
}

// Git that runs out of its memory says so in its own words or crashes; every runner ends with the
// one memory error naming the folder (`succeeds`, which runs the real Git, in git_memory_test). A
// command without the limit keeps Git's words.
TEST(GitRun, RunningOutOfMemoryIsOneClearError) {
  const std::string cases[] = {
      "echo 'fatal: Out of memory, malloc failed (tried to allocate 3221225473 bytes)' >&2; exit 128",
      "echo 'fatal: mmap failed: Cannot allocate memory' >&2; exit 128",
      "echo 'fatal: unable to create threaded lstat: Resource temporarily unavailable' >&2; exit 128",
      "kill -SEGV $$",
  };
  for (const auto& body : cases) {
    SCOPED_TRACE(body);
    TempDir dir;
    const fs::path script = fake_git(dir, body);
    const std::string expected =
        std::string(kLabel) + ": " + dir.path().string() + " needs more memory than Quillbox allows Git for one folder (1 GiB)";
    const std::map<std::string, std::function<Result<std::string>()>> runs = {
        {"plain", [&] { return checked_output(command(dir.path(), script.string()), kLabel); }},
        {"with input", [&] { return checked_output_with_input(command(dir.path(), script.string()), "", kLabel); }},
        {"capped",
         [&] {
           return checked_output_capped_internal(command(dir.path(), script.string()), 1024, std::chrono::seconds(5), kLabel);
         }},
        {"streamed",
         [&] {
           auto run = streamed_output(command(dir.path(), script.string()), [](std::string_view) -> Result<void> { return {}; },
                                      1024, kLabel);
           return run ? Result<std::string>(std::string()) : Result<std::string>(fail(run.error()));
         }},
    };
    for (const auto& [name, run] : runs) {
      auto answer = run();
      ASSERT_FALSE(answer) << name;
      EXPECT_EQ(answer.error(), expected) << name;
    }
    Command unlimited = command(dir.path(), script.string());
    unlimited.memory_limit.reset();
    auto own_words = checked_output(std::move(unlimited), kLabel);
    ASSERT_FALSE(own_words);
    EXPECT_NE(own_words.error(), expected);
  }
}

TEST(GitRun, ChildGetsNoDescriptorOfTheProgram) {
  TempDir dir;
  // A descriptor opened without close-on-exec, as a library on another thread might.
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  fs::path script = fake_git(dir, "exec ls /proc/self/fd");
  auto out = checked_output(command(dir.path(), script.string()), kLabel);
  ::close(stray);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "0\n1\n2\n3\n") << "3 is the listing's own";
}

TEST(GitRun, MissingProgramCannotStart) {
  TempDir dir;
  const auto before = open_descriptors();
  const std::string missing = (dir / "no-such-git").string();
  auto plain = checked_output(command(dir.path(), missing), kLabel);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "Could not test: could not start git: No such file or directory");
  auto capped = checked_output_capped_internal(command(dir.path(), missing), 10, std::chrono::seconds(1), kLabel);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(), "Could not test: could not start git: No such file or directory");
  // A missing folder is not a missing Git.
  auto missing_folder = checked_output(command(dir / "absent"), kLabel);
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error(), "Could not test: " + (dir / "absent").string() + " no longer exists");
  EXPECT_EQ(open_descriptors(), before);
}

TEST(GitRun, ReturnsStandardOutputExactly) {
  TempDir dir;
  // Binary bytes, surrounding white space, and warnings on standard error with a successful exit.
  fs::path script = fake_git(dir, "printf ' a\\000b\\377\\n\\n'; echo warning >&2");
  const std::string expected(" a\0b\xFF\n\n", 7);
  auto plain = checked_output(command(dir.path(), script.string()), kLabel);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(*plain, expected);
  auto capped = checked_output_capped_internal(command(dir.path(), script.string()), 8, std::chrono::seconds(5), kLabel);
  ASSERT_TRUE(capped) << capped.error();
  EXPECT_EQ(*capped, expected);
}

TEST(GitRun, DrainsBothStreamsTogether) {
  TempDir dir;
  // 4 MiB on standard error before anything on standard output: a reader that waited on standard
  // output first would never see Git end.
  fs::path script = fake_git(dir, "head -c 4194304 /dev/zero >&2; echo done");
  auto out = checked_output(command(dir.path(), script.string()), kLabel);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "done\n");
}

TEST(GitRun, PlainRunIsNotHeldByALeftoverProcess) {
  TempDir dir;
  fs::path pid_file = dir / "grandchild.pid";
  fs::path script = fake_git(dir, "setsid " + kOutlasting + " & echo $! > '" + pid_file.string() + "'; echo out");
  auto start = Clock::now();
  auto out = checked_output(command(dir.path(), script.string()), kLabel);
  const double elapsed = seconds_since(start);
  pid_t grandchild = read_pid(pid_file);
  ::kill(grandchild, SIGKILL);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "out\n");
  EXPECT_LT(elapsed, scaled_seconds(std::chrono::seconds(10)));
}

TEST(GitRun, SucceedsAnswersYesOrNo) {
  TempDir dir;
  fs::path repo = make_repo(dir / "repo");
  EXPECT_EQ(succeeds(repo, {"rev-parse", "--verify", "HEAD"}, kLabel), true);
  EXPECT_EQ(succeeds(repo, {"remote", "get-url", "origin"}, kLabel), false);
  fs::create_directories(dir / "plain");
  EXPECT_EQ(succeeds(dir / "plain", {"rev-parse", "--verify", "HEAD"}, kLabel), false);
  EXPECT_EQ(succeeds(dir / "absent", {"rev-parse", "--verify", "HEAD"}, kLabel), false);
}

TEST(GitRun, TrimmedDecodesAndTrims) {
  const std::pair<std::string, std::string> cases[] = {
      {" \t main \r\n", "main"},
      {"\xC2\xA0\xE3\x80\x80 \n", ""},
      {"a\xFF" "b\xE2\x82", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"\xE2\x80\x83inner space kept\xE2\x80\xA9", "inner space kept"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(trimmed(input), expected) << input;
}

// Without an identity Git prints a dozen lines of advice; the message keeps its first line and the
// commands that set the identity. Publishing checks the author, then creates its commit.
TEST(GitRun, AMissingIdentityAnswersItsFirstLineAndTheCommandsThatSetIt) {
  TempDir dir;
  const fs::path home = dir / "home";
  fs::create_directories(home);
  ScopedEnv env;
  env.set("HOME", home.string());
  env.set("XDG_CONFIG_HOME", (home / ".config").string());
  const fs::path repo = dir / "repo";
  testing::init_repo(repo);
  // Also keeps Git from making up an identity from the host's name.
  git_in(repo, {"config", "user.useConfigOnly", "true"});
  const std::string set_it =
      ". Set it with git config --global user.email \"you@example.com\" and git config --global user.name \"Your Name\"";

  auto author = output(repo, {"var", "GIT_AUTHOR_IDENT"}, "Git author identity is not configured");
  ASSERT_FALSE(author);
  EXPECT_EQ(author.error(), "Git author identity is not configured: Author identity unknown" + set_it);

  const std::string empty_tree = git_in(repo, {"write-tree"});
  env.set("GIT_AUTHOR_NAME", "Ana");
  env.set("GIT_AUTHOR_EMAIL", "ana@example.com");
  auto commit = output(repo, {"commit-tree", empty_tree, "-m", "Initial commit"},
                       "Could not create the initial commit object");
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error(), "Could not create the initial commit object: Committer identity unknown" + set_it);

  // Other failures keep Git's whole message.
  auto other = output(repo, {"commit-tree", "0000000000000000000000000000000000000001", "-m", "x"}, "Could not test");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "Could not test: fatal: 0000000000000000000000000000000000000001 is not a valid object");
}

// ---- input ----

TEST(GitRunWithInput, WritesInputAndClosesIt) {
  TempDir dir;
  fs::path repo = make_repo(dir / "repo");
  Command cmd = command(repo);
  cmd.arg("hash-object").arg("-w").arg("--stdin");
  auto id = checked_output_with_input(std::move(cmd), "hello\n", kLabel);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(trimmed(*id), "ce013625030ba8dba906f756967f9e9ca394464a");
  EXPECT_EQ(succeeds(repo, {"cat-file", "-e", "ce013625030ba8dba906f756967f9e9ca394464a"}, kLabel), true);

  // Input larger than a pipe while the child echoes it: writing and reading go together.
  fs::path script = fake_git(dir, "cat");
  const std::string big(3 * 1024 * 1024, 'x');
  auto echoed = checked_output_with_input(command(dir.path(), script.string()), big, kLabel);
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(echoed->size(), big.size());
}

TEST(GitRunWithInput, ReaderThatGoesAwayFailsTheWrite) {
  TempDir dir;
  fs::path script = fake_git(dir, "exec 0<&-; sleep 0.2");
  const auto before = open_descriptors();
  auto out = checked_output_with_input(command(dir.path(), script.string()), std::string(1 << 20, 'x'), kLabel);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Could not test: could not write to git: Broken pipe");
  EXPECT_EQ(open_descriptors(), before);
}

// ---- the capped run ----

TEST(GitCappedRun, CapIsInclusive) {
  TempDir dir;
  for (const char* stream : {"", ">&2"}) {
    fs::path exact = fake_git(dir, std::string("head -c 100000 /dev/zero ") + stream);
    auto ok = checked_output_capped_internal(command(dir.path(), exact.string()), 100000, std::chrono::seconds(5), kLabel);
    ASSERT_TRUE(ok) << stream << ok.error();
    fs::path over = fake_git(dir, std::string("head -c 100001 /dev/zero ") + stream);
    auto refused =
        checked_output_capped_internal(command(dir.path(), over.string()), 100000, std::chrono::seconds(5), kLabel);
    ASSERT_FALSE(refused) << stream;
    EXPECT_EQ(refused.error(), "Could not test: output exceeded the 100000-byte safety limit");
  }
}

TEST(GitCappedRun, StopsAFloodingGitAndItsGroup) {
  TempDir dir;
  fs::path pid_file = dir / "git.pid";
  // A Git that floods both streams for ever, with a helper process in its group.
  fs::path script = fake_git(dir, "echo $$ > '" + pid_file.string() +
                                      "'; " + kOutlasting + " & yes err >&2 & exec yes out");
  const auto before = open_descriptors();
  auto start = Clock::now();
  auto out = checked_output_capped_internal(command(dir.path(), script.string()), 65536,
                                            scaled(std::chrono::seconds(20)), kLabel);
  EXPECT_LT(seconds_since(start), scaled_seconds(std::chrono::seconds(10)));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Could not test: output exceeded the 65536-byte safety limit");
  EXPECT_THAT(members_of_group(read_pid(pid_file)), ::testing::IsEmpty());
  EXPECT_EQ(open_descriptors(), before);
}

// The capped run's own limit is on time without progress: a Git that only waits is killed with its
// group once it has waited that long, and the message says it did not answer.
TEST(GitCappedRun, ItsOwnLimitKillsAGitThatWaitsWithItsGroup) {
  TempDir dir;
  fs::path pid_file = dir / "git.pid";
  fs::path script = fake_git(dir, "echo $$ > '" + pid_file.string() + "'; " + kOutlasting + " & " + kOutlasting);
  const auto before = open_descriptors();
  auto start = Clock::now();
  auto out = checked_output_capped_internal(command(dir.path(), script.string()), 1024,
                                            std::chrono::milliseconds(1500), kLabel);
  const double elapsed = seconds_since(start);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Could not test: fake-git did not answer within 1500 milliseconds in " + dir.path().string());
  EXPECT_GE(elapsed, 1.5);
  EXPECT_LT(elapsed, scaled_seconds(std::chrono::seconds(5)));
  EXPECT_THAT(members_of_group(read_pid(pid_file)), ::testing::IsEmpty());
  EXPECT_EQ(open_descriptors(), before);
}

TEST(GitCappedRun, DetachedGrandchildHoldingThePipeCannotHoldTheRun) {
  TempDir dir;
  fs::path pid_file = dir / "grandchild.pid";
  // Git exits at once with success, but leaves a process outside its group holding both pipes.
  fs::path script = fake_git(dir, "setsid " + kOutlasting + " & echo $! > '" + pid_file.string() + "'; echo out; exit 0");
  const auto before = open_descriptors();
  auto start = Clock::now();
  auto out = checked_output_capped_internal(command(dir.path(), script.string()), 1024, std::chrono::seconds(1), kLabel);
  const double elapsed = seconds_since(start);
  ::kill(read_pid(pid_file), SIGKILL);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Could not test: fake-git did not answer within 1 second in " + dir.path().string());
  EXPECT_LT(elapsed, scaled_seconds(std::chrono::seconds(4)));
  EXPECT_EQ(open_descriptors(), before);
}

// CPU time of this whole process (every thread), in seconds.
double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

TEST(GitCappedRun, WaitingSleepsWhileGitRunsWithAStreamClosed) {
  TempDir dir;
  // Standard output reaches its end at once; the process lives on. Busy waiting would use about as
  // much CPU as the run takes in wall time. The run lasts longer where starting it costs more, so
  // the start's own CPU stays a small part of it.
  const auto lasting = scaled(std::chrono::seconds(1));
  fs::path script = fake_git(dir, "exec 1>&-; sleep " + std::to_string(lasting.count()));
  const double cpu_before = process_cpu_seconds();
  const auto start = Clock::now();
  auto out = checked_output_capped_internal(command(dir.path(), script.string()), 1024,
                                            scaled(std::chrono::seconds(10)), kLabel);
  const double wall = seconds_since(start);
  const double cpu = process_cpu_seconds() - cpu_before;
  ASSERT_TRUE(out) << out.error();
  EXPECT_GE(wall, static_cast<double>(lasting.count()));
  EXPECT_LT(cpu / wall, 0.2) << "cpu " << cpu << " s over " << wall << " s";
}

TEST(GitCappedRun, RealGitWithinLimits) {
  TempDir dir;
  fs::path repo = make_repo(dir / "repo");
  Command cmd = command(repo);
  for (const char* item : {"status", "--porcelain=v2", "--branch", "--untracked-files=normal"}) cmd.arg(item);
  auto out = checked_output_capped_internal(std::move(cmd), 2097152, std::chrono::seconds(5),
                                            "Could not inspect local Git health");
  ASSERT_TRUE(out) << out.error();
  EXPECT_THAT(*out, HasSubstr("# branch.head main\n"));
  Command remote = command(repo);
  for (const char* item : {"remote", "get-url", "origin"}) remote.arg(item);
  auto none = checked_output_capped_internal(std::move(remote), 65536, std::chrono::seconds(3),
                                             "Could not inspect the origin remote");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Could not inspect the origin remote: error: No such remote 'origin'");
}

// ---- a Git that does not answer ----

// Waits (hang guard only) until Git runs in `folder`.
void wait_for_git_in(const fs::path& folder) {
  for (int i = 0; i < 6000 && quillbox::testing::git_processes_in(folder).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Result<std::string> as_text(Result<void> checked) {
  if (!checked) return fail(checked.error());
  return std::string();
}

// Every Git run waits for ever on the user's configuration, a FIFO here, as on a hung drive: no
// look at the folder can see it, so only the bounds end the runs.
struct StuckUserConfiguration {
  explicit StuckUserConfiguration(const TempDir& dir) {
    fs::create_directories(dir / "stuck-home");
    quillbox::testing::replace_with_fifo(dir / "stuck-home/.gitconfig");
    env.set("HOME", (dir / "stuck-home").string());
  }
  ScopedEnv env;
};

// Every plain run waits for ever on its own; each ends when its time without progress is used up,
// with a message naming the folder, and leaves no Git behind.
TEST(GitBoundedRun, PlainRunsThatMakeNoProgressEndAtTheTimeLimit) {
  TempDir dir;
  const fs::path repo = make_repo(fs::canonical(dir.path()) / "stuck");
  const StuckUserConfiguration stuck(dir);
  const platform::process::BoundsScope bounds({{}, std::chrono::milliseconds(300), nullptr});
  const std::string expected =
      std::string(kLabel) + ": git did not answer within 300 milliseconds in " + repo.string();
  const std::map<std::string, std::function<Result<std::string>()>> runs = {
      {"checked_output",
       [&] {
         Command cmd = command(repo);
         cmd.arg("rev-parse").arg("HEAD");
         return checked_output(std::move(cmd), kLabel);
       }},
      {"output", [&] { return output(repo, {"rev-parse", "--show-toplevel"}, kLabel); }},
      {"with input",
       [&] {
         Command cmd = command(repo);
         cmd.arg("hash-object").arg("--stdin");
         return checked_output_with_input(std::move(cmd), "text\n", kLabel);
       }},
      {"streamed",
       [&] {
         Command cmd = command(repo);
         cmd.arg("log");
         return as_text(streamed_output(std::move(cmd), [](std::string_view) -> Result<void> { return {}; }, 1024, kLabel));
       }},
      {"reference format", [&] { return configured_reference_format(repo, kLabel); }},
      {"publish verification", [&] { return as_text(verify_publish_repository(repo, kLabel)); }},
      {"worktree root", [&] { return as_text(verify_worktree_root(repo, kLabel)); }},
  };
  for (const auto& [name, run] : runs) {
    auto answer = run();
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), expected) << name;
  }
  // A run that timed out is no "no".
  auto answer = succeeds(repo, {"rev-parse", "--verify", "HEAD"}, kLabel);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), expected);
  EXPECT_THAT(quillbox::testing::git_processes_in(repo), ::testing::IsEmpty());
}

// The time a stall message states, in milliseconds: "... did not answer within {N} {unit} in ...";
// -1 when the message has none.
long long stated_wait(const std::string& message) {
  const std::string marker = "did not answer within ";
  const std::size_t at = message.find(marker);
  if (at == std::string::npos) return -1;
  std::istringstream words(message.substr(at + marker.size()));
  long long amount = -1;
  std::string unit;
  words >> amount >> unit;
  if (unit == "second" || unit == "seconds") return amount * 1000;
  if (unit == "millisecond" || unit == "milliseconds") return amount;
  return -1;
}

// The runs of one command share its time without progress: a stuck run uses it up for the runs
// after it, while a run that answers is not held to it. A run that finds it used up states the
// time it waited itself, not the command's limit. A capped run whose own limit comes first keeps
// its own message; a transfer (`stop_only`) has only its own limit.
TEST(GitBoundedRun, RunsOfOneCommandShareTheirTimeWithoutProgress) {
  TempDir dir;
  const fs::path repo = make_repo(fs::canonical(dir.path()) / "repo");
  const platform::process::BoundsScope bounds(
      platform::process::Bounds{{}, std::chrono::milliseconds(300), nullptr}.starting_now());
  const auto& budget = platform::process::thread_bounds().budget;
  ASSERT_NE(budget, nullptr);
  auto capped = [&](std::chrono::milliseconds limit) {
    Command cmd = command(repo);
    cmd.arg("rev-parse").arg("HEAD");
    return checked_output_capped_internal(std::move(cmd), 1024, limit, kLabel);
  };
  {
    const StuckUserConfiguration stuck(dir);
    auto first = output(repo, {"rev-parse", "HEAD"}, kLabel);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), std::string(kLabel) + ": git did not answer within 300 milliseconds in " + repo.string());
    EXPECT_TRUE(budget->used_up());
    const auto started = Clock::now();
    auto late = capped(std::chrono::minutes(10));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    ASSERT_FALSE(late);
    EXPECT_THAT(late.error(), StartsWith(std::string(kLabel) + ": git did not answer within "));
    EXPECT_THAT(late.error(), ::testing::EndsWith(" in " + repo.string()));
    EXPECT_GT(stated_wait(late.error()), 0) << late.error();
    EXPECT_LE(stated_wait(late.error()), waited) << late.error();
    EXPECT_LT(stated_wait(late.error()), 300) << late.error();
  }
  auto plain = output(repo, {"rev-parse", "HEAD"}, kLabel);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(trimmed(*plain).size(), 40u);

  {
    const platform::process::BoundsScope own(
        platform::process::Bounds{{}, std::chrono::minutes(10), nullptr}.starting_now());
    EXPECT_FALSE(platform::process::thread_bounds().budget->used_up());
    const StuckUserConfiguration stuck(dir);
    auto shorter = capped(std::chrono::seconds(1));
    ASSERT_FALSE(shorter);
    EXPECT_EQ(shorter.error(), std::string(kLabel) + ": git did not answer within 1 second in " + repo.string());
  }
  const platform::process::BoundsScope transfer(platform::process::thread_bounds().stop_only());
  auto answered = capped(std::chrono::minutes(10));
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(answered->size(), 41u);
  EXPECT_THAT(quillbox::testing::git_processes_in(repo), ::testing::IsEmpty());
}

// Two runs of one command stuck at once draw on its time together, so each ends before it has
// waited the whole limit: each message states what that run waited, never more than it did.
TEST(GitBoundedRun, StuckRunsSideBySideStateTheTimeEachWaited) {
  TempDir dir;
  const fs::path repo = make_repo(fs::canonical(dir.path()) / "repo");
  const StuckUserConfiguration stuck(dir);
  const platform::process::BoundsScope bounds(
      platform::process::Bounds{{}, std::chrono::seconds(1), nullptr}.starting_now());
  struct Waited {
    std::string message;
    long long elapsed_ms = 0;
  };
  Waited waited[2];
  {
    std::vector<std::jthread> runs;
    for (Waited& slot : waited) {
      runs.emplace_back(platform::process::with_thread_bounds([&repo, &slot] {
        const auto started = Clock::now();
        auto answer = output(repo, {"rev-parse", "HEAD"}, kLabel);
        slot.elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        slot.message = answer ? std::string("(answered)") : answer.error();
      }));
    }
  }
  long long shortest = 1000;
  for (const Waited& slot : waited) {
    SCOPED_TRACE(slot.message);
    EXPECT_THAT(slot.message, StartsWith(std::string(kLabel) + ": git did not answer within "));
    EXPECT_GT(stated_wait(slot.message), 0);
    EXPECT_LE(stated_wait(slot.message), slot.elapsed_ms);
    shortest = std::min(shortest, stated_wait(slot.message));
  }
  // Together they used the one limit: at least one of them waited less than all of it.
  EXPECT_LT(shortest, 1000);
}

// Runs that work longer than the time limit are not cut, whether they write or work silently;
// one that only waits is. Stand-ins for Git, each for several times the limit. The capped run's own
// limit (a status's) is one on time without progress too: a status that works past it goes on.
TEST(GitBoundedRun, RunsThatMakeProgressOutlastTheTimeLimit) {
  TempDir dir;
  const fs::path repo = make_repo(fs::canonical(dir.path()) / "repo");
  const platform::process::BoundsScope bounds(
      platform::process::Bounds{{}, std::chrono::milliseconds(500), nullptr}.starting_now());
  struct Case {
    std::string name;
    std::string body;
    bool ends_well;
  };
  const Case cases[] = {
      {"writes", "i=0; while [ $i -lt 30 ]; do echo $i; sleep 0.05; i=$((i+1)); done", true},
      {"writes to standard error", "i=0; while [ $i -lt 30 ]; do echo $i >&2; sleep 0.05; i=$((i+1)); done", true},
      {"works silently", "end=$(($(date +%s) + 2)); while [ $(date +%s) -lt $end ]; do :; done", true},
      {"has a process it started work",
       "sh -c 'end=$(($(date +%s) + 2)); while [ $(date +%s) -lt $end ]; do :; done'", true},
      {"waits", "exec sleep 600", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path program = fake_git(dir, c.body);
    const std::map<std::string, std::function<Result<std::string>()>> runs = {
        {"plain", [&] { return checked_output(command(repo, program.string()), kLabel); }},
        {"capped", [&] { return checked_output_capped_internal(command(repo, program.string()), 1 << 20,
                                                                std::chrono::minutes(10), kLabel); }},
        {"capped, with a limit of its own only",
         [&] {
           const platform::process::BoundsScope own(platform::process::thread_bounds().stop_only());
           return checked_output_capped_internal(command(repo, program.string()), 1 << 20,
                                                 std::chrono::milliseconds(500), kLabel);
         }},
    };
    for (const auto& [kind, run] : runs) {
      // Each as a command of its own, so one that waited leaves the next the whole limit.
      const platform::process::BoundsScope command_bounds(platform::process::thread_bounds().starting_now());
      auto answer = run();
      if (c.ends_well) {
        EXPECT_TRUE(answer) << kind << ": " << answer.error();
      } else {
        ASSERT_FALSE(answer) << kind;
        EXPECT_EQ(answer.error(), std::string(kLabel) + ": fake-git did not answer within 500 milliseconds in " + repo.string())
            << kind;
      }
    }
  }
}

// A folder deleted after its command was built, or before (as a scan meets a folder removed since it
// listed the root): the runners say the folder is gone, not that Git could not start.
TEST(GitBoundedRun, AFolderDeletedBeforeGitStartsSaysItIsGone) {
  TempDir dir;
  const fs::path repo = make_repo(fs::canonical(dir.path()) / "gone");
  Command plain = command(repo);
  plain.arg("rev-parse").arg("HEAD");
  Command capped = command(repo);
  capped.arg("status");
  fs::remove_all(repo);
  const std::string expected = std::string(kLabel) + ": " + repo.string() + " no longer exists";
  auto error_of = [](const auto& answer) { return answer ? std::string("(answered)") : answer.error(); };
  EXPECT_EQ(error_of(checked_output(std::move(plain), kLabel)), expected);
  EXPECT_EQ(error_of(checked_output_capped_internal(std::move(capped), 1024, std::chrono::seconds(5), kLabel)), expected);
  EXPECT_EQ(error_of(output(repo, {"rev-parse", "HEAD"}, kLabel)), expected);
}

// The stop of the thread's bounds (the program shutting down) ends a waiting run of either kind at
// once, its process group with it.
TEST(GitBoundedRun, TheStopEndsPlainAndCappedRuns) {
  TempDir dir;
  ScopedEnv env;
  env.set("HOME", (dir / "home").string());
  fs::create_directories(dir / "home");
  const fs::path repo = quillbox::testing::make_stuck_repo(fs::canonical(dir.path()) / "stuck", dir / "home");
  const std::map<std::string, std::function<Result<std::string>()>> runs = {
      {"plain", [&] { return output(repo, {"cat-file", "-p", "HEAD"}, kLabel); }},
      {"capped",
       [&] {
         Command cmd = command(repo);
         cmd.arg("status");
         return checked_output_capped_internal(std::move(cmd), 1024, std::chrono::minutes(10), kLabel);
       }},
  };
  for (const auto& [name, run] : runs) {
    std::stop_source stop;
    const platform::process::BoundsScope bounds({stop.get_token(), std::nullopt, nullptr});
    std::jthread stopper([&] {
      wait_for_git_in(repo);
      stop.request_stop();
    });
    auto answer = run();
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), std::string(kLabel) + ": git was stopped because Quillbox is closing") << name;
    stopper.join();
    EXPECT_THAT(quillbox::testing::git_processes_in(repo), ::testing::IsEmpty()) << name;
  }
}

// ---- new repositories ----

TEST(GitInitialize, IgnoresAHostileConfiguration) {
  TempDir dir;
  fs::path home = dir / "home";
  fs::path templates = dir / "templates";
  write_file(templates / "hooks/pre-commit", "#!/bin/sh\nexit 1\n");
  write_file(templates / "description", "from template\n");
  const std::string hostile = "[init]\n\tdefaultBranch = trunk\n\ttemplateDir = " + templates.string() +
                              "\n[core]\n\thooksPath = " + (templates / "hooks").string() +
                              "\n[extensions]\n\tobjectFormat = sha256\n";
  write_file(home / ".gitconfig", hostile);
  write_file(home / ".config/git/config", hostile);
  ScopedEnv env;
  env.set("HOME", home.string());
  env.set("XDG_CONFIG_HOME", (home / ".config").string());
  env.set("GIT_DEFAULT_HASH", "sha256");
  env.set("GIT_TEMPLATE_DIR", templates.string());
  env.set("GIT_CONFIG_PARAMETERS", "'init.defaultbranch'='params'");

  fs::path project = dir / "project";
  fs::create_directories(project);
  auto made = initialize_main_branch(project, "Could not initialize the local Git repository");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(git_in(project, {"symbolic-ref", "HEAD"}), "refs/heads/main");
  EXPECT_EQ(git_in(project, {"rev-parse", "--show-object-format"}), "sha1");
  EXPECT_FALSE(fs::exists(project / ".git/hooks/pre-commit"));
  EXPECT_FALSE(fs::exists(project / ".git/description"));
  EXPECT_FALSE(fs::exists(project / ".git/hooks"));
}

TEST(GitInitialize, FailureCarriesTheLabel) {
  TempDir dir;
  write_file(dir / "file", "not a folder");
  auto made = initialize_main_branch(dir / "file", "Could not initialize the local Git repository");
  ASSERT_FALSE(made);
  EXPECT_THAT(made.error(), StartsWith("Could not initialize the local Git repository: could not start git: "));
}

}  // namespace
}  // namespace quillbox::git

namespace quillbox::git {
namespace {

constexpr std::string_view kVerify = "Could not verify the project Git repository";

// Each case makes a repository in a fresh folder and names the folder to verify.
struct VerifyCase {
  std::string name;
  std::function<fs::path(const TempDir&)> make;
  // The exact answer; "" for success. "{dir}" stands for the canonical temporary folder.
  std::string expected;
};

TEST(GitVerifyPublishRepository, AnswersEachKindOfRepository) {
  const std::string step3 =
      "Publishing requires a standalone, non-symlinked .git directory inside the selected project; linked worktrees "
      "and redirected Git metadata are not supported";
  const VerifyCase cases[] = {
      {"plain repository", [](const TempDir& d) { return make_repo(d / "repo"); }, ""},
      {"fresh repository without an index",
       [](const TempDir& d) {
         fs::create_directories(d / "fresh");
         git_in(d / "fresh", {"init", "-q"});
         return d / "fresh";
       },
       ""},
      {"through a symbolic link to the folder",
       [](const TempDir& d) {
         make_repo(d / "repo");
         fs::create_directory_symlink(d / "repo", d / "link");
         return d / "link";
       },
       ""},
      {"hard-linked object file",
       [](const TempDir& d) {
         fs::path repo = make_repo(d / "repo");
         for (const auto& e : fs::recursive_directory_iterator(repo / ".git/objects")) {
           if (e.is_regular_file()) {
             fs::create_hard_link(e.path(), d / "object-copy");
             break;
           }
         }
         return repo;
       },
       ""},
      {"no reflogs and no packed refs",
       [](const TempDir& d) {
         fs::path repo = make_repo(d / "repo");
         fs::remove_all(repo / ".git/logs");
         fs::remove(repo / ".git/packed-refs");
         return repo;
       },
       ""},
      {"no .git", [](const TempDir& d) { fs::create_directories(d / "plain"); return d / "plain"; },
       "Publishing requires a standalone .git directory inside the selected project: No such file or directory"},
      {"subdirectory of a repository",
       [](const TempDir& d) {
         fs::create_directories(make_repo(d / "repo") / "sub");
         return d / "repo/sub";
       },
       "Publishing requires a standalone .git directory inside the selected project: No such file or directory"},
      {"linked worktree",
       [](const TempDir& d) {
         fs::path repo = make_repo(d / "repo");
         git_in(repo, {"worktree", "add", "-q", (d / "linked").string()});
         return d / "linked";
       },
       step3},
      {"symbolic link as .git",
       [](const TempDir& d) {
         fs::path repo = make_repo(d / "repo");
         fs::create_directories(d / "project");
         fs::create_directory_symlink(repo / ".git", d / "project/.git");
         return d / "project";
       },
       step3},
      {"alternate object store",
       [](const TempDir& d) {
         make_repo(d / "repo");
         git_in(d.path(), {"clone", "-q", "--shared", (d / "repo").string(), "borrower"});
         return d / "borrower";
       },
       "Git metadata redirects through {dir}/borrower/.git/objects/info/alternates; Quillbox will not publish this "
       "repository"},
      {"commondir file",
       [](const TempDir& d) {
         fs::path repo = make_repo(d / "repo");
         write_file(repo / ".git/commondir", ".\n");
         return repo;
       },
       "Git metadata redirects through {dir}/repo/.git/commondir; Quillbox will not publish this repository"},
      {"symbolic link under refs",
       [](const TempDir& d) {
         fs::path repo = make_repo(d / "repo");
         fs::create_symlink(repo / ".git/refs/heads/main", repo / ".git/refs/heads/alias");
         return repo;
       },
       "Git reference storage redirects through a symlink or reparse point at {dir}/repo/.git/refs/heads/alias; "
       "Quillbox will not publish this repository"},
      {"hard-linked reflog",
       [](const TempDir& d) {
         fs::path repo = make_repo(d / "repo");
         fs::create_hard_link(repo / ".git/logs/HEAD", d / "log-copy");
         return repo;
       },
       "Git reflog storage contains a non-regular or hard-linked file at {dir}/repo/.git/logs/HEAD; Quillbox will not "
       "publish this repository"},
      {"symbolic link as packed-refs",
       [](const TempDir& d) {
         fs::path repo = make_repo(d / "repo");
         write_file(d / "elsewhere", "");
         fs::create_symlink(d / "elsewhere", repo / ".git/packed-refs");
         return repo;
       },
       "Git packed references redirects through a symlink or reparse point at {dir}/repo/.git/packed-refs; Quillbox "
       "will not publish this repository"},
      {"configured worktree elsewhere",
       [](const TempDir& d) {
         fs::path repo = make_repo(d / "repo");
         fs::create_directories(d / "other");
         git_in(repo, {"config", "core.worktree", (d / "other").string()});
         return repo;
       },
       "Git did not identify the selected folder as a worktree"},
      {"shallow clone",
       [](const TempDir& d) {
         fs::path repo = make_repo(d / "repo");
         commit_file(repo, "second.txt");
         git_in(d.path(), {"clone", "-q", "--depth", "1", "file://" + (d / "repo").string(), "shallow"});
         return d / "shallow";
       },
       "Shallow Git repositories cannot be published because their hidden history was not reviewed"},
      {"SHA-256 objects",
       [](const TempDir& d) {
         fs::create_directories(d / "sha256");
         git_in(d / "sha256", {"init", "-q", "--object-format=sha256"});
         return d / "sha256";
       },
       "Git object format sha256 is not supported for GitHub publishing; Quillbox currently requires SHA-1"},
      {"reftable references",
       [](const TempDir& d) {
         fs::path repo = make_repo(d / "repo");
         git_in(repo, {"config", "extensions.refStorage", "reftable"});
         return repo;
       },
       "Git reference format reftable is not supported for GitHub publishing; Quillbox currently requires file-based "
       "refs"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::path folder = c.make(dir);
    std::string expected = c.expected;
    if (auto at = expected.find("{dir}"); at != std::string::npos) {
      expected.replace(at, 5, fs::canonical(dir.path()).string());
    }
    auto verified = verify_publish_repository(folder, kVerify);
    if (expected.empty()) {
      EXPECT_TRUE(verified) << c.name << ": " << verified.error();
    } else {
      ASSERT_FALSE(verified) << c.name;
      EXPECT_EQ(verified.error(), expected) << c.name;
    }
  }
}

TEST(GitVerifyWorktreeRoot, RequiresTheFolderToBeTheTop) {
  TempDir dir;
  fs::path repo = make_repo(dir / "repo");
  EXPECT_TRUE(verify_worktree_root(repo, kVerify));
  // Git looks for a repository in the folder only, so a subdirectory has none.
  fs::create_directories(repo / "sub");
  auto sub = verify_worktree_root(repo / "sub", kVerify);
  ASSERT_FALSE(sub);
  EXPECT_THAT(sub.error(), StartsWith(std::string(kVerify) + ": fatal: not a git repository"));
  fs::create_directories(dir / "plain");
  auto plain = verify_worktree_root(dir / "plain", kVerify);
  ASSERT_FALSE(plain);
  EXPECT_THAT(plain.error(), StartsWith(std::string(kVerify) + ": fatal: not a git repository"));
}

TEST(GitVerifyPublishRepository, MetadataHelpers) {
  TempDir dir;
  const fs::path metadata = dir / "p/.git";
  fs::create_directories(metadata / "objects");
  // A path Git printed elsewhere than expected, relative or absolute.
  EXPECT_EQ(resolve_reported_path(dir / "p", ".git/objects"), dir / "p/.git/objects");
  EXPECT_EQ(resolve_reported_path(dir / "p", "/abs"), fs::path("/abs"));
  auto moved = verify_reported_metadata_path(dir / "p", metadata, "/elsewhere/objects", "objects", "object directory");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "Git resolved a different object directory: /elsewhere/objects");
  EXPECT_TRUE(verify_reported_metadata_path(dir / "p", metadata, ".git/objects", "objects", "object directory"));
  auto missing = verify_reported_metadata_path(dir / "p", metadata, ".git/HEAD", "HEAD", "HEAD file");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Could not inspect the Git HEAD file: No such file or directory");
  // A missing tree root is accepted; a FIFO only in a strict walk is refused.
  EXPECT_TRUE(verify_metadata_tree_has_no_redirects(metadata / "logs", "Git reflog storage", true));
  fs::create_directories(metadata / "logs");
  ASSERT_EQ(::mkfifo((metadata / "logs/fifo").c_str(), 0600), 0);
  EXPECT_TRUE(verify_metadata_tree_has_no_redirects(metadata / "logs", "Git information storage", false));
  EXPECT_FALSE(verify_metadata_tree_has_no_redirects(metadata / "logs", "Git reflog storage", true));
}

}  // namespace
}  // namespace quillbox::git
