// What Git costs the program on large real projects, against the plain Git work on the same
// folders, all measured in one run.
//
// Generates five projects (sizes at --scale 1):
// - history: about 1 M objects of history (200,000 commits, each changing one file three
//   directories deep), written with `git fast-import`;
// - blobs: 2 GB of incompressible blobs (400 files of 5 MB) in four commits;
// - files: 300,000 files in one commit (an index of about 44 MB);
// - refs: 10,000 references (branches and tags) over 2,000 commits;
// - nogit: a folder without Git holding 3.5 GB in 40,000 files of incompressible data;
// and three for the review alone (about 1 M objects at --scale 1, 10 M at --scale 10):
// - narrow: 2,000 files, one rewritten per commit;
// - wide: 10,000 files in folders of 100, 20 rewritten per commit;
// - busy: 10,000 files in 50 folders, each commit rewriting 20 of one folder (about 24 objects a
//   commit, as in a busy project: 1.13 M objects a unit of scale);
// - deep: 300,000 one-line files under 40 nested folders with 250-character names (a .git of a
//   few MB whose `rev-list --objects` prints gigabytes of paths);
// - merges: a side branch that rewrote 10,000 files, merged 2,000 times (about 30,000 objects
//   whatever the scale): what each merge would print against each parent is 20 M paths;
// - twice: the narrow history at 100,000 objects a unit of scale, every object both packed and
//   loose (as `git repack -a` without -d leaves it);
// - unreachable: a history of 1,000 objects beside 40,000 loose objects a unit of scale that
//   nothing reaches (what the review must not pay to read);
// - realtext: real source text, the system's headers and Python's standard library, committed a
//   few files at a time with edits to others (about 400 MB of text read at --scale 1), where the
//   rules' fixed strings are met in nearly every file;
// - wide13 (on demand only, --cases wide13): the wide history at 13 M objects;
// each reviewed against `git rev-list --objects HEAD | git cat-file --batch` (every object read in
// the order Git lists them), with the host's peak per object of the history, what the host
// still holds once the review has answered, and the Git commands seen running (the path history's
// `diff-tree` runs only for a history whose trees hold an environment file); for narrow and wide,
// also the publish's push of the history (its isolated repository borrowing the project's
// objects, through an ssh stand-in) against a plain `git push` of the same commit, each into a new
// local bare repository. Every operation reports its CPU time (user and system,
// of the program and of the Git children it waited for) beside its wall time, each against the
// plain work's, and where it went: the program's own threads and each Git command (sampled).
// For the first five it runs the program's three operations the way its commands do (one step of the
// runtime's blocking pool, with the runtime's limits):
// - scan: the full scan of a root holding only that project (the per-folder inspection);
// - rescan: the single-folder rescan (a delta scan naming it);
// - review: the safety scan the publish dialog runs;
// and the plain Git work beside them: `git status --porcelain=v2 --branch` for the scans (for the
// folder without Git, a listing of its files); for a review, `git rev-list --objects HEAD | git
// cat-file --batch-check`, and the same with `--batch`, which also reads every object as the review
// must (for the folder without Git, `git add -A` into a throwaway index and object store, then
// `git write-tree`). Each operation runs in a child process of its own, so its figures are its
// own: wall time and the ratio to the plain work, the host's peak memory (VmHWM, reset through
// /proc/self/clear_refs at the start) and the Git children's peak memory (their VmHWM and
// anonymous memory, sampled; see GitPeakSampler). An operation that meets a limit (a time limit,
// an output cap, a memory limit) is reported with its message: this bench reports, it does not
// judge.
//
// Two more cases measure the look at a folder before Git starts (`git::command`: the walk of its
// metadata for pipes, sockets and devices, and its configuration) and the scan of a very large
// work tree, each against plain `git status` in the same run:
// - bigtree: a work tree of --tree-files N files (default 100,000; 1,000,000 on demand);
// - loose: --loose-objects N loose objects (default 100,000) of history behind a work tree of
//   100 files, where the walk of the loose-object folders is the largest share of a status;
// - looserefs: --loose-refs N loose tags (default 600,000) on a small history, in one folder;
//   the look's peak memory beside its time, and the publish's check of the repository, which
//   walks the refs too. Each case also reports the look of the start-up scan's status, which
//   leaves a large folder of tags unlisted.
//
// Usage: bench_git_cost [--scale F]
//                       [--cases history,blobs,files,refs,nogit,narrow,wide,busy,deep,merges,twice,unreachable,realtext,wide13,bigtree,loose,looserefs]
//                       [--runs N] [--keep DIR] [--tree-files N] [--loose-objects N] [--loose-refs N]
// The fixtures need about 10 GB at scale 1 (reported before generating), and a review of the
// folder without Git stages a copy of it (3.5 GB more) in the temporary folder while it runs.
// DIR (or $QUILLBOX_BENCH_GIT_COST_DIR) keeps them for later runs; by default they go to a fresh
// directory under /var/tmp, removed at the end.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child.hpp"
#include "git.hpp"
#include "publisher.hpp"
#include "runtime.hpp"
#include "scanner.hpp"
#include "secrets.hpp"
#include "shell.hpp"

namespace fs = std::filesystem;
namespace models = quillbox::models;
namespace scanner = quillbox::scanner;
namespace secrets = quillbox::secrets;
using Clock = std::chrono::steady_clock;

namespace {

using quillbox::bench::quote;

const std::string kGit = "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null /usr/bin/git";

void must(const std::string& command) { quillbox::bench::run_or_exit("bench_git_cost", command); }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

/// Incompressible bytes, fast: xorshift64*.
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : state_(seed | 1) {}
  void fill(char* out, std::size_t size) {
    std::size_t at = 0;
    while (at < size) {
      state_ ^= state_ >> 12;
      state_ ^= state_ << 25;
      state_ ^= state_ >> 27;
      const std::uint64_t word = state_ * 2685821657736338717ull;
      const std::size_t n = std::min<std::size_t>(8, size - at);
      std::memcpy(out + at, &word, n);
      at += n;
    }
  }

 private:
  std::uint64_t state_;
};

/// A `git fast-import` run into the repository `repo` (created on branch main), fed through a pipe.
class FastImport {
 public:
  explicit FastImport(const fs::path& repo) {
    fs::create_directories(repo);
    must(kGit + " init -q -b main " + quote(repo.string()));
    pipe_ = ::popen(("cd " + quote(repo.string()) + " && " + kGit + " fast-import --quiet --done").c_str(), "w");
    if (pipe_ == nullptr) {
      std::cerr << "bench_git_cost: could not start git fast-import\n";
      std::exit(1);
    }
  }
  void text(const std::string& data) { std::fwrite(data.data(), 1, data.size(), pipe_); }
  void data(const char* bytes, std::size_t size) {
    text("data " + std::to_string(size) + "\n");
    std::fwrite(bytes, 1, size, pipe_);
    text("\n");
  }
  void data(const std::string& bytes) { data(bytes.data(), bytes.size()); }
  /// A commit on `ref`; `mark` (when not 0) names it for later `from` and `merge` lines.
  void commit(const std::string& ref, long when, const std::string& message, int mark = 0) {
    text("commit " + ref + "\n" + (mark != 0 ? "mark :" + std::to_string(mark) + "\n" : std::string()) +
         "committer Bench <bench@example.com> " + std::to_string(1700000000 + when) + " +0000\n");
    data(message);
  }
  void finish() {
    text("done\n");
    if (::pclose(pipe_) != 0) {
      std::cerr << "bench_git_cost: git fast-import failed\n";
      std::exit(1);
    }
  }

