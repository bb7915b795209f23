// The safety scan of a long history against the floor of reading the same objects, and against
// two peers, all measured in one run.
//
// Builds a synthetic repository with `git fast-import` (thousands of commits, tens of thousands of
// blobs of source-like text, a secret of every rule planted in blobs and commit messages, an .env
// file in the history), then measures:
// - the floor: one `git cat-file --batch` reading every blob and commit the scan reads, the ids
//   prepared beforehand;
// - `secrets::scan_publish` of the repository (which also lists the history and checks it);
// - `git secrets --scan-history` with the eleven patterns registered (in their POSIX ERE forms);
// - ripgrep with the eleven patterns over the same `cat-file --batch` stream;
// and reports each as seconds and as a ratio to the floor (best of --runs for the floor and the
// scan). It also checks that the scan found a finding of every rule. Apart, it times the scan's
// UTF-8 check over the content of every object read, against a search for a zero byte in the same
// bytes (the scan's binary test, memory-bound).
//
// Usage: bench_secrets [--commits N] [--files-per-commit N] [--runs N] [--keep DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "git.hpp"
#include "platform/process.hpp"
#include "secrets.hpp"
#include "shell.hpp"
#include "text.hpp"

namespace fs = std::filesystem;
namespace secrets = quillbox::secrets;
namespace process = quillbox::platform::process;
using Clock = std::chrono::steady_clock;

