// Peak memory of reading an answer from outside, as a multiple of its bytes: GitHub's repository
// listing, a GitHub error body, and a synced revision file. Each holds, in a member the program does
// not use, either small numbers ("x":[0,0,...]) or the same bytes as one string: the string is the
// baseline of the same run, the cost of holding the bytes themselves.
//
// Every case runs in a child process of its own, its peak memory (VmHWM) reset at its start
// through /proc/self/clear_refs; the figure is that peak less the memory the child started with.
// The HTTPS server runs in another child, so that its copies of the answers are not counted.
// - listing: one GraphQL page of one repository, the member beside its `nodes` (--mb, default 24);
// - error: a 404 to delete_repo whose error body holds the member (--error-mb, default 16);
// - revision: a revision file of 24 MiB less a little (the size limit), read as the history reads it.
//
// Usage: bench_answer_memory [--mb N] [--error-mb N]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "child.hpp"
#include "github.hpp"
#include "json/record.hpp"
#include "metadata.hpp"
#include "metadata_storage.hpp"
#include "support/fake_github.hpp"

namespace fs = std::filesystem;
namespace github = quillbox::github;
using quillbox::testing::FakeGitHub;
using quillbox::testing::FakeResponse;

namespace {

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(status, line);)
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  return 0;
}

/// `"x":` and `bytes` bytes of small numbers or of one string.
std::string unused_member(std::size_t bytes, bool numbers) {
  std::string member = "\"x\":";
  if (numbers) {
    member += '[';
    while (member.size() + 2 < bytes) member += "0,";
    member += "0]";
  } else {
    member += '"';
    member.append(bytes > 2 ? bytes - 2 : 0, 'a');
    member += '"';
  }
  return member;
}

std::string listing_page(std::size_t bytes, bool numbers) {
  return R"({"data":{"viewer":{"login":"octo","repositories":{"pageInfo":{"hasNextPage":false,"endCursor":null},)"
         R"("nodes":[{"name":"demo","description":null,"isPrivate":false,"isArchived":false,"isFork":false,)"
         R"("diskUsage":1,"stargazerCount":0,"pushedAt":null,"url":"https://example.test/demo","homepageUrl":null,)"
         R"("primaryLanguage":null}],)" +
         unused_member(bytes, numbers) + "}}}}";
}

std::string error_body(std::size_t bytes, bool numbers) {
  return R"({"message":"Not Found",)" + unused_member(bytes, numbers) + "}";
}

struct Measure {
  long start_kib = 0;
  long peak_kib = 0;
  std::size_t bytes = 0;
  char outcome[160] = {};
};

template <class Body>
Measure measured(std::size_t bytes, Body&& body) {
  auto record = quillbox::bench::in_child<Measure>([&] {
    Measure m;
    std::ofstream("/proc/self/clear_refs") << "5";
    m.start_kib = status_kib("VmRSS");
    m.bytes = bytes;
    const std::string outcome = body();
    m.peak_kib = status_kib("VmHWM");
    std::snprintf(m.outcome, sizeof m.outcome, "%s", outcome.c_str());
    return m;
  });
  return record.value_or(Measure{.outcome = "the child died"});
}

void report(const char* what, const Measure& numbers, const Measure& string) {
  const auto multiple = [](const Measure& m) {
    return static_cast<double>(m.peak_kib - m.start_kib) * 1024.0 / static_cast<double>(m.bytes);
  };
  std::printf("%-9s %6.1f MB  numbers: %7.1f MB peak, %5.2fx its bytes  string: %7.1f MB, %5.2fx  ratio %.2f\n", what,
              numbers.bytes / 1e6, (numbers.peak_kib - numbers.start_kib) / 1024.0, multiple(numbers),
              (string.peak_kib - string.start_kib) / 1024.0, multiple(string), multiple(numbers) / multiple(string));
  std::printf("          outcome: %s / %s\n", numbers.outcome, string.outcome);
}

