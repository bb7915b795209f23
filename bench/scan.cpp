// Full workspace scan against the plain cost of asking Git the same questions.
//
// Generates a workspace of 300 projects (half of them Git repositories, some dirty, some ahead of
// or behind an upstream, a few with more than 50,000 files), then measures in one run:
// - the baseline: `xargs -P 8` running `git status --porcelain=v2 --branch` and
//   `git remote get-url origin` over the same repositories;
// - the full scan (`scanner::scan_workspace`), in a child process so that its peak memory is its own;
// and reports the ratio of the two wall times (best of several runs each, after a warm-up), the
// scan's peak memory and the number of Git processes it started (counted in a separate run through
// a counting wrapper, so the timed runs start /usr/bin/git directly).
//
// Usage: bench_scan [--projects N] [--big N] [--runs N] [--keep DIR]
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "child.hpp"
#include "scanner.hpp"
#include "shell.hpp"

namespace fs = std::filesystem;
namespace scanner = quillbox::scanner;
namespace models = quillbox::models;
using Clock = std::chrono::steady_clock;

namespace {

using quillbox::bench::quote;

void sh(const std::string& command) { quillbox::bench::run_or_exit("bench_scan", command); }

const std::string kGit =
    "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null /usr/bin/git -c user.name=Bench -c user.email=bench@example.com "
    "-c init.defaultBranch=main -c commit.gpgsign=false";

void git(const std::string& dir, const std::string& args) { sh("cd " + quote(dir) + " && " + kGit + " " + args + " >/dev/null 2>&1"); }

void write(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

/// A small source tree: a few directories of typical files.
void populate(const fs::path& dir, int index) {
  fs::create_directories(dir / "src" / "lib");
  fs::create_directories(dir / "docs");
  write(dir / "README.md", "# Project " + std::to_string(index) + "\n");
  const char* extensions[] = {"ts", "py", "rs", "go", "cpp", "js"};
  for (int f = 0; f < 12; ++f) {
    write(dir / "src" / ("file" + std::to_string(f) + "." + extensions[(index + f) % 6]),
          std::string(200 + 37 * f, 'x'));
  }
  for (int f = 0; f < 6; ++f) write(dir / "src" / "lib" / ("m" + std::to_string(f) + ".ts"), std::string(500, 'y'));
  write(dir / "docs" / "guide.md", "guide\n");
  if (index % 7 == 0) write(dir / "package.json", R"({"homepage": "https://p)" + std::to_string(index) + R"(.netlify.app"})");
}

/// A folder holding `files` files spread over directories of 1,000.
void populate_big(const fs::path& dir, int files, const std::string& extension) {
  for (int f = 0; f < files; ++f) {
    const fs::path sub = dir / ("pkg" + std::to_string(f / 1000));
    if (f % 1000 == 0) fs::create_directories(sub);
    write(sub / ("f" + std::to_string(f) + "." + extension), "x");
  }
}

void generate(const fs::path& ws, int projects, int big) {
  std::cerr << "bench_scan: generating " << projects << " projects in " << ws << " ...\n";
  const fs::path upstreams = ws.parent_path() / "upstreams";
  fs::create_directories(ws);
  fs::create_directories(upstreams);
  for (int i = 0; i < projects; ++i) {
    const bool is_git = i % 2 == 0;
    // The big ones: the first repository and the first plain folders.
    const bool is_big = (i == 0 && big >= 1) || (i == 1 && big >= 2) || (i == 3 && big >= 3);
    const fs::path dir = ws / ((is_git ? "repo-" : "plain-") + std::to_string(i));
    fs::create_directories(dir);
    populate(dir, i);
    if (is_big) populate_big(dir / "vendor", 52'000, i % 4 == 0 ? "js" : "c");
    if (!is_git) continue;
    git(dir.string(), "init -q -b main");
    git(dir.string(), "add -A");
    git(dir.string(), "commit -q -m initial");
    const int kind = (i / 2) % 5;
    if (kind == 1 || kind == 2) {
      // An upstream: kind 1 is ahead by 2, kind 2 ahead by 1 and behind by 1.
      const fs::path bare = upstreams / ("u" + std::to_string(i) + ".git");
      fs::create_directories(bare);
      git(bare.string(), "init -q --bare -b main");
      git(dir.string(), "remote add origin " + quote(bare.string()));
      write(dir / "CHANGELOG.md", "one\n");
      git(dir.string(), "add -A");
      git(dir.string(), "commit -q -m one");
      git(dir.string(), "push -q -u origin main");
      if (kind == 2) git(dir.string(), "reset -q --hard HEAD~1");
      write(dir / "NEXT.md", "next\n");
      git(dir.string(), "add -A");
      git(dir.string(), "commit -q -m next");
      if (kind == 1) {
        write(dir / "MORE.md", "more\n");
        git(dir.string(), "add -A");
        git(dir.string(), "commit -q -m more");
      }
    } else {
      git(dir.string(), "remote add origin https://github.com/bench/project-" + std::to_string(i) + ".git");
    }
    if (kind == 3 || kind == 1) {
      write(dir / "src" / "untracked.tmp", "dirty\n");
      write(dir / "README.md", "# changed\n");
    }
  }
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

/// The Git repositories of the workspace, NUL-separated, listed once outside the timed runs.
fs::path list_repositories(const fs::path& ws, const fs::path& base) {
  const fs::path list = base / "repositories.list";
  std::ofstream out(list, std::ios::binary);
  for (const auto& entry : fs::directory_iterator(ws)) {
    if (entry.is_directory() && fs::exists(entry.path() / ".git")) out << entry.path().string() << '\0';
  }
  return list;
}

double baseline_once(const fs::path& list) {
  const std::string command =
      "xargs -0 -P 8 -I{} sh -c "
      "'/usr/bin/git -C \"$1\" status --porcelain=v2 --branch >/dev/null 2>&1; "
      "/usr/bin/git -C \"$1\" remote get-url origin >/dev/null 2>&1; exit 0' _ {} < " + quote(list.string());
  const auto start = Clock::now();
  sh(command);
  return seconds_since(start);
}

struct ScanRun {
  double seconds = 0;
  long peak_kib = 0;
  std::size_t entries = 0;
  std::size_t incomplete = 0;
  bool failed = false;
};

/// One full scan in a child process; its wall time, peak memory and result size come back through a pipe.
ScanRun scan_once(const std::vector<models::WorkspaceRoot>& roots, const scanner::ScanOptions& options) {
  const auto run = quillbox::bench::in_child<ScanRun>([&] {
    ScanRun run;
    const auto start = Clock::now();
    const auto result = scanner::scan_workspace(roots, options);
    run.seconds = seconds_since(start);
    if (!result) {
      run.failed = true;
      return run;
    }
    run.entries = result->entries.size();
    for (const auto& e : result->entries) run.incomplete += e.sizeIncomplete ? 1 : 0;
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    run.peak_kib = usage.ru_maxrss;
    return run;
  });
  if (!run || run->failed) {
    std::cerr << "bench_scan: the scan failed\n";
    std::exit(1);
  }
  return *run;
}

}  // namespace

int main(int argc, char** argv) {
  int projects = 300;
  int big = 3;
  int runs = 3;
  std::string keep;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--projects") projects = std::atoi(argv[i + 1]);
    if (flag == "--big") big = std::atoi(argv[i + 1]);
    if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--keep") keep = argv[i + 1];
  }

  fs::path base;
  if (keep.empty()) {
    std::string pattern = (fs::temp_directory_path() / "quillbox-bench-scan-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    base = pattern;
  } else {
    base = keep;
  }
  base = fs::weakly_canonical(base);
  const fs::path ws = base / "workspace";
  if (!fs::exists(ws)) generate(ws, projects, big);

  const std::vector<models::WorkspaceRoot> roots = {{"bench", "Bench", ws.string()}};
  const scanner::ScanOptions options;

  // Warm the page cache for both sides, then alternate the timed runs.
  const fs::path repositories = list_repositories(ws, base);
  baseline_once(repositories);
  scan_once(roots, options);
  double baseline = 1e9;
  ScanRun best{1e9, 0, 0, 0, false};
  long peak = 0;
  for (int r = 0; r < runs; ++r) {
    baseline = std::min(baseline, baseline_once(repositories));
    const ScanRun run = scan_once(roots, options);
    if (run.seconds < best.seconds) best = run;
    peak = std::max(peak, run.peak_kib);
  }

  // Count the Git processes of one scan through a wrapper that logs each start.
  const fs::path counter_log = base / "git-starts.log";
  const fs::path wrapper = base / "counting-git";
  {
    std::ofstream script(wrapper);
    script << "#!/bin/sh\necho x >> " << quote(counter_log.string()) << "\nexec /usr/bin/git \"$@\"\n";
  }
  fs::permissions(wrapper, fs::perms::owner_all);
  fs::remove(counter_log);
  scanner::ScanOptions counting = options;
  counting.git_program = wrapper.string();
  scan_once(roots, counting);
  std::size_t git_processes = 0;
  {
    std::ifstream in(counter_log);
    std::string line;
    while (std::getline(in, line)) ++git_processes;
  }

  const double ratio = best.seconds / baseline;
  std::printf("bench scan: %d projects (%d Git repositories), %zu entries, %zu with sizeIncomplete\n", projects,
              (projects + 1) / 2, best.entries, best.incomplete);
  std::printf("  baseline xargs -P 8 git status + remote get-url: %.3f s (best of %d)\n", baseline, runs);
  std::printf("  full scan:                                       %.3f s (best of %d)\n", best.seconds, runs);
  std::printf("  ratio scan/baseline: %.2f (goal <= 1.50) %s\n", ratio, ratio <= 1.5 ? "OK" : "OVER");
  std::printf("  peak memory of the scanning process: %.1f MiB\n", static_cast<double>(peak) / 1024.0);
  std::printf("  Git processes started by one scan: %zu\n", git_processes);

  if (keep.empty()) fs::remove_all(base);
  return 0;
}
