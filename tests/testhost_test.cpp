// End to end through quillbox-testhost: a child process with a temporary HOME, driven over HTTP.
#include "support/files.hpp"
#include "support/git_fixtures.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <set>
#include <vector>

extern char** environ;

namespace quillbox {
namespace {

/// The test host running as a child process with its own HOME.
class TestHost {
 public:
  explicit TestHost(const std::string& home, std::vector<std::string> extra_env = {}) {
    std::vector<std::string> env = {"HOME=" + home, "PATH=/usr/bin:/bin", "XDG_DATA_HOME=" + home + "/data",
                                    "XDG_CONFIG_HOME=" + home + "/config"};
    for (auto& e : extra_env) env.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = std::string(QUILLBOX_BINARY_DIR) + "/quillbox-testhost";
    std::vector<char*> argv = {program.data(), const_cast<char*>("--port"), const_cast<char*>("0"), nullptr};

    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) throw std::runtime_error("could not start the test host");
    stdout_ = fdopen(out[0], "r");
    char line[256] = {};
    if (!fgets(line, sizeof line, stdout_)) throw std::runtime_error("the test host printed no address");
    url_ = line;
    while (!url_.empty() && (url_.back() == '\n' || url_.back() == '\r')) url_.pop_back();
  }

  ~TestHost() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (stdout_) fclose(stdout_);
  }

  /// Sends SIGTERM and waits up to `limit` for the host to exit; true when it did.
  bool terminate_within(std::chrono::milliseconds limit) {
    kill(pid_, SIGTERM);
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  /// Ends the host as a crash or an out-of-memory kill would: SIGKILL, nothing run on its way out.
  void kill_now() {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }

  const std::string& url() const { return url_; }

  httplib::Client client() const {
    httplib::Client c(url_);
    c.set_read_timeout(60, 0);
    return c;
  }

  /// POSTs the command; the status and the body.
  std::pair<int, std::string> call(const std::string& command, const nlohmann::json& arguments = nlohmann::json::object()) const {
    auto c = client();
    auto response = c.Post(("/ipc/" + command).c_str(), arguments.dump(), "application/json");
    if (!response) return {0, "no response"};
    return {response->status, response->body};
  }

  /// The JSON answer of a command that must succeed.
  nlohmann::json ok(const std::string& command, const nlohmann::json& arguments = nlohmann::json::object()) const {
    auto [status, body] = call(command, arguments);
    EXPECT_EQ(status, 200) << command << ": " << body;
    if (status != 200) return nullptr;
    return nlohmann::json::parse(body);
  }

  /// The error text of a command that must fail.
  std::string error(const std::string& command, const nlohmann::json& arguments = nlohmann::json::object()) const {
    auto [status, body] = call(command, arguments);
    EXPECT_EQ(status, 400) << command << ": " << body;
    return body;
  }

 private:
  pid_t pid_ = 0;
  FILE* stdout_ = nullptr;
  std::string url_;
};

TEST(TestHost, RoutesByExactNameAndRefusesWhatAPageOfAnotherOriginCouldSend) {
  testing::ScratchDir home;
  TestHost host(home.path());
  EXPECT_EQ(host.url().rfind("http://127.0.0.1:", 0), 0u);

  EXPECT_EQ(host.error("Scan_Builds"), "Command Scan_Builds not found");
  EXPECT_EQ(host.error("no_such_command"), "Command no_such_command not found");

  auto c = host.client();
  auto plain = c.Post("/ipc/load_project_catalog", "{}", "text/plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 415);
  EXPECT_FALSE(plain->has_header("Access-Control-Allow-Origin"));

  httplib::Headers rebound = {{"Host", "attacker.example"}};
  auto foreign = c.Post("/ipc/load_project_catalog", rebound, "{}", "application/json");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);

  auto preflight = c.Options("/ipc/load_project_catalog");
  ASSERT_TRUE(preflight);
  EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Origin"));
  EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Methods"));

  auto [status, body] = host.call("load_project_catalog", nlohmann::json::array());
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body, "The arguments of load_project_catalog must be a JSON object");
}

