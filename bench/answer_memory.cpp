// Peak memory and time of reading an answer from outside, as a multiple of its bytes: GitHub's
// repository listing, a GitHub error body, and synced revision files. Each holds, in a member the
// program does not use, one of these shapes of the same size:
// - string: one string, the baseline of the same run (the cost of holding the bytes themselves);
// - numbers: small numbers, [0,0,...];
// - arrays N: a list of arrays nested N deep counting the list, [[[...[0]...]],...];
// - objects N: the same with objects, [{"a":{"a":...0...}},...];
// where N is 120 and the deepest the reader accepts at that place.
//
// Every case runs in a child process of its own, its peak memory (VmHWM) reset at its start
// through /proc/self/clear_refs; the figure is that peak less the memory the child started with,
// and the time is the child's wall time for the reading. The HTTPS server runs in another child,
// with every page built before the first is asked for, so that neither its copies nor its work
// are counted.
// - listing: one GraphQL page of one repository, the member beside its `nodes`, at --mb (default
//   24) and --large-mb (default 60) megabytes;
// - error: a 404 to delete_repo whose error body holds the member (--error-mb, default 16);
// - revision: one revision file of 24 MiB less a little (the size limit), read as the history reads it;
// - history: ten such files of one chain, loaded as a whole history.
// Goal: every shape within 5x the string's time and a small multiple of its memory.
//
// Usage: bench_answer_memory [--mb N] [--large-mb N] [--error-mb N]
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "child.hpp"
#include "github.hpp"
#include "json/record.hpp"
#include "metadata.hpp"
#include "metadata_storage.hpp"
#include "support/fake_github.hpp"

namespace fs = std::filesystem;
namespace github = quillbox::github;
namespace ms = quillbox::metadata_storage;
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

enum class Form { String, Numbers, Arrays, Objects };

struct Shape {
  Form form;
  int depth = 0;  // of the member's value, for arrays and objects
  std::string name() const {
    switch (form) {
      case Form::String: return "string";
      case Form::Numbers: return "numbers";
      case Form::Arrays: return "arrays " + std::to_string(depth);
      case Form::Objects: return "objects " + std::to_string(depth);
    }
    return {};
  }
  /// The name as a token or a repository name.
  std::string slug() const {
    std::string text = name();
    if (const auto space = text.find(' '); space != std::string::npos) text[space] = '-';
    return text;
  }
};

/// The shapes compared with the string, nested to 120 and to `deepest` (the reader's limit at the member).
std::vector<Shape> shapes(int deepest) {
  return {{Form::String}, {Form::Numbers}, {Form::Arrays, 120}, {Form::Objects, 120}, {Form::Arrays, deepest},
          {Form::Objects, deepest}};
}

/// The member's value, at most `bytes` long and as near it as its items allow, written to `out` in
/// pieces of about a megabyte.
template <class Out>
void member_value(Out&& out, std::size_t bytes, const Shape& shape) {
  if (shape.form == Form::String) {
    out('"' + std::string(bytes - 2, 'a') + '"');
    return;
  }
  // A list of one item repeated: a number, or a chain nested one less than the value. Each item but
  // the last is followed by a comma, which makes room for the closing bracket.
  std::string item = "0";
  for (int level = 1; level < shape.depth; ++level)
    item = shape.form == Form::Arrays ? "[" + item + "]" : "{\"a\":" + item + "}";
  item += ',';
  std::size_t items = (bytes - 1) / item.size();
  std::string piece;
  for (std::size_t i = 0; i < items && piece.size() < (1u << 20); ++i) piece += item;
  const std::size_t per_piece = piece.size() / item.size();
  out("[");
  for (; items > per_piece; items -= per_piece) out(piece);
  for (; items > 1; --items) out(item);
  out(item.substr(0, item.size() - 1) + "]");
}

std::string member(std::size_t bytes, const Shape& shape) {
  std::string member = "\"x\":";
  member_value([&](const std::string& piece) { member += piece; }, bytes - member.size(), shape);
  return member;
}