namespace {

using quillbox::bench::quote;

int sh(const std::string& command) { return std::system(command.c_str()); }

void must(const std::string& command) {
  if (sh(command) != 0) {
    std::cerr << "bench_secrets: command failed: " << command << "\n";
    std::exit(1);
  }
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string alnum(std::mt19937& random, std::size_t n) {
  static constexpr std::string_view chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += chars[random() % chars.size()];
  return out;
}

// One planted secret of each rule, in table order.
std::vector<std::string> planted_secrets(std::mt19937& random) {
  auto upper = [&](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"[random() % 32];
    return out;
  };
  return {
      "-----BEGIN RSA PRIVATE KEY-----",
      "token = ghp_" + alnum(random, 36),
      "aws_id = AKIA" + upper(16),
      "aws_secret_access_key = " + alnum(random, 40),
      "slack = xoxb-" + alnum(random, 24),
      "google = AIza" + alnum(random, 35),
      "anthropic = sk-ant-" + alnum(random, 30),
      "openai = sk-proj-" + alnum(random, 48),
      "stripe = sk_live_" + alnum(random, 24),
      "npm = npm_" + alnum(random, 36),
      "password = \"" + alnum(random, 12) + "\"",
  };
}

// Source-like text of roughly `size` bytes.
std::string source_text(std::mt19937& random, std::size_t size) {
  static const std::vector<std::string> words = {"const", "let", "return", "function", "value", "result", "index",
                                                 "config", "request", "response", "if", "else", "for", "while",
                                                 "items", "user", "name", "count", "error", "data"};
  std::string text;
  while (text.size() < size) {
    std::string line(static_cast<std::size_t>(random() % 4) * 2, ' ');
    const int n = 3 + static_cast<int>(random() % 8);
    for (int i = 0; i < n; ++i) line += words[random() % words.size()] + (i + 1 < n ? " " : "");
    line += random() % 3 == 0 ? " = " + std::to_string(random() % 100000) + ";" : "(x);";
    text += line + "\n";
  }
  return text;
}

struct Options {
  int commits = 3000;
  int files_per_commit = 8;
  int runs = 3;
  std::string keep;
};

// Writes a fast-import stream for the history; answers how many blobs it holds.
std::size_t write_history(const fs::path& stream_path, const Options& options) {
  std::mt19937 random(20261214);
  const auto secrets = planted_secrets(random);
  constexpr int kPaths = 600;
  std::ofstream out(stream_path, std::ios::binary);
  std::size_t blobs = 0;
  std::size_t next_secret = 0;
  for (int commit = 1; commit <= options.commits; ++commit) {
    std::string message = "change " + std::to_string(commit) + "\n";
    // Every few hundred commits a secret goes into a message instead of a file.
    if (commit % 400 == 0) message += "\n" + secrets[(next_secret++) % secrets.size()] + "\n";
    out << "commit refs/heads/main\n";
    out << "committer Bench <bench@example.com> " << (1700000000 + commit * 60) << " +0000\n";
    out << "data " << message.size() << "\n" << message << "\n";
    const int changes = commit == 1 ? kPaths : options.files_per_commit;
    for (int change = 0; change < changes; ++change) {
      const int file = commit == 1 ? change : static_cast<int>(random() % kPaths);
      const std::string path =
          "src/module" + std::to_string(file % 25) + "/file" + std::to_string(file) + (file % 3 ? ".js" : ".py");
      std::string content = source_text(random, 1500 + random() % 3000);
      if (commit % 97 == 0 && change == 0) content += secrets[(next_secret++) % secrets.size()] + "\n";
      out << "M 100644 inline " << path << "\n";
      out << "data " << content.size() << "\n" << content << "\n";
      ++blobs;
    }
    if (commit == options.commits / 2) {
      out << "M 100644 inline .env\ndata 9\nSECRET=1\n\n";
      ++blobs;
    }
    if (commit == options.commits / 2 + 1) out << "D .env\n";
  }
  out << "done\n";
  return blobs;
}

// Runs one program with `input` on standard input and answers its wall time; output discarded
// unless `keep_output`.
double timed_run(process::Command command, const std::string& input, bool read_output) {
  command.in = process::Stdio::Pipe;
  command.out = read_output ? process::Stdio::Pipe : process::Stdio::Null;
  command.err = process::Stdio::Null;
  const auto start = Clock::now();
  auto run = process::run_to_end(command, input);
  const double elapsed = seconds(Clock::now() - start);
  if (!run || !run->status.success()) {
    std::cerr << "bench_secrets: " << command.program << " failed\n";
    std::exit(1);
  }
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--commits") options.commits = std::atoi(argv[i + 1]);
    if (flag == "--files-per-commit") options.files_per_commit = std::atoi(argv[i + 1]);
    if (flag == "--runs") options.runs = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--keep") options.keep = argv[i + 1];
  }
  fs::path base = options.keep.empty() ? fs::temp_directory_path() / ("quillbox-bench-secrets-" + std::to_string(::getpid()))
                                       : fs::path(options.keep);
  fs::create_directories(base);
  const fs::path repo = base / "repo";
  const std::string git = "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null /usr/bin/git";

  if (!fs::exists(repo / ".git")) {
    std::cout << "building a history of " << options.commits << " commits ..." << std::flush;
    const auto start = Clock::now();
    fs::create_directories(repo);
    must(git + " init -q -b main " + quote(repo.string()));
    const std::size_t blobs = write_history(base / "history.fi", options);
    must("cd " + quote(repo.string()) + " && " + git + " fast-import --quiet < " + quote((base / "history.fi").string()));
    must("cd " + quote(repo.string()) + " && " + git + " reset -q --hard main && " + git + " gc -q");
    fs::remove(base / "history.fi");
    std::cout << " " << blobs << " blob versions, " << seconds(Clock::now() - start) << " s\n";
  }

  // The ids the scan reads: every blob and commit reachable from HEAD.
  must("cd " + quote(repo.string()) + " && " + git +
       " rev-list --objects HEAD | cut -d' ' -f1 | " + git +
       " cat-file --batch-check='%(objecttype) %(objectname)' | awk '$1==\"blob\"||$1==\"commit\"{print $2}' | sort > " +
       quote((base / "ids").string()));
  std::string ids;
  {
    std::ifstream in(base / "ids");
    std::stringstream buffer;
    buffer << in.rdbuf();
    ids = buffer.str();
  }
  const auto object_count = std::count(ids.begin(), ids.end(), '\n');

  process::Command cat_file{"/usr/bin/git"};
  cat_file.current_dir(repo);
  cat_file.arg("cat-file").arg("--batch");

  // Warm the page cache, then the floor and the scan, best of the runs.
  timed_run(cat_file, ids, true);
  double floor = 1e9, scan = 1e9;
  quillbox::models::PublishScanResult result;
  for (int run = 0; run < options.runs; ++run) {
    floor = std::min(floor, timed_run(cat_file, ids, true));
    const auto start = Clock::now();
    auto scanned = secrets::scan_publish(repo);
    scan = std::min(scan, seconds(Clock::now() - start));
    if (!scanned) {
      std::cerr << "bench_secrets: the scan failed: " << scanned.error() << "\n";
      return 1;
    }
    result = std::move(*scanned);
  }

  // The UTF-8 check of every object's content, best of the runs.
  std::vector<std::string_view> contents;
  auto batch = process::run_to_end([&] {
    process::Command c = cat_file;
    c.in = process::Stdio::Pipe;
    c.out = process::Stdio::Pipe;
    c.err = process::Stdio::Null;
    return c;
  }(), ids);
  if (!batch || !batch->status.success()) {
    std::cerr << "bench_secrets: cat-file failed\n";
    return 1;
  }
  std::size_t content_bytes = 0;
  for (std::size_t at = 0; at < batch->out.size();) {
    // "{oid} {type} {size}\n{content}\n"
    const std::size_t eol = batch->out.find('\n', at);
    const std::size_t space = batch->out.rfind(' ', eol);
    const std::size_t size = std::stoull(batch->out.substr(space + 1, eol - space - 1));
    contents.emplace_back(batch->out.data() + eol + 1, size);
    content_bytes += size;
    at = eol + 1 + size + 1;
  }
  double utf8 = 1e9, zero_search = 1e9;
  std::size_t valid = 0, binary = 0;
  for (int run = 0; run < options.runs; ++run) {
    auto start = Clock::now();
    valid = 0;
    for (auto content : contents) valid += quillbox::text::is_valid_utf8(content) ? 1 : 0;
    utf8 = std::min(utf8, seconds(Clock::now() - start));
    start = Clock::now();
    binary = 0;
    for (auto content : contents) binary += content.find('\0') != std::string_view::npos ? 1 : 0;
    zero_search = std::min(zero_search, seconds(Clock::now() - start));
  }

  // Every rule and the .env in the history must have been found.
  std::set<std::string> rules_found;
  for (const auto& finding : result.findings) rules_found.insert(finding.rule);
  bool complete = rules_found.contains("Environment file appears in Git history");
  for (const auto& rule : secrets::rules()) complete = complete && rules_found.contains(std::string(rule.name));

  // ripgrep with the eleven patterns over the same stream.
  double ripgrep = -1;
  if (sh("command -v rg >/dev/null 2>&1") == 0) {
    const std::vector<std::string> patterns = {
        R"(-----BEGIN [A-Z ]*PRIVATE KEY(?: BLOCK)?-----)",
        R"(\b(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{36,}\b|\bgithub_pat_[A-Za-z0-9_]{22,}\b)",
        R"(\b(?:AKIA|ASIA)[0-9A-Z]{16}\b)",
        R"((?i)aws_secret_access_key\s*[:=]\s*[A-Za-z0-9/+=]{30,})",
        R"(\bxox[baprs]-[A-Za-z0-9-]{10,}\b)",
        R"(\bAIza[0-9A-Za-z_-]{35}\b)",
        R"(\bsk-ant-[A-Za-z0-9_-]{20,}\b)",
        R"(\bsk-(?:proj-)?[A-Za-z0-9_-]{40,}\b)",
        R"(\b[sr]k_live_[A-Za-z0-9]{16,}\b)",
        R"(\bnpm_[A-Za-z0-9]{36}\b)",
        R"((?i)(?:password|passwd|secret|api[_-]?key|auth[_-]?token|access[_-]?token)["']?\s*[:=]\s*["'][^"']{8,}["'])",
    };
    std::string command = "cd " + quote(repo.string()) + " && /usr/bin/git cat-file --batch < " +
                          quote((base / "ids").string()) + " | rg --no-config -a -c";
    for (const auto& pattern : patterns) command += " -e " + quote(pattern);
    command += " > /dev/null";
    const auto start = Clock::now();
    sh(command);
    ripgrep = seconds(Clock::now() - start);
  }

  // git secrets with the same rules in POSIX ERE form.
  double git_secrets = -1;
  if (sh("command -v git-secrets >/dev/null 2>&1") == 0) {
    const std::vector<std::string> patterns = {
        "[-]{5}BEGIN [A-Z ]*PRIVATE KEY( BLOCK)?[-]{5}",
        "\\b(ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{36,}\\b|\\bgithub_pat_[A-Za-z0-9_]{22,}\\b",
        "\\b(AKIA|ASIA)[0-9A-Z]{16}\\b",
        "[aA][wW][sS]_[sS][eE][cC][rR][eE][tT]_[aA][cC][cC][eE][sS][sS]_[kK][eE][yY][[:space:]]*[:=][[:space:]]*[A-Za-z0-9/+=]{30,}",
        "\\bxox[baprs]-[A-Za-z0-9-]{10,}\\b",
        "\\bAIza[0-9A-Za-z_-]{35}\\b",
        "\\bsk-ant-[A-Za-z0-9_-]{20,}\\b",
        "\\bsk-(proj-)?[A-Za-z0-9_-]{40,}\\b",
        "\\b[sr]k_live_[A-Za-z0-9]{16,}\\b",
        "\\bnpm_[A-Za-z0-9]{36}\\b",
        "([pP][aA][sS][sS][wW][oO][rR][dD]|[pP][aA][sS][sS][wW][dD]|[sS][eE][cC][rR][eE][tT]|[aA][pP][iI][_-]?[kK][eE][yY]|"
        "[aA][uU][tT][hH][_-]?[tT][oO][kK][eE][nN]|[aA][cC][cC][eE][sS][sS][_-]?[tT][oO][kK][eE][nN])[\"']?[[:space:]]*[:=]"
        "[[:space:]]*[\"'][^\"']{8,}[\"']",
    };
    const fs::path copy = base / "peer";
    if (!fs::exists(copy)) {
      must(git + " clone -q --no-local " + quote(repo.string()) + " " + quote(copy.string()));
      for (const auto& pattern : patterns) {
        must("cd " + quote(copy.string()) + " && git secrets --add -- " + quote(pattern) + " >/dev/null");
      }
    }
    const auto start = Clock::now();
    sh("cd " + quote(copy.string()) + " && git secrets --scan-history >/dev/null 2>&1");
    git_secrets = seconds(Clock::now() - start);
  }

  std::printf("objects read: %ld (blobs and commits), findings: %zu, every rule found: %s\n", object_count,
              result.findings.size(), complete ? "yes" : "NO");
  std::printf("floor (one cat-file --batch):  %8.3f s\n", floor);
  std::printf("scan_publish:                  %8.3f s   %.2fx the floor (goal: at most 2x)\n", scan, scan / floor);
  if (ripgrep >= 0) std::printf("ripgrep over cat-file:         %8.3f s   %.2fx the floor\n", ripgrep, ripgrep / floor);
  if (git_secrets >= 0) {
    std::printf("git secrets --scan-history:    %8.3f s   %.2fx the floor\n", git_secrets, git_secrets / floor);
  }
  std::printf("UTF-8 check of %zu objects (%.1f MB, %zu valid): %.3f s, %.2f GB/s, %.2fx a zero-byte search (%.3f s, %zu binary)\n",
              contents.size(), static_cast<double>(content_bytes) / 1e6, valid, utf8,
              static_cast<double>(content_bytes) / utf8 / 1e9, utf8 / zero_search, zero_search, binary);
  if (options.keep.empty()) fs::remove_all(base);
  return complete ? 0 : 1;
}