template <class T>
std::string outcome(const quillbox::Result<T>& result) {
  return result ? std::string("read") : result.error().substr(0, 150);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t listing_mb = 24;
  std::size_t error_mb = 16;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--mb") == 0) listing_mb = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--error-mb") == 0) error_mb = std::strtoul(argv[i + 1], nullptr, 10);
  }
  const std::size_t listing_bytes = listing_mb * 1'000'000;
  const std::size_t error_bytes = error_mb * 1'000'000;

  // The server, in a child of its own: it tells its port and authority, then serves until its pipe closes.
  int told[2], hold[2];
  if (pipe(told) != 0 || pipe(hold) != 0) return 1;
  const pid_t server = fork();
  if (server == 0) {
    close(told[0]);
    close(hold[1]);
    {
      FakeGitHub fake;
      fake.route("POST", "/graphql", [&](const quillbox::testing::FakeRequest& request) {
        return FakeResponse::json(200, listing_page(listing_bytes, request.header("Authorization").find("numbers") != std::string::npos));
      });
      fake.route("DELETE", "/repos/octo/numbers", [&](const auto&) { return FakeResponse::json(404, error_body(error_bytes, true)); });
      fake.route("DELETE", "/repos/octo/string", [&](const auto&) { return FakeResponse::json(404, error_body(error_bytes, false)); });
      const std::string where = fake.url() + "\n" + fake.ca_file().string() + "\n";
      if (write(told[1], where.data(), where.size()) != static_cast<ssize_t>(where.size())) _exit(1);
      close(told[1]);
      char byte;
      while (read(hold[0], &byte, 1) > 0) {
      }
    }
    _exit(0);
  }
  close(told[1]);
  close(hold[0]);
  std::string where;
  char buffer[4096];
  for (ssize_t n; (n = read(told[0], buffer, sizeof buffer)) > 0;) where.append(buffer, static_cast<size_t>(n));
  close(told[0]);
  const std::string url = where.substr(0, where.find('\n'));
  const std::string ca_file = where.substr(where.find('\n') + 1, where.rfind('\n') - where.find('\n') - 1);
  quillbox::testing::bypass_proxy_for_loopback();
  const github::ClientOptions options{.api_base = url, .ca_file = ca_file, .timeout = std::chrono::minutes(5)};

  const auto listing = [&](bool numbers) {
    return measured(listing_bytes, [&] {
      auto client = github::GitHubClient::create(options).value();
      // The token tells the server which page to send.
      return outcome(client->fetch_all_repos(numbers ? "numbers" : "string"));
    });
  };
  report("listing", listing(true), listing(false));

  const auto error = [&](bool numbers) {
    return measured(error_bytes, [&] {
      auto client = github::GitHubClient::create(options).value();
      return outcome(client->delete_repo("octo", numbers ? "numbers" : "string", "tok"));
    });
  };
  report("error", error(true), error(false));

  const fs::path folder = fs::temp_directory_path() / ("quillbox-bench-answer-memory-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const auto revision = [&](bool numbers) {
    const fs::path file = folder / (std::string(64, 'a') + ".json");
    const std::string head = R"({"schemaVersion":1,"id":")" + std::string(64, 'a') + R"(","parents":[],"store":)" +
                             quillbox::json::write_compact(quillbox::metadata::MetadataStore{}) + ",";
    const std::size_t limit = quillbox::metadata_storage::revision_file_limit - 64;
    // Written in pieces: memory the bench freed would be the child's to reuse, unseen.
    std::ofstream out(file);
    out << head << "\"x\":" << (numbers ? '[' : '"');
    std::string piece;
    while (piece.size() < (1u << 20)) piece += numbers ? "0," : "aa";
    std::size_t bytes = head.size() + 5;
    for (; bytes + piece.size() + 3 < limit; bytes += piece.size()) out << piece;
    out << (numbers ? "0]}" : "\"}");
    bytes += 3;
    out.close();
    return measured(bytes, [&] { return outcome(quillbox::metadata_storage::read_cloud_revision(file)); });
  };
  report("revision", revision(true), revision(false));
  fs::remove_all(folder);

  close(hold[1]);
  int status = 0;
  waitpid(server, &status, 0);
  return 0;
}