std::string listing_page(std::size_t bytes, const Shape& shape) {
  return R"({"data":{"viewer":{"login":"octo","repositories":{"pageInfo":{"hasNextPage":false,"endCursor":null},)"
         R"("nodes":[{"name":"demo","description":null,"isPrivate":false,"isArchived":false,"isFork":false,)"
         R"("diskUsage":1,"stargazerCount":0,"pushedAt":null,"url":"https://example.test/demo","homepageUrl":null,)"
         R"("primaryLanguage":null}],)" +
         member(bytes, shape) + "}}}}";
}

std::string error_body(std::size_t bytes, const Shape& shape) {
  return R"({"message":"Not Found",)" + member(bytes, shape) + "}";
}

struct Measure {
  long start_kib = 0;
  long peak_kib = 0;
  std::size_t bytes = 0;
  double seconds = 0;
  char outcome[160] = {};
};

template <class Body>
Measure measured(std::size_t bytes, Body&& body) {
  // Memory the bench freed but kept would be the child's to reuse, unseen.
  malloc_trim(0);
  auto record = quillbox::bench::in_child<Measure>([&] {
    Measure m;
    std::ofstream("/proc/self/clear_refs") << "5";
    m.start_kib = status_kib("VmRSS");
    m.bytes = bytes;
    const auto start = std::chrono::steady_clock::now();
    const std::string outcome = body();
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peak_kib = status_kib("VmHWM");
    std::snprintf(m.outcome, sizeof m.outcome, "%s", outcome.c_str());
    return m;
  });
  return record.value_or(Measure{.outcome = "the child died"});
}

double peak_mb(const Measure& m) { return (m.peak_kib - m.start_kib) / 1024.0; }
double multiple(const Measure& m) { return peak_mb(m) * 1024.0 * 1024.0 / static_cast<double>(m.bytes); }

bool goals_met = true;

/// Measures every shape of `group` and prints each against the string's figures.
template <class Run>
void compare(const std::string& group, const std::vector<Shape>& group_shapes, Run&& run) {
  std::printf("%s\n", group.c_str());
  std::printf("  %-11s %8s %10s %8s %9s %8s %8s  %s\n", "shape", "MB read", "peak MB", "x bytes", "seconds",
              "memory", "time", "outcome");
  Measure string;
  for (const Shape& shape : group_shapes) {
    const Measure m = run(shape);
    if (shape.form == Form::String) string = m;
    const double memory_ratio = peak_mb(m) / std::max(peak_mb(string), 0.1);
    const double time_ratio = m.seconds / std::max(string.seconds, 1e-3);
    std::printf("  %-11s %8.1f %10.1f %8.2f %9.3f %7.2fx %7.2fx  %s\n", shape.name().c_str(), m.bytes / 1e6,
                peak_mb(m), multiple(m), m.seconds, memory_ratio, time_ratio, m.outcome);
    if (time_ratio > 5) goals_met = false;
  }
}

template <class T>
std::string outcome(const quillbox::Result<T>& result) {
  return result ? std::string("read") : result.error().substr(0, 150);
}