// Bodies far deeper than the reader's limit: every route that reads a body answers, as the app's
// dispatcher would, the journal keeps such a body as text, and the host goes on serving.
TEST(TestHost, AnswersBodiesNestedFarPastTheLimitAndKeepsRunning) {
  testing::ScratchDir home;
  TestHost host(home.path());
  const std::string deep = R"({"options":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto c = host.client();
  auto post = [&](const std::string& path) {
    auto response = c.Post(path.c_str(), deep, "application/json");
    return response ? std::pair(response->status, response->body) : std::pair(0, std::string("no response"));
  };
  EXPECT_EQ(post("/ipc/scan_builds"),
            std::pair(400, std::string("The arguments of scan_builds are nested too deeply (more than 128 levels)")));
  EXPECT_EQ(post("/ipc/shell:dialog.open"), std::pair(200, std::string("null")));
  EXPECT_EQ(post("/test/emit"), std::pair(400, std::string("The body is not JSON")));

  auto calls = c.Get("/test/calls");
  ASSERT_TRUE(calls);
  ASSERT_EQ(calls->status, 200);
  const auto journal = nlohmann::json::parse(calls->body);
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0]["name"], "scan_builds");
  EXPECT_EQ(journal[0]["arguments"], deep);
  EXPECT_EQ(journal[0]["ok"], false);
  EXPECT_EQ(journal[1]["name"], "shell:dialog.open");
  EXPECT_EQ(journal[1]["ok"], true);
  EXPECT_TRUE(host.ok("load_project_catalog").is_object());
}

/// Reads GET /events on a thread of its own and keeps what arrived.
class EventStream {
 public:
  explicit EventStream(const TestHost& host) : client_(host.url()) {
    client_.set_read_timeout(30, 0);
    reader_ = std::thread([this] {
      client_.Get("/events", [this](const char* data, std::size_t size) {
        std::lock_guard lock(mutex_);
        received_.append(data, size);
        changed_.notify_all();
        return !stopping_;
      });
    });
  }

  ~EventStream() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    reader_.join();
  }

  /// Waits until what arrived contains `text`.
  bool wait_for(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return received_.find(text) != std::string::npos; });
  }

  std::string received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  httplib::Client client_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string received_;
  bool stopping_ = false;
};

class TestHostWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(builds_);
    builds_ = std::filesystem::canonical(builds_);
    testing::make_repo(builds_ / "alpha");
    std::filesystem::create_directories(builds_ / "beta");
    std::filesystem::create_directories(extra_ / "gamma");
    extra_ = std::filesystem::canonical(extra_);
  }

  nlohmann::json workspace_file() const {
    return nlohmann::json::parse(testing::read_file(home_ / "data/com.tarvane.quillbox/workspace.json"));
  }
  nlohmann::json catalog_file() const {
    return nlohmann::json::parse(testing::read_file(home_ / "data/com.tarvane.quillbox/catalog.json"));
  }

  testing::ScratchDir home_;
  std::filesystem::path builds_ = std::filesystem::path(home_.path()) / "Builds";
  std::filesystem::path extra_ = std::filesystem::path(home_.path()) / "Extra";
};