 private:
  FILE* pipe_ = nullptr;
};

/// Checks the imported branch out into the work tree and the index.
void check_out(const fs::path& repo) { must("cd " + quote(repo.string()) + " && " + kGit + " reset -q --hard main"); }

// ---- the projects ----

void make_history(const fs::path& repo, double scale) {
  const long commits = std::max(10L, std::lround(200'000 * scale));
  FastImport in(repo);
  for (long c = 1; c <= commits; ++c) {
    in.commit("refs/heads/main", c, "change " + std::to_string(c) + "\n");
    // One file of 1,000 (10 x 10 x 10): a blob, two subtrees and the root tree per commit.
    const long file = (c * 7919) % 1000;
    const std::string path = "area" + std::to_string(file / 100) + "/part" + std::to_string(file / 10 % 10) +
                             "/unit" + std::to_string(file % 10) + ".txt";
    in.text("M 100644 inline " + path + "\n");
    in.data("revision " + std::to_string(c) + " of " + path + "\nvalue = " + std::to_string(c * 2654435761u % 1000003) +
            "\n");
  }
  in.finish();
  check_out(repo);
}

void make_blobs(const fs::path& repo, double scale) {
  const long files = std::max(4L, std::lround(400 * scale));
  constexpr std::size_t kSize = 5'000'000;
  Noise noise(20260321);
  std::vector<char> buffer(kSize);
  FastImport in(repo);
  for (long f = 0; f < files; ++f) {
    if (f % (files / 4 == 0 ? 1 : files / 4) == 0) in.commit("refs/heads/main", f, "assets " + std::to_string(f) + "\n");
    noise.fill(buffer.data(), buffer.size());
    in.text("M 100644 inline media/clip-" + std::to_string(f) + ".bin\n");
    in.data(buffer.data(), buffer.size());
  }
  in.finish();
  check_out(repo);
}

/// `files` files in one commit, checked out.
void make_wide_tree(const fs::path& repo, long files) {
  FastImport in(repo);
  in.commit("refs/heads/main", 1, "many files\n");
  char path[160];
  for (long f = 0; f < files; ++f) {
    // Paths of some 80 bytes, as in a large monorepo: an index entry of about 145 bytes.
    std::snprintf(path, sizeof path, "packages/module-%03ld/src/components/widget-%03ld/implementation-file-%06ld.ts",
                  f / 10'000, f / 100 % 100, f);
    in.text(std::string("M 100644 inline ") + path + "\n");
    in.data("export const value" + std::to_string(f) + " = " + std::to_string(f * 31) + ";\n");
  }
  in.finish();
  check_out(repo);
}

void make_files(const fs::path& repo, double scale) { make_wide_tree(repo, std::max(100L, std::lround(300'000 * scale))); }

void make_refs(const fs::path& repo, double scale) {
  const long refs = std::max(10L, std::lround(10'000 * scale));
  constexpr long kCommits = 2'000;
  FastImport in(repo);
  for (long c = 1; c <= kCommits; ++c) {
    in.commit("refs/heads/main", c, "change " + std::to_string(c) + "\n");
    in.text("M 100644 inline notes/entry-" + std::to_string(c % 200) + ".md\n");
    in.data("entry " + std::to_string(c) + "\n");
  }
  in.finish();
  // The references point at commits spread over main, named by their position on it.
  must("cd " + quote(repo.string()) + " && " + kGit + " rev-list --reverse main > commits.list");
  std::vector<std::string> ids;
  {
    std::ifstream list(repo / "commits.list");
    for (std::string line; std::getline(list, line);) ids.push_back(line);
  }
  fs::remove(repo / "commits.list");
  FILE* update = ::popen(("cd " + quote(repo.string()) + " && " + kGit + " update-ref --stdin").c_str(), "w");
  for (long r = 0; r < refs; ++r) {
    const std::string ref = r % 10 < 7 ? "refs/heads/feature/topic-" + std::to_string(r)
                                       : "refs/tags/v" + std::to_string(r / 100) + "." + std::to_string(r % 100);
    const std::string line = "create " + ref + " " + ids[static_cast<std::size_t>(r * 7) % ids.size()] + "\n";
    std::fwrite(line.data(), 1, line.size(), update);
  }
  if (::pclose(update) != 0) {
    std::cerr << "bench_git_cost: git update-ref failed\n";
    std::exit(1);
  }
  check_out(repo);
}

void make_nogit(const fs::path& folder, double scale) {
  const long files = std::max(40L, std::lround(40'000 * scale));
  constexpr std::size_t kSize = 87'500;  // 40,000 x 87.5 KB = 3.5 GB
  Noise noise(20260322);
  std::vector<char> buffer(kSize);
  for (long f = 0; f < files; ++f) {
    const fs::path dir = folder / ("assets-" + std::to_string(f / 1000));
    if (f % 1000 == 0) fs::create_directories(dir);
    noise.fill(buffer.data(), buffer.size());
    std::ofstream out(dir / ("sample-" + std::to_string(f) + ".dat"), std::ios::binary);
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  }
}

// ---- long histories for the review ----

// Each commit rewrites `per_commit` of `files` files (folders of 100), spread over the folders,
// after a first commit that adds them all, until the history holds about `objects` objects.
// The path of file `f` of a long history: folders of 100.
std::string rewritten_path(long f) {
  char text[48];
  std::snprintf(text, sizeof text, "module-%03ld/source-%04ld.txt", f / 100, f);
  return text;
}

// A commit on `ref` that writes every one of `files` files at `revision`.
void write_all_files(FastImport& in, const std::string& ref, long when, long files, long revision, int mark = 0,
                     const std::string& from = {}) {
  in.commit(ref, when, revision == 0 ? "first\n" : "rewrite\n", mark);
  in.text(from);
  for (long f = 0; f < files; ++f) {
    in.text("M 100644 inline " + rewritten_path(f) + "\n");
    in.data("file " + std::to_string(f) + " revision " + std::to_string(revision) + "\n");
  }
}

void make_rewrites(const fs::path& repo, long files, long per_commit, long objects) {
  FastImport in(repo);
  auto path = rewritten_path;
  write_all_files(in, "refs/heads/main", 0, files, 0);
  // A commit, the root tree, and a blob and (about) a folder's tree per rewritten file.
  const long per = 2 + 2 * per_commit;
  const long commits = std::max(1L, (objects - files - files / 100 - 2) / per);
  std::uint64_t pick = 88172645463325252ull;
  for (long c = 1; c <= commits; ++c) {
    in.commit("refs/heads/main", c, "change " + std::to_string(c) + "\n");
    for (long k = 0; k < per_commit; ++k) {
      pick ^= pick << 13;
      pick ^= pick >> 7;
      pick ^= pick << 17;
      // One file in each of `per_commit` different folders.
      const long folder = (static_cast<long>(pick % 100) + k * (100 / per_commit)) % std::max(1L, files / 100);
      const long f = folder * 100 + static_cast<long>((pick >> 20) % 100);
      in.text("M 100644 inline " + path(f) + "\n");
      in.data("file " + std::to_string(f) + " revision " + std::to_string(c) + "\nvalue = " +
              std::to_string(c * 2654435761u % 1000003) + "\n");
    }
  }
  in.finish();
}

void make_narrow(const fs::path& repo, double scale) { make_rewrites(repo, 2'000, 1, std::lround(1e6 * scale)); }
void make_wide(const fs::path& repo, double scale) { make_rewrites(repo, 10'000, 20, std::lround(1e6 * scale)); }
void make_wide13(const fs::path& repo, double) { make_rewrites(repo, 10'000, 20, 13'000'000); }

// 50 folders of 200 files each under a folder of their own ("area-07/src/file-123.txt"); each
// commit rewrites 20 files of one folder: a commit, the root tree, two trees and 20 blobs.
void make_busy(const fs::path& repo, double scale) {
  constexpr long kFolders = 50, kPerFolder = 200, kPerCommit = 20;
  auto path = [](long folder, long file) {
    char text[48];
    std::snprintf(text, sizeof text, "area-%02ld/src/file-%03ld.txt", folder, file);
    return std::string(text);
  };
  FastImport in(repo);
  in.commit("refs/heads/main", 0, "first\n");
  for (long f = 0; f < kFolders * kPerFolder; ++f) {
    in.text("M 100644 inline " + path(f / kPerFolder, f % kPerFolder) + "\n");
    in.data("file " + std::to_string(f) + " revision 0\n");
  }
  const long commits = std::max(1L, (std::lround(1.13e6 * scale) - kFolders * kPerFolder) / (4 + kPerCommit));
  std::uint64_t pick = 88172645463325252ull;
  auto next = [&] {
    pick ^= pick << 13;
    pick ^= pick >> 7;
    pick ^= pick << 17;
    return pick;
  };
  for (long c = 1; c <= commits; ++c) {
    in.commit("refs/heads/main", c, "change " + std::to_string(c) + "\n");
    const long folder = static_cast<long>(next() % kFolders);
    // 20 different files of the folder: a stride through it from a random start.
    const long start = static_cast<long>(next() % kPerFolder);
    for (long k = 0; k < kPerCommit; ++k) {
      const long file = (start + k * 7) % kPerFolder;
      in.text("M 100644 inline " + path(folder, file) + "\n");
      in.data("file " + std::to_string(folder * kPerFolder + file) + " revision " + std::to_string(c) +
              "\nvalue = " + std::to_string(c * 2654435761u % 1000003) + "\n");
    }
  }
  in.finish();
}

// A side branch that rewrote every one of 10,000 files, merged 2,000 times into a main line that
// keeps its own versions (each merge also changes a note): every merge differs from the side
// branch in all 10,000 paths, so a history that prints each merge's paths against each parent
// prints some 20 M paths, while the history holds about 30,000 objects.
void make_merges(const fs::path& repo, double) {
  constexpr long kFiles = 10'000, kMerges = 2'000;
  FastImport in(repo);
  write_all_files(in, "refs/heads/main", 0, kFiles, 0, 1);
  write_all_files(in, "refs/heads/side", 1, kFiles, 1, 2, "from :1\n");
  for (long m = 1; m <= kMerges; ++m) {
    in.commit("refs/heads/main", 1 + m, "merge " + std::to_string(m) + "\n");
    in.text(m == 1 ? "from :1\nmerge :2\n" : "merge :2\n");
    in.text("M 100644 inline notes.txt\n");
    in.data("merge " + std::to_string(m) + "\n");
  }
  in.finish();
}

// Every object of a narrow history stored twice, packed and loose, as `git repack -a` without -d
// (or a `gc` cut short) leaves it: the objects are unpacked loose, then packed again beside them.
void make_twice(const fs::path& repo, double scale) {
  make_rewrites(repo, 2'000, 1, std::lround(1e5 * scale));
  const fs::path aside = repo.parent_path() / "packed-aside";
  fs::create_directories(aside);
  must("cd " + quote(repo.string()) + " && mv .git/objects/pack/* " + quote(aside.string()) + " && for pack in " +
       quote(aside.string()) + "/*.pack; do " + kGit + " unpack-objects -q < \"$pack\" || exit 1; done && " + kGit +
       " repack -q -a");
  fs::remove_all(aside);
}

// A small repository with an enormous listing: one commit of one-line files under 40 nested
// folders with 250-character names, so `rev-list --objects` prints some 10 KB of path for each.
void make_deep(const fs::path& repo, double scale) {
  const long files = std::max(100L, std::lround(300'000 * scale));
  std::string folder;
  for (int depth = 0; depth < 40; ++depth) {
    std::string name = "level-" + std::to_string(depth) + "-";
    name.resize(250, 'n');
    folder += name + "/";
  }
  FastImport in(repo);
  in.commit("refs/heads/main", 1, "deep\n");
  for (long f = 0; f < files; ++f) {
    // Folders of 1,000 at the bottom: Git's importer looks a name up in its folder one entry at a time.
    in.text("M 100644 inline " + folder + "part-" + std::to_string(f / 1000) + "/file-" + std::to_string(f) + ".txt\n");
    in.data("line " + std::to_string(f) + "\n");
  }
  in.finish();
  // No work tree: its paths are longer than a file system takes.
}

// ---- a history of real source text ----

// The source text installed on this machine: the system's headers and Python's standard library,
// files of at most 256 KB, in path order (so a machine gives the same history every time).
std::vector<fs::path> real_source_files() {
  std::vector<fs::path> files;
  const std::pair<const char*, std::vector<std::string>> places[] = {
      {"/usr/include", {".h", ".hpp", ".hxx", ".hh", ".tcc", ".inc", ".def"}},
      {"/usr/lib/python3.11", {".py"}},
  };
  for (const auto& [place, suffixes] : places) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(place, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_symlink() || !it->is_regular_file()) continue;
      const std::string extension = it->path().extension().string();
      if (std::find(suffixes.begin(), suffixes.end(), extension) == suffixes.end()) continue;
      if (it->file_size() == 0 || it->file_size() > 256 * 1024) continue;
      files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Real source files committed in many steps, each adding some and editing others as a developer
// would (a line changed, a line added, a block moved), until the history has read about 400 MB of
// text a unit of scale: Git stores the versions of a file as deltas of each other, as in a real
// project's history.
void make_realtext(const fs::path& repo, double scale) {
  const std::vector<fs::path> sources = real_source_files();
  if (sources.empty()) {
    std::cerr << "bench_git_cost: no source text under /usr/include or /usr/lib/python3.11\n";
    std::exit(1);
  }
  const std::uint64_t target = static_cast<std::uint64_t>(400e6 * scale);
  struct File {
    std::string path;
    std::string text;
  };
  std::vector<File> files;
  std::uint64_t written = 0;
  std::size_t next_source = 0;
  std::uint64_t pick = 88172645463325252ull;
  auto random = [&](std::uint64_t below) {
    pick ^= pick << 13;
    pick ^= pick >> 7;
    pick ^= pick << 17;
    return below == 0 ? 0 : pick % below;
  };
  FastImport in(repo);
  for (long c = 0; written < target; ++c) {
    in.commit("refs/heads/main", c, c == 0 ? "import sources\n" : "work on the sources, step " + std::to_string(c) + "\n");
    // The first commit brings 400 files, each later one 10 more while there are any.
    for (std::size_t added = 0; added < (c == 0 ? 400u : 10u) && next_source < sources.size(); ++added) {
      const fs::path& source = sources[next_source++];
      std::ifstream stream(source, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
      const std::string path = "src" + source.string();
      in.text("M 100644 inline " + path + "\n");
      in.data(text);
      written += text.size();
      files.push_back({path, std::move(text)});
    }
    // Edits of 30 files already there.
    for (int e = 0; c > 0 && e < 30; ++e) {
      File& file = files[random(files.size())];
      std::string& text = file.text;
      // A line at a random place: changed, a line added after it, or moved to the end.
      const std::size_t at = text.rfind('\n', random(text.size()));
      const std::size_t start = at == std::string::npos ? 0 : at + 1;
      const std::size_t end = std::min(text.find('\n', start), text.size());
      switch (random(3)) {
        case 0:
          text.insert(end, " /* revised in step " + std::to_string(c) + " */");
          break;
        case 1:
          text.insert(start, "    value_" + std::to_string(c) + " = compute(value_" + std::to_string(c - 1) + ", limit);\n");
          break;
        default: {
          const std::string line = text.substr(start, end - start);
          text.erase(start, std::min(end + 1, text.size()) - start);
          text += line + "\n";
        }
      }
      in.text("M 100644 inline " + file.path + "\n");
      in.data(text);
      written += text.size();
    }
  }
  in.finish();
}

struct Case {
  std::string name;
  std::string description;
  double gigabytes;  ///< disk the fixture takes at scale 1 (work tree and objects)
  void (*make)(const fs::path&, double);
  bool git;
};

const std::vector<Case> kCases = {
    {"history", "about 1 M objects of history (200,000 commits)", 0.3, make_history, true},
    {"blobs", "2 GB of incompressible blobs in 400 files", 4.1, make_blobs, true},
    {"files", "300,000 files (an index of about 44 MB)", 1.4, make_files, true},
    {"refs", "10,000 references over 2,000 commits", 0.1, make_refs, true},
    {"nogit", "3.5 GB in 40,000 files, no Git", 3.6, make_nogit, false},
};

// ---- measuring in a child process ----

struct Figures {
  double seconds = 0;
  double cpu_seconds = 0;  ///< user and system time of the operation and every child it waited for
  long host_peak_kib = 0;
  long host_held_kib = 0;  ///< resident after the operation, beyond what it was before
  long children_peak_kib = 0;
  long children_anonymous_kib = 0;
  char commands[200] = {};  ///< the Git commands sampled (so a pass that never ran shows), comma-separated
  char cpu_parts[200] = {};  ///< where the CPU went: this process, then each Git command's sampled share
  bool ok = false;
  char message[600] = {};
};

/// One field of /proc/{process}/status in KiB ("VmHWM", "RssAnon").
long status_kib(const std::string& field, const std::string& process = "self") {
  std::ifstream status("/proc/" + process + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return 0;
}

/// The largest VmHWM among the Git processes below this one, sampled every 25 ms until stopped,
/// and the largest anonymous memory seen (VmHWM also counts the pages of mapped pack files that
/// were read, which a data-segment limit leaves free). RUSAGE_CHILDREN cannot tell either: a
/// spawned child's ru_maxrss starts from the peak of the process that spawned it (the kernel
/// records the old memory's high-water mark at exec), so every Git child would report at least
/// the host's own peak.
class GitPeakSampler {
 public:
  GitPeakSampler() : thread_([this] { run(); }) {}
  ~GitPeakSampler() { stop(); }
  void stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    thread_.join();
    sample();
  }
  long peak_kib() const { return peak_kib_; }
  /// The sampler's own CPU seconds (its sampling thread), once stopped: not the operation's.
  double own_cpu() const { return own_cpu_; }
  long anonymous_kib() const { return anonymous_kib_; }
  /// The Git commands seen (`rev-list`, `cat-file`, ...), comma-separated.
  std::string commands() const {
    std::string joined;
    for (const auto& name : commands_) joined += (joined.empty() ? "" : ",") + name;
    return joined;
  }
  /// The CPU seconds of each Git command (all its processes), as last sampled: a process's last
  /// 25 ms before it ended are missed.
  std::map<std::string, double> cpu_by_command() const {
    std::map<std::string, double> seconds;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (const auto& [pid, used] : cpu_ticks_) seconds[used.first.empty() ? "git" : used.first] += used.second / tick;
    return seconds;
  }

 private:
  void run() {
    while (!stopping_) {
      sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    timespec used {};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used) == 0) own_cpu_ = static_cast<double>(used.tv_sec) + used.tv_nsec / 1e9;
  }
  void sample() {
    // Parent and name of every process, then the Git ones that descend from this process.
    struct Process {
      long parent = 0;
      std::string name;
      long ticks = 0;  ///< user and system time so far
    };
    std::map<long, Process> processes;
    for (const auto& entry : fs::directory_iterator("/proc", std::filesystem::directory_options::skip_permission_denied)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      const std::size_t open = line.find('('), close = line.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      std::string state, skipped;
      long parent = 0, user = 0, system = 0;
      rest >> state >> parent;
      for (int field = 0; field < 9; ++field) rest >> skipped;
      rest >> user >> system;
      processes[std::atol(name.c_str())] = {parent, line.substr(open + 1, close - open - 1), user + system};
    }
    const long self = ::getpid();
    for (const auto& [pid, info] : processes) {
      if (info.name != "git") continue;
      long ancestor = info.parent;
      for (int depth = 0; depth < 8 && ancestor > 1 && ancestor != self; ++depth) {
        auto found = processes.find(ancestor);
        ancestor = found == processes.end() ? 0 : found->second.parent;
      }
      if (ancestor != self) continue;
      peak_kib_ = std::max(peak_kib_, status_kib("VmHWM", std::to_string(pid)));
      auto& used = cpu_ticks_[pid];
      if (std::string name = git_command_name(pid); !name.empty()) {
        commands_.insert(name);
        used.first = std::move(name);
      }
      used.second = std::max(used.second, info.ticks);
      anonymous_kib_ = std::max(anonymous_kib_, status_kib("RssAnon", std::to_string(pid)));
    }
  }

  // The first argument of a Git process that is not an option (nor a `-c` or `-C` value); none
  // for one sampled before its arguments were there.
  static std::string git_command_name(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "-c" || args[i] == "-C") {
        ++i;
      } else if (!args[i].starts_with('-')) {
        return args[i];
      }
    }
    return {};
  }

  std::atomic<bool> stopping_{false};
  std::set<std::string> commands_;
  std::map<long, std::pair<std::string, long>> cpu_ticks_;  ///< by process: its command and CPU ticks
  long peak_kib_ = 0;
  long anonymous_kib_ = 0;
  double own_cpu_ = 0;
  std::thread thread_;
};

/// An outcome: empty when the operation ended without meeting a limit, else what it met.
using Outcome = std::string;

/// Runs `body` in a child process and answers its figures; `plain` for the plain work's shell.
Figures measured(const std::function<Outcome()>& body, bool plain = false) {
  auto figures = quillbox::bench::in_child<Figures>([&] {
    // "5" resets the peak to the current resident size.
    if (std::ofstream reset("/proc/self/clear_refs"); reset) reset << "5";
    Figures figures;
    const long resident_before = status_kib("VmRSS");
    GitPeakSampler git_peak;
    const auto start = Clock::now();
    const Outcome outcome = body();
    figures.seconds = seconds_since(start);
    figures.host_held_kib = status_kib("VmRSS") - resident_before;
    git_peak.stop();
    // This process was forked for the operation, so its own time and its children's are the
    // operation's: the program's threads and every Git it reaped (the plain work's shell and Git).
    // The sampler reads all of /proc every 25 ms: its own time is left out.
    double own_cpu = -git_peak.own_cpu();
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
      struct rusage use {};
      ::getrusage(who, &use);
      const double used = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                          static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
      if (who == RUSAGE_SELF) own_cpu += used;
      figures.cpu_seconds += who == RUSAGE_SELF ? own_cpu : used;
    }
    figures.children_peak_kib = git_peak.peak_kib();
    figures.children_anonymous_kib = git_peak.anonymous_kib();
    std::snprintf(figures.commands, sizeof figures.commands, "%s", git_peak.commands().c_str());
    std::string parts = (plain ? "shell " : "program ") + seconds_text(own_cpu);
    for (const auto& [command, seconds] : git_peak.cpu_by_command()) parts += ", " + command + " " + seconds_text(seconds);
    std::snprintf(figures.cpu_parts, sizeof figures.cpu_parts, "%s", parts.c_str());
    figures.host_peak_kib = status_kib("VmHWM");
    if (plain) {
      // The shell and Git start from this small process, so here the children's figure is exact
      // (and catches runs too short for the sampler).
      struct rusage children {};
      ::getrusage(RUSAGE_CHILDREN, &children);
      figures.children_peak_kib = std::max(figures.children_peak_kib, children.ru_maxrss);
    }
    figures.ok = outcome.empty();
    std::snprintf(figures.message, sizeof figures.message, "%s", outcome.c_str());
    return figures;
  });
  if (figures) return *figures;
  Figures died;
  std::snprintf(died.message, sizeof died.message, "the measuring process died");
  return died;
}

Outcome shell_work(const std::string& command) {
  const int status = std::system(command.c_str());
  if (status == 0) return {};
  return "plain Git work failed (status " + std::to_string(status) + "): " + command;
}

Outcome entry_outcome(const models::ScanEntry& entry) {
  if (entry.gitHealth && entry.gitHealth->error) return "Git health: " + *entry.gitHealth->error;
  return {};
}

// The program's operations, each as its command runs it: one step of the blocking pool.
Outcome scan(const fs::path& root, const std::string& name) {
  quillbox::runtime::Runtime runtime;
  const std::vector<models::WorkspaceRoot> roots = {{"bench", "Bench", root.string()}};
  auto result = runtime.run_blocking("local scanner", [&] { return scanner::scan_workspace(roots); });
  if (!result) return result.error();
  for (const auto& entry : result->entries) {
    if (entry.folder == name) return entry_outcome(entry);
  }
  return "the scan did not list the project";
}

Outcome rescan(const fs::path& root, const std::string& name) {
  quillbox::runtime::Runtime runtime;
  const std::vector<models::WorkspaceRoot> roots = {{"bench", "Bench", root.string()}};
  auto delta = runtime.run_blocking("incremental scanner",
                                    [&] { return scanner::scan_delta(roots, {{"bench", name}}); });
  if (!delta) return delta.error();
  if (delta->upserts.size() != 1) return "the rescan did not answer the project";
  return entry_outcome(delta->upserts.front());
}

Outcome review(const fs::path& project) {
  quillbox::runtime::Runtime runtime;
  auto scanned = runtime.run_blocking("secret scanner", [&] { return secrets::scan_publish(project); });
  if (!scanned) return scanned.error();
  return {};
}

/// An ssh stand-in in `dir` that hands the push to `git receive-pack` on the local path the URL names,
/// as a server's ssh would; answers its path.
fs::path ssh_standin(const fs::path& dir) {
  const fs::path program = dir / "ssh-standin";
  std::ofstream(program) << "#!/bin/sh\n"
                            "for last; do :; done\n"
                            "repo=$(printf '%s' \"$last\" | sed \"s/^git-receive-pack '\\(.*\\)'$/\\1/\")\n"
                            "for name in $(env | sed -n 's/^\\(GIT_[A-Za-z_]*\\)=.*/\\1/p'); do\n"
                            "  [ \"$name\" = GIT_PROTOCOL ] || unset \"$name\"\n"
                            "done\n"
                            "exec /usr/bin/git receive-pack \"$repo\"\n";
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

// The publish's push of `commit` to the bare repository `remote`, as its step runs it (through the
// ssh stand-in `ssh`).
Outcome push(const fs::path& project, const std::string& commit, const fs::path& remote, const fs::path& ssh) {
  quillbox::runtime::Runtime runtime;
  quillbox::publisher::PushOptions options;
  options.ssh_program = ssh.string();
  auto pushed = runtime.run_blocking("publish", [&] {
    return quillbox::publisher::push_exact_commit(project, "ssh://git@github.com" + remote.string(), "main", commit,
                                                  options);
  });
  if (!pushed) return pushed.error();
  return {};
}

std::string plain_push(const fs::path& project, const std::string& commit, const fs::path& remote) {
  return "cd " + quote(project.string()) + " && /usr/bin/git push -q " + quote(remote.string()) + " " + commit +
         ":refs/heads/main";
}

std::string plain_status(const fs::path& project) {
  return "cd " + quote(project.string()) + " && /usr/bin/git status --porcelain=v2 --branch >/dev/null";
}

std::string plain_listing(const fs::path& project, bool read_objects) {
  return "cd " + quote(project.string()) + " && /usr/bin/git rev-list --objects HEAD | /usr/bin/git cat-file " +
         (read_objects ? "--batch" : "--batch-check") + "='%(objectname) %(objecttype) %(objectsize) %(rest)' >/dev/null";
}

std::string plain_staging(const fs::path& project, const fs::path& scratch) {
  const std::string dir = quote(scratch.string());
  return "rm -rf " + dir + " && " + kGit + " init -q --bare " + dir + " && cd " + quote(project.string()) +
         " && GIT_DIR=" + dir + " GIT_WORK_TREE=. GIT_INDEX_FILE=" + dir + "/index /usr/bin/git add -A && GIT_DIR=" +
         dir + " GIT_INDEX_FILE=" + dir + "/index /usr/bin/git write-tree >/dev/null; status=$?; rm -rf " + dir +
         "; exit $status";
}

std::string plain_walk(const fs::path& project) { return "find " + quote(project.string()) + " -type f >/dev/null"; }

// ---- reporting ----

std::string mib(long kib) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f MiB", static_cast<double>(kib) / 1024.0);
  return text;
}

/// One operation against the plain work (or two: a review against the listing alone and against
/// the listing with the reading of every object).
void report(const std::string& operation, const Figures& figures, const std::vector<Figures>& plain) {
  std::printf("  %-7s %7.2f s  cpu %7.2f s  host peak %8s  Git peak %8s (%s anonymous)  %s\n", operation.c_str(),
              figures.seconds, figures.cpu_seconds,
              mib(figures.host_peak_kib).c_str(), mib(figures.children_peak_kib).c_str(),
              mib(figures.children_anonymous_kib).c_str(),
              figures.ok ? "no limit met" : ("MET A LIMIT: " + std::string(figures.message)).c_str());
  std::printf("          cpu by part: %s\n", figures.cpu_parts);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const Figures& work = plain[i];
    std::printf("          %6.2fx plain work %zu (%.2f s), cpu %.2fx (%.2f s; %s), Git peak %s%s%s\n",
                work.seconds > 0 ? figures.seconds / work.seconds : 0.0, i + 1, work.seconds,
                work.cpu_seconds > 0 ? figures.cpu_seconds / work.cpu_seconds : 0.0, work.cpu_seconds, work.cpu_parts,
                mib(work.children_peak_kib).c_str(), work.ok ? "" : ": the plain work failed: ", work.ok ? "" : work.message);
  }
}

std::string describe_fixture(const fs::path& project, bool git) {
  std::ostringstream out;
  std::uintmax_t bytes = 0;
  std::size_t files = 0;
  for (auto it = fs::recursive_directory_iterator(project); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) {
      ++files;
      bytes += it->file_size();
    }
  }
  out << files << " files, " << bytes / 1'000'000 << " MB in the work tree";
  if (git) {
    // Beside the root, so the scans never see it.
    const fs::path stats = project.parent_path().parent_path() / (project.filename().string() + ".stats");
    must("cd " + quote(project.string()) + " && /usr/bin/git count-objects -v > " + quote(stats.string()) +
         " && /usr/bin/git for-each-ref | wc -l >> " + quote(stats.string()));
    std::ifstream in(stats);
    std::string line, refs;
    std::uint64_t objects = 0, kib = 0;
    while (std::getline(in, line)) {
      // Loose ("count", "size") and packed ("in-pack", "size-pack") objects; sizes in KiB.
      for (const char* key : {"count: ", "in-pack: "}) {
        if (line.rfind(key, 0) == 0) objects += std::stoull(line.substr(std::strlen(key)));
      }
      for (const char* key : {"size: ", "size-pack: "}) {
        if (line.rfind(key, 0) == 0) kib += std::stoull(line.substr(std::strlen(key)));
      }
      if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) refs = line;
    }
    fs::remove(stats);
    std::error_code error;
    const auto index = fs::file_size(project / ".git/index", error);
    char text[160];
    std::snprintf(text, sizeof text, ", %llu objects (%.1f MB stored), %s refs, a %.1f MB index",
                  static_cast<unsigned long long>(objects), static_cast<double>(kib) * 1024 / 1e6, refs.c_str(),
                  error ? 0.0 : static_cast<double>(index) / 1e6);
    out << text;
  }
  return out.str();
}

// ---- the look before Git, and a very large work tree ----

/// About `objects` loose objects in `repo` that nothing there reaches: commits that each rewrite
/// 100 files, imported into a pack beside the repository and then unpacked into it. Answers the
/// last commit.
std::string unpack_side_history(const fs::path& repo, long objects) {
  const fs::path packed = repo.parent_path().parent_path() / (repo.filename().string() + "-packed");
  fs::remove_all(packed);
  {
    FastImport in(packed);
    const long commits = std::max(1L, objects / 102);
    for (long c = 1; c <= commits; ++c) {
      in.commit("refs/heads/main", c, "change " + std::to_string(c) + "\n");
      for (int file = 0; file < 100; ++file) {
        in.text("M 100644 inline notes/note-" + std::to_string(file) + ".md\n");
        in.data("note " + std::to_string(file) + " revision " + std::to_string(c) + "\n");
      }
    }
    in.finish();
  }
  must("cat " + quote((packed / ".git/objects/pack").string()) + "/*.pack | (cd " + quote(repo.string()) + " && " +
       kGit + " unpack-objects -q)");
  std::string last(40, '\0');
  if (FILE* head = ::popen((kGit + " -C " + quote(packed.string()) + " rev-parse main").c_str(), "r"); head != nullptr) {
    last.resize(std::fread(last.data(), 1, last.size(), head));
    ::pclose(head);
  }
  fs::remove_all(packed);
  return last;
}

/// About `objects` loose objects: commits that each rewrite the 100 files of a small work tree,
/// unpacked into the repository, as a repository that was never packed holds them.
void make_loose_objects(const fs::path& repo, long objects) {
  must(kGit + " init -q -b main " + quote(repo.string()));
  const std::string last = unpack_side_history(repo, objects);
  must("cd " + quote(repo.string()) + " && " + kGit + " update-ref refs/heads/main " + last);
  check_out(repo);
}

/// `refs` loose tags (files under refs/tags, never packed) on a small history: written directly,
/// as Git writes a loose ref, since making each with Git would take hours.
void make_loose_refs(const fs::path& repo, long refs) {
  must(kGit + " init -q -b main " + quote(repo.string()));
  for (int i = 0; i < 20; ++i) {
    std::ofstream(repo / ("file" + std::to_string(i) + ".txt")) << "file " << i << "\n";
  }
  must("cd " + quote(repo.string()) + " && " + kGit + " add -A && " + kGit +
       " -c user.name=Bench -c user.email=bench@example.com commit -q -m base");
  std::string head;
  std::ifstream(repo / ".git/refs/heads/main") >> head;
  const fs::path tags = repo / ".git/refs/tags";
  fs::create_directories(tags);
  char name[32];
  for (long i = 0; i < refs; ++i) {
    std::snprintf(name, sizeof name, "v%07ld", i);
    std::ofstream(tags / name) << head << "\n";
  }
}

/// Entries (files, folders and others) of the metadata folder the look walks.
std::size_t metadata_entries(const fs::path& project) {
  std::size_t entries = 0;
  for (auto it = fs::recursive_directory_iterator(project / ".git"); it != fs::recursive_directory_iterator(); ++it) {
    ++entries;
  }
  return entries;
}

struct LookFigures {
  double first = 0;  ///< seconds of the first look of a fresh process (every folder is listed)
  double later = 0;  ///< mean seconds of the looks after it (large unchanged folders not listed again)
  long peak_kib = 0;  ///< the measuring process's peak beyond its resident size before the looks
  double verify = 0;  ///< seconds of the publish's check of the repository (its walks of the metadata)
  char refused[400] = {};
};

/// The look at a folder before Git starts, as every command pays it (the build of a Git command
/// for the folder), in a fresh process: the first, then the mean of `rounds` more. `scan`: the
/// look of the start-up scan's status (which reads no more refs than the branch and its
/// upstream), else of a command that reads every ref.
LookFigures look_cost(const fs::path& project, int rounds, bool scan = false) {
  auto figures = quillbox::bench::in_child<LookFigures>([&] {
    LookFigures figures;
    if (std::ofstream reset("/proc/self/clear_refs"); reset) reset << "5";
    const long resident_before = status_kib("VmRSS");
    auto look = [&] {
      const auto start = Clock::now();
      const quillbox::git::Command command =
          scan ? quillbox::git::status_command(project, quillbox::git::StatusHeaders::Branch)
               : quillbox::git::command(project);
      if (auto reason = quillbox::git::refusal(command)) std::snprintf(figures.refused, sizeof figures.refused, "%s", reason->c_str());
      return seconds_since(start);
    };
    figures.first = look();
    for (int i = 0; i < rounds; ++i) figures.later += look() / rounds;
    const auto start = Clock::now();
    (void)quillbox::git::verify_publish_repository(project, "bench");
    figures.verify = seconds_since(start);
    figures.peak_kib = status_kib("VmHWM") - resident_before;
    return figures;
  });
  if (figures) return *figures;
  LookFigures died;
  std::snprintf(died.refused, sizeof died.refused, "the measuring process died");
  return died;
}

void run_look_cases(const fs::path& base, const std::set<std::string>& chosen, int runs, int argc, char** argv) {
  long tree_files = 100'000, loose_objects = 100'000, loose_refs = 600'000;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--loose-refs") loose_refs = std::max(1'000L, std::atol(argv[i + 1]));
    if (flag == "--tree-files") tree_files = std::max(100L, std::atol(argv[i + 1]));
    if (flag == "--loose-objects") loose_objects = std::max(1'000L, std::atol(argv[i + 1]));
  }
  struct LookCase {
    std::string name;
    long size;
    void (*make)(const fs::path&, long);
  };
  const LookCase cases[] = {{"bigtree", tree_files, make_wide_tree},
                            {"loose", loose_objects, make_loose_objects},
                            {"looserefs", loose_refs, make_loose_refs}};
  for (const auto& c : cases) {
    if (!chosen.empty() && !chosen.contains(c.name)) continue;
    const std::string tag = c.name + "-" + std::to_string(c.size);
    const fs::path root = base / tag;
    const fs::path project = root / c.name;
    const fs::path ready = base / (tag + ".ready");
    if (!fs::exists(ready)) {
      std::cout << "generating " << tag << " ..." << std::flush;
      const auto start = Clock::now();
      fs::remove_all(root);
      fs::create_directories(root);
      c.make(project, c.size);
      std::ofstream(ready) << "ready\n";
      std::cout << " " << seconds_since(start) << " s\n";
    }
    std::printf("%s: %s, %zu entries in .git\n", tag.c_str(), describe_fixture(project, true).c_str(),
                metadata_entries(project));
    const std::string status = plain_status(project);
    (void)measured([&] { return shell_work(status); }, true);
    for (int run = 0; run < runs; ++run) {
      const Figures plain = measured([&] { return shell_work(status); }, true);
      report("scan", measured([&] { return scan(root, c.name); }), {plain});
      const LookFigures look = look_cost(project, 20);
      const double share = plain.seconds > 0 ? 100 / plain.seconds : 0.0;
      std::printf("  look    %7.2f ms first (%.1f%% of plain work 1), %.2f ms after (%.1f%%), peak +%s%s%s\n",
                  look.first * 1000, look.first * share, look.later * 1000, look.later * share,
                  mib(look.peak_kib).c_str(), look.refused[0] ? "  REFUSED: " : "", look.refused);
      std::printf("  verify  %7.2f ms (the publish's check of the repository, %.1f%% of plain work 1)\n",
                  look.verify * 1000, look.verify * share);
      const LookFigures status_look = look_cost(project, 20, true);
      std::printf("  status look %7.2f ms first (%.1f%% of plain work 1), %.2f ms after (%.1f%%), peak +%s%s%s\n",
                  status_look.first * 1000, status_look.first * share, status_look.later * 1000,
                  status_look.later * share, mib(status_look.peak_kib).c_str(),
                  status_look.refused[0] ? "  REFUSED: " : "", status_look.refused);
    }
  }
}

// ---- the review of long histories ----

/// A small history (about 1,000 objects, packed) beside 40,000 loose objects a unit of scale that
/// nothing reaches: what dropped branches, stashes and rebases leave in a repository never packed.
void make_unreachable(const fs::path& repo, double scale) {
  make_rewrites(repo, 100, 1, 1'000);
  (void)unpack_side_history(repo, std::lround(40'000 * scale));
}

struct ReviewCase {
  std::string name;
  std::string description;
  double gigabytes;  ///< disk the fixture takes at scale 1
  void (*make)(const fs::path&, double);
  bool scaled = true;  ///< false: the same fixture at any scale (kept once, whatever --scale)
};

const std::vector<ReviewCase> kReviewCases = {
    {"narrow", "2,000 files, one rewritten per commit, 1 M objects a unit of scale", 0.2, make_narrow},
    {"wide", "10,000 files, 20 rewritten per commit, 1 M objects a unit of scale", 0.3, make_wide},
    {"busy", "10,000 files in 50 folders, 20 of one folder rewritten per commit, 1.13 M objects a unit of scale", 0.3,
     make_busy},
    {"deep", "300,000 one-line files under 40 nested folders with 250-character names", 0.1, make_deep},
    {"merges", "a side branch that rewrote 10,000 files, merged 2,000 times", 0.01, make_merges, false},
    {"twice", "the narrow history stored twice, packed and loose, 100,000 objects a unit of scale", 0.5, make_twice},
    {"unreachable", "a history of 1,000 objects beside 40,000 loose objects nothing reaches a unit of scale", 0.2,
     make_unreachable},
    {"realtext", "real source files of this machine edited over many commits, 400 MB of text a unit of scale", 0.2,
     make_realtext},
    // On demand only: 13 M objects of the wide history.
    {"wide13", "10,000 files, 20 rewritten per commit, 13 M objects", 1.5, make_wide13, false},
};

std::uint64_t command_number(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  unsigned long long value = 0;
  if (std::fscanf(pipe, "%llu", &value) != 1) value = 0;
  ::pclose(pipe);
  return value;
}

/// The review against `git rev-list --objects HEAD | git cat-file --batch` (every object read, in
/// the order Git lists them), with the host's peak per object and what it still holds after.
void review_history(const fs::path& base, const ReviewCase& c, double scale, int runs, bool with_push) {
  if (!c.scaled) scale = 1;
  char tag[64];
  std::snprintf(tag, sizeof tag, "%s-%g", c.name.c_str(), scale);
  const fs::path project = base / tag / c.name;
  const fs::path ready = base / (std::string(tag) + ".ready");
  if (!fs::exists(ready)) {
    std::cout << "generating " << c.name << " (" << c.description << ", scale " << scale << ") ..." << std::flush;
    const auto start = Clock::now();
    fs::remove_all(project.parent_path());
    fs::create_directories(project.parent_path());
    c.make(project, scale);
    std::ofstream(ready) << "ready\n";
    std::cout << " " << seconds_since(start) << " s\n";
  }
  const std::string in_project = "cd " + quote(project.string()) + " && ";
  const std::uint64_t objects = command_number(in_project + "/usr/bin/git rev-list --objects HEAD | wc -l");
  const std::uint64_t listing = command_number(in_project + "/usr/bin/git rev-list --objects HEAD | wc -c");
  const std::uint64_t stored = command_number("du -sk " + quote((project / ".git").string()));
  std::printf("%s: %llu objects, a .git of %.1f MB, a listing of %.1f MB\n", c.name.c_str(),
              static_cast<unsigned long long>(objects), static_cast<double>(stored) * 1024 / 1e6,
              static_cast<double>(listing) / 1e6);
  const std::string plain = plain_listing(project, true);
  std::string commit(40, '\0');
  if (FILE* head = ::popen((in_project + "/usr/bin/git rev-parse main").c_str(), "r"); head != nullptr) {
    commit.resize(std::fread(commit.data(), 1, commit.size(), head));
    ::pclose(head);
  }
  const fs::path ssh = ssh_standin(base);
  (void)measured([&] { return shell_work(plain); }, true);
  for (int run = 0; run < runs; ++run) {
    const Figures work = measured([&] { return shell_work(plain); }, true);
    const Figures done = measured([&] { return review(project); });
    report("review", done, {work});
    const double per_object = objects > 0 ? static_cast<double>(done.host_peak_kib) * 1024 / static_cast<double>(objects) : 0;
    std::printf("          host peak %.0f bytes an object; still held after the review %s; Git commands seen: %s\n",
                per_object, mib(done.host_held_kib).c_str(), done.commands);
    if (!with_push) continue;
    // Each push into a new bare repository: the whole history is sent.
    const fs::path ours = base / (std::string(tag) + "-pushed.git"), theirs = base / (std::string(tag) + "-plain.git");
    for (const fs::path& remote : {ours, theirs}) {
      fs::remove_all(remote);
      must(kGit + " init -q --bare " + quote(remote.string()));
    }
    const Figures plain_sent = measured([&] { return shell_work(plain_push(project, commit, theirs)); }, true);
    report("push", measured([&] { return push(project, commit, ours, ssh); }), {plain_sent});
    for (const fs::path& remote : {ours, theirs}) fs::remove_all(remote);
  }
}

}  // namespace

int main(int argc, char** argv) {
  double scale = 1.0;
  int runs = 1;
  std::set<std::string> chosen;
  std::string keep;
  if (const char* dir = std::getenv("QUILLBOX_BENCH_GIT_COST_DIR"); dir != nullptr) keep = dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--scale") scale = std::atof(argv[i + 1]);
    if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--keep") keep = argv[i + 1];
    if (flag == "--cases") {
      std::stringstream list(argv[i + 1]);
      for (std::string name; std::getline(list, name, ',');) chosen.insert(name);
    }
  }
  if (!(scale > 0)) {
    std::cerr << "bench_git_cost: --scale must be a positive number\n";
    return 2;
  }
  std::vector<Case> cases;
  for (const auto& c : kCases) {
    if (chosen.empty() || chosen.contains(c.name)) cases.push_back(c);
  }
  std::vector<ReviewCase> review_cases;
  for (const auto& c : kReviewCases) {
    if ((chosen.empty() && c.name != "wide13") || chosen.contains(c.name)) review_cases.push_back(c);
  }

  fs::path base;
  if (keep.empty()) {
    std::string pattern = "/var/tmp/quillbox-bench-git-cost-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::cerr << "bench_git_cost: could not create a directory under /var/tmp\n";
      return 1;
    }
    base = pattern;
  } else {
    base = keep;
    fs::create_directories(base);
  }
  base = fs::canonical(base);

  double disk = 0, staging = 0;
  for (const auto& c : cases) {
    disk += c.gigabytes * scale;
    if (!c.git) staging += 3.6 * scale;
  }
  for (const auto& c : review_cases) disk += c.gigabytes * (c.scaled ? scale : 1);
  std::printf("bench git cost at scale %g: fixtures need about %.1f GB under %s", scale, disk, base.c_str());
  if (staging > 0) std::printf(", and a review of the folder without Git about %.1f GB more while it runs", staging);
  std::printf("\n");

  for (const auto& c : cases) {
    // Each project sits alone in a root of its own, as the scans see it.
    char tag[64];
    std::snprintf(tag, sizeof tag, "%s-%g", c.name.c_str(), scale);
    const fs::path root = base / tag;
    const fs::path project = root / c.name;
    const fs::path ready = base / (std::string(tag) + ".ready");
    if (!fs::exists(ready)) {
      std::cout << "generating " << c.name << " (" << c.description << ") ..." << std::flush;
      const auto start = Clock::now();
      fs::remove_all(root);
      fs::create_directories(root);
      c.make(project, scale);
      std::ofstream(ready) << "ready\n";
      std::cout << " " << seconds_since(start) << " s\n";
    }
    std::printf("%s: %s\n", c.name.c_str(), describe_fixture(project, c.git).c_str());

    const std::string scan_plain = c.git ? plain_status(project) : plain_walk(project);
    std::vector<std::string> review_plain;
    if (c.git) {
      review_plain = {plain_listing(project, false), plain_listing(project, true)};
    } else {
      review_plain = {plain_staging(project, base / "plain-staging.git")};
    }
    // Untimed, so the first timed run does not pay for the cache the generation left cold.
    (void)measured([&] { return shell_work(scan_plain); }, true);
    for (int run = 0; run < runs; ++run) {
      // The plain work first each time, so both sides find the page cache as warm.
      const Figures status = measured([&] { return shell_work(scan_plain); }, true);
      report("scan", measured([&] { return scan(root, c.name); }), {status});
      const Figures status_again = measured([&] { return shell_work(scan_plain); }, true);
      report("rescan", measured([&] { return rescan(root, c.name); }), {status_again});
      std::vector<Figures> plain;
      for (const auto& work : review_plain) plain.push_back(measured([&] { return shell_work(work); }, true));
      report("review", measured([&] { return review(project); }), plain);
    }
  }
  // The push sends what the review read: measured on the histories whose review is the reading.
  for (const auto& c : review_cases) review_history(base, c, scale, runs, c.name == "narrow" || c.name == "wide");
  if (!review_cases.empty()) {
    std::printf("plain work for the review's histories: 1 = `git rev-list --objects HEAD | git cat-file --batch` "
                "(every object read, in the order Git lists them); for the push of narrow and wide, 1 = `git push` "
                "of the same commit to a new local bare repository (ours through an ssh stand-in that runs "
                "`git receive-pack` on it).\n");
  }
  run_look_cases(base, chosen, runs, argc, argv);
  std::printf("plain work: for scan and rescan, 1 = `git status --porcelain=v2 --branch` (nogit: `find -type f`); "
              "for review, 1 = `git rev-list --objects HEAD | git cat-file --batch-check`, 2 = the same with "
              "`--batch` (every object read) (nogit: 1 = `git add -A` into a throwaway index and object store, then "
              "`git write-tree`). Git peaks and commands are sampled every 25 ms.\n");
  if (keep.empty()) fs::remove_all(base);
  return 0;
}