/// A revision file of at most `bytes` holding the member, on top of `parent` when there is one; answers
/// its id. Written in pieces, so as to keep the bench's own memory small.
std::string write_revision(const fs::path& folder, std::size_t bytes, const Shape& shape, const std::string& parent) {
  quillbox::metadata::MetadataStore store;
  store.schemaVersion = quillbox::metadata::current_schema_version;
  std::vector<std::string> parents;
  if (!parent.empty()) parents.push_back(parent);
  const std::string id = ms::cloud_revision_id(parents, store).value();
  std::ofstream out(folder / (id + ".json"));
  const std::string head = R"({"schemaVersion":1,"id":")" + id + R"(","parents":)" +
                           quillbox::json::write_compact(parents) +
                           R"(,"store":)" + quillbox::json::write_compact(store) + ",\"x\":";
  out << head;
  member_value([&](const std::string& piece) { out << piece; }, bytes - head.size() - 1, shape);
  out << "}";
  return id;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t listing_mb = 24;
  std::size_t large_mb = 60;
  std::size_t error_mb = 16;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--mb") == 0) listing_mb = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--large-mb") == 0) large_mb = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--error-mb") == 0) error_mb = std::strtoul(argv[i + 1], nullptr, 10);
  }
  const std::size_t error_bytes = error_mb * 1'000'000;
  // The member of a page lies four levels down (data, viewer, repositories), of an error body and a
  // revision file one: the reader accepts 128 levels in all.
  const std::vector<Shape> page_shapes = shapes(124);
  const std::vector<Shape> file_shapes = shapes(127);

  const std::vector<Shape> error_shapes = {{Form::String}, {Form::Numbers}, {Form::Arrays, 120}, {Form::Objects, 120}};

  // The server, in a child of its own: it tells its port and authority, then serves until its pipe closes.
  int told[2], hold[2];
  if (pipe(told) != 0 || pipe(hold) != 0) return 1;
  std::fflush(nullptr);
  const pid_t server = fork();
  if (server == 0) {
    close(told[0]);
    close(hold[1]);
    {
      // Every page, by the token that asks for it, and every error body, by the repository.
      std::map<std::string, std::string> pages;
      for (std::size_t mb : {listing_mb, large_mb})
        for (const Shape& shape : page_shapes)
          pages[shape.slug() + "-" + std::to_string(mb)] = listing_page(mb * 1'000'000, shape);
      std::map<std::string, std::string> error_bodies;
      for (const Shape& shape : error_shapes) error_bodies[shape.slug()] = error_body(error_bytes, shape);
      FakeGitHub fake;
      fake.route("POST", "/graphql", [&](const quillbox::testing::FakeRequest& request) {
        const std::string authorization = request.header("Authorization");
        const std::string token = authorization.substr(authorization.find(' ') + 1);
        return FakeResponse::json(200, pages.at(token));
      });
      for (const auto& [name, body] : error_bodies)
        fake.route("DELETE", "/repos/octo/" + name, [&body](const auto&) { return FakeResponse::json(404, body); });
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

  for (std::size_t mb : {listing_mb, large_mb}) {
    compare("listing page, " + std::to_string(mb) + " MB", page_shapes, [&](const Shape& shape) {
      return measured(mb * 1'000'000, [&] {
        auto client = github::GitHubClient::create(options).value();
        // The token tells the server which page to send.
        return outcome(client->fetch_all_repos(shape.slug() + "-" + std::to_string(mb)));
      });
    });
  }

  compare("error body, " + std::to_string(error_mb) + " MB", error_shapes, [&](const Shape& shape) {
    return measured(error_bytes, [&] {
      auto client = github::GitHubClient::create(options).value();
      return outcome(client->delete_repo("octo", shape.slug(), "tok"));
    });
  });

  const fs::path folder = fs::temp_directory_path() / ("quillbox-bench-answer-memory-" + std::to_string(getpid()));
  const std::size_t file_bytes = ms::revision_file_limit;
  compare("revision file, " + std::to_string(file_bytes / 1'000'000) + " MB", file_shapes, [&](const Shape& shape) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string id = write_revision(folder, file_bytes, shape, "");
    return measured(file_bytes, [&] { return outcome(ms::read_cloud_revision(folder / (id + ".json"))); });
  });

  constexpr int files = 10;
  compare("history of " + std::to_string(files) + " revision files, " +
              std::to_string(files * file_bytes / 1'000'000) + " MB",
          {{Form::String}, {Form::Numbers}, {Form::Arrays, 120}, {Form::Objects, 120}}, [&](const Shape& shape) {
            fs::remove_all(folder);
            fs::create_directories(folder);
            std::string parent;
            for (int i = 0; i < files; ++i) parent = write_revision(folder, file_bytes, shape, parent);
            return measured(files * file_bytes, [&] {
              auto history = ms::load_revision_files(folder);
              return history && history->size() != files ? "a history of " + std::to_string(history->size())
                                                          : outcome(history);
            });
          });
  fs::remove_all(folder);

  close(hold[1]);
  int status = 0;
  waitpid(server, &status, 0);
  std::printf("goal, every shape within 5x the string's time: %s\n", goals_met ? "OK" : "MISSED");
  return 0;
}