TEST_F(TestHostWorkspace, SettingsScansLinksAndProtectionsReachTheFiles) {
  TestHost host(home_.path(), {"BUILDS_DIR=" + builds_.string()});

  // The default settings, as answered and as stored.
  auto settings = host.ok("load_workspace_settings");
  ASSERT_EQ(settings["roots"].size(), 1u);
  EXPECT_EQ(settings["defaultRootId"], "tembrook-builds");
  EXPECT_EQ(settings["roots"][0]["path"], builds_.string());
  EXPECT_EQ(settings["warning"], nullptr);
  EXPECT_EQ(workspace_file(), settings);

  // Unreadable settings are refused at the boundary with the reader's message; nothing is written.
  const auto stored = workspace_file();
  const std::string prefix = "Could not read the argument `settings` of save_workspace_settings: ";
  const nlohmann::json root = {{"id", "extra"}, {"label", "Extra"}, {"path", extra_.string()}};
  struct Case {
    nlohmann::json settings;
    std::string message;
  };
  const std::vector<Case> cases = {
      {nlohmann::json::object({{"schemaVersion", 1}, {"defaultRootId", "extra"}}), prefix + "missing field `roots`"},
      {nlohmann::json::object({{"schemaVersion", 1}, {"roots", {root}}}), prefix + "missing field `defaultRootId`"},
      {nlohmann::json::object({{"schemaVersion", -1}, {"defaultRootId", "extra"}, {"roots", {root}}}),
       prefix + "invalid value: integer `-1`, expected u32"},
      {nlohmann::json::object({{"schemaVersion", "1"}, {"defaultRootId", "extra"}, {"roots", {root}}}),
       prefix + "invalid type: string \"1\", expected u32"},
      {nlohmann::json::object({{"schemaVersion", 1}, {"defaultRootId", "extra"}, {"roots", "x"}}),
       prefix + "invalid type: string \"x\", expected a sequence"},
      {nlohmann::json::object({{"schemaVersion", 1}, {"defaultRootId", "extra"},
                               {"roots", {{{"id", "extra"}, {"label", "Extra"}}}}}),
       prefix + "missing field `path`"},
      {nlohmann::json(5), prefix + "invalid type: integer `5`, expected struct WorkspaceSettings"},
      {nlohmann::json::array({1, "extra"}), prefix + "invalid length 2, expected struct WorkspaceSettings with 4 elements"},
      {nlohmann::json::array({1, "extra", {root}, nullptr, 0}),
       prefix + "invalid length 5, expected fewer elements in array"},
      {nlohmann::json::object({{"schemaVersion", 2}, {"defaultRootId", "extra"}, {"roots", {root}}}),
       "Unsupported workspace settings schema version 2; expected 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host.error("save_workspace_settings", {{"settings", c.settings}}), c.message) << c.settings.dump();
    EXPECT_EQ(workspace_file(), stored);
  }

  // A second root.
  nlohmann::json next = settings;
  next["roots"].push_back(root);
  next["warning"] = "ignored";
  auto saved = host.ok("save_workspace_settings", {{"settings", next}});
  next["warning"] = nullptr;
  EXPECT_EQ(saved, next);
  EXPECT_EQ(workspace_file(), next);
  EXPECT_EQ(host.ok("load_workspace_settings"), next);

  // A full scan finds every project and records their discovery.
  auto scan = host.ok("scan_builds");
  std::set<std::string> folders;
  for (const auto& entry : scan["entries"]) {
    folders.insert(entry["folder"].get<std::string>());
    EXPECT_TRUE(entry["discoveredAt"].is_number_unsigned()) << entry.dump();
    if (entry["folder"] == "alpha") {
      EXPECT_TRUE(entry["isGit"].get<bool>());
      EXPECT_EQ(entry["gitHealth"]["branch"], "main");
    }
  }
  EXPECT_EQ(folders, (std::set<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_EQ(scan["rootErrors"], nlohmann::json::array());
  EXPECT_EQ(catalog_file()["discoveries"].size(), 3u);
  EXPECT_EQ(host.ok("workspace_revision"), scan["revision"]);

  // A change inside a project arrives as an event of the watcher the scan restarted.
  {
    EventStream events(host);
    ASSERT_TRUE(events.wait_for(": subscribed"));
    testing::write_file((builds_ / "alpha" / "notes.txt").string(), "changed\n");
    ASSERT_TRUE(events.wait_for("event: local-fs-changed")) << events.received();
    ASSERT_TRUE(events.wait_for("\"folder\":\"alpha\"")) << events.received();
    EXPECT_NE(events.received().find("data: {\"generation\":"), std::string::npos) << events.received();
  }

  // A delta scan of a new folder.
  std::filesystem::create_directories(builds_ / "delta");
  const nlohmann::json delta_local = {{"rootId", "tembrook-builds"}, {"folder", "delta"}};
  auto delta = host.ok("scan_local_delta", {{"request", {{"changes", {delta_local}}}}});
  ASSERT_EQ(delta["upserts"].size(), 1u);
  EXPECT_EQ(delta["upserts"][0]["folder"], "delta");
  EXPECT_TRUE(delta["upserts"][0]["discoveredAt"].is_number_unsigned());
  EXPECT_EQ(catalog_file()["discoveries"].size(), 4u);
  EXPECT_EQ(host.ok("workspace_revision"), delta["revision"]);

  // Links.
  const nlohmann::json alpha = {{"rootId", "tembrook-builds"}, {"folder", "alpha"}};
  auto linked = host.ok("set_project_link", {{"request", {{"owner", "octo"}, {"local", alpha}, {"repository", "alpha"}}}});
  ASSERT_EQ(linked["links"].size(), 1u);
  EXPECT_EQ(linked["links"][0]["repository"], "alpha");
  EXPECT_EQ(linked["activity"][0]["action"], "link");
  EXPECT_EQ(catalog_file(), linked);

  const nlohmann::json gone = {{"rootId", "tembrook-builds"}, {"folder", "gone"}};
  EXPECT_EQ(host.error("set_project_link", {{"request", {{"owner", "octo"}, {"local", gone}, {"repository", "x"}}}}),
            "No such local project folder: gone");
  EXPECT_EQ(host.error("set_project_link",
                       {{"request", {{"owner", "octo"}, {"local", {{"rootId", "nope"}, {"folder", "alpha"}}}}}}),
            "Unknown workspace root: nope");
  EXPECT_EQ(catalog_file(), linked);

  auto cleared = host.ok("clear_project_link", {{"request", {{"owner", "octo"}, {"local", alpha}, {"repository", nullptr}}}});
  EXPECT_EQ(cleared["links"], nlohmann::json::array());
  EXPECT_EQ(cleared["activity"][0]["action"], "automatic-matching");
  EXPECT_EQ(catalog_file(), cleared);

  // Protections: protecting checks the folder, unprotecting does not.
  auto protected_catalog = host.ok(
      "set_project_protection", {{"request", {{"local", alpha}, {"isProtected", true}, {"reason", "keep"}}}});
  ASSERT_EQ(protected_catalog["protections"].size(), 1u);
  EXPECT_EQ(protected_catalog["protections"][0]["reason"], "keep");
  EXPECT_EQ(catalog_file(), protected_catalog);
  EXPECT_EQ(host.error("set_project_protection", {{"request", {{"local", gone}, {"isProtected", true}}}}),
            "No such local project folder: gone");
  auto unprotected = host.ok("set_project_protection", {{"request", {{"local", gone}, {"isProtected", false}}}});
  EXPECT_EQ(unprotected["activity"][0]["action"], "unprotect");
  EXPECT_EQ(catalog_file(), unprotected);

  // Commands about one local project validate it first, on the blocking pool.
  EXPECT_EQ(host.ok("resolve_project_path", {{"request", alpha}}), (builds_ / "alpha").string());
  EXPECT_EQ(host.error("resolve_project_path", {{"request", gone}}), "No such local project folder: gone");
  auto safety = host.ok("scan_publish", {{"request", alpha}});
  EXPECT_GE(safety["files"].get<std::uint64_t>(), 1u) << safety.dump();
  EXPECT_EQ(safety["findings"], nlohmann::json::array());
  EXPECT_EQ(host.error("scan_publish", {{"request", {{"rootId", "tembrook-builds"}, {"folder", "../alpha"}}}}),
            "Invalid folder name");
}

}  // namespace
}  // namespace quillbox

namespace quillbox {
namespace {

// SIGTERM ends the test host promptly although eight safety scans wait on Git that never answers
// (the user's configuration includes a FIFO for that repository), and no Git outlives it.
TEST_F(TestHostWorkspace, SigtermEndsTheHostAndEveryGitItStarted) {
  const std::filesystem::path stuck = testing::make_stuck_repo(builds_ / "stuck", home_.path());
  TestHost host(home_.path(), {"BUILDS_DIR=" + builds_.string()});
  std::vector<std::jthread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&host] {
      (void)host.call("scan_publish", {{"request", {{"rootId", "tembrook-builds"}, {"folder", "stuck"}}}});
    });
  }
  // Hang guard only.
  for (int i = 0; i < 6000 && testing::git_processes_in(stuck).size() < 8; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(testing::git_processes_in(stuck).size(), 8u);

  EXPECT_TRUE(host.terminate_within(std::chrono::seconds(10)));
  for (auto& caller : callers) caller.join();
  EXPECT_TRUE(testing::git_processes_in(stuck).empty());
}

// Every Git of the program blocks on the user's global ignore file, a FIFO no one writes: it
// stays at work until something ends it.
void block_git_on_global_ignore(const std::string& home) {
  testing::make_fifo(home + "/never-written");
  testing::write_file(home + "/.gitconfig", "[core]\n\texcludesFile = " + home + "/never-written\n");
}

std::vector<std::string> review_stores(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& name : testing::list_dir(folder)) {
    if (name.starts_with("quillbox-scan-")) found.push_back(name);
  }
  return found;
}

