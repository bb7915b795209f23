// End to end through quillbox-testhost: a child process with a temporary HOME, driven over HTTP.
#include "support/files.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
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
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    if (stdout_) fclose(stdout_);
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

}  // namespace
}  // namespace quillbox