// A host killed in the middle of a review (SIGKILL: nothing of it runs on the way out) leaves no
// Git running; the review's private store it leaves is removed by the next start, not kept.
TEST_F(TestHostWorkspace, AKilledHostLeavesNoGitAndTheNextStartRemovesItsStore) {
  const std::filesystem::path plain = builds_ / "plain";
  std::filesystem::create_directories(plain);
  testing::write_file((plain / ".gitignore").string(), "*.log\n");
  testing::write_file((plain / "main.c").string(), "int main(void) { return 0; }\n");
  testing::ScratchDir temp;
  block_git_on_global_ignore(home_.path());
  const std::vector<std::string> env = {"BUILDS_DIR=" + builds_.string(), "TMPDIR=" + temp.path()};

  std::optional<TestHost> host;
  host.emplace(home_.path(), env);
  std::jthread caller([&host] {
    (void)host->call("scan_publish", {{"request", {{"rootId", "tembrook-builds"}, {"folder", "plain"}}}});
  });
  // Hang guard only: the review's `git add` waits on the FIFO.
  for (int i = 0; i < 6000 && testing::git_processes_in(plain).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::vector<int> working = testing::git_processes_in(plain);
  ASSERT_FALSE(working.empty());
  ASSERT_EQ(review_stores(temp.path()).size(), 1u);

  host->kill_now();
  caller.join();
  // Hang guard only: the kernel ends the orphan as soon as its parent is gone.
  for (int i = 0; i < 2000 && !testing::git_processes_in(plain).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::vector<int> survivors = testing::git_processes_in(plain);
  EXPECT_TRUE(survivors.empty());
  for (int pid : survivors) kill(pid, SIGKILL);
  EXPECT_EQ(review_stores(temp.path()).size(), 1u);

  host.reset();
  host.emplace(home_.path(), env);
  // Hang guard only: the clean-up runs beside the start.
  for (int i = 0; i < 2000 && !review_stores(temp.path()).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(review_stores(temp.path()).empty());
}

// SIGTERM while the start-up scan of many repositories waits on Git: the host ends, and no Git
// of any folder outlives it.
TEST_F(TestHostWorkspace, SigtermDuringALargeScanEndsTheHostAndItsGit) {
  std::vector<std::filesystem::path> repositories;
  for (int i = 0; i < 40; ++i) repositories.push_back(testing::make_repo(builds_ / ("repo-" + std::to_string(i))));
  block_git_on_global_ignore(home_.path());
  TestHost host(home_.path(), {"BUILDS_DIR=" + builds_.string()});
  auto running = [&] {
    std::size_t count = 0;
    for (const auto& repository : repositories) count += testing::git_processes_in(repository).size();
    return count;
  };
  std::jthread caller([&host] { (void)host.call("scan_builds"); });
  // Hang guard only.
  for (int i = 0; i < 6000 && running() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(running(), 0u);

  EXPECT_TRUE(host.terminate_within(std::chrono::seconds(10)));
  caller.join();
  EXPECT_EQ(running(), 0u);
}

}  // namespace
}  // namespace quillbox
