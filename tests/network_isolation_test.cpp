// Commands that wait on GitHub or the update channel must never hold the workers local commands
// need, and must not hold up shutdown: a fake GitHub that keeps every request waiting until the test
// opens its gate, driven through the real dispatcher.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "support/backend_fixture.hpp"
#include "support/fake_credentials.hpp"
#include "support/fake_github.hpp"
#include "support/files.hpp"
#include "support/request_gate.hpp"
#include "updater.hpp"

namespace quillbox {
namespace {

using namespace std::chrono_literals;
using testing::FakeResponse;

/// Hang guard only: how long the test waits for every request to reach the server.
constexpr auto kArrivalLimit = 60s;

struct Call {
  std::string command;
  std::string arguments;
  /// The answer after the gate opens: the JSON text, or the start of the error text.
  std::string expected;
  bool fails = false;
};

class NetworkIsolation : public testing::BackendTest {
 protected:
  void SetUp() override {
    store_->put("com.tarvane.quillbox", "github-token", "tok-1");
    inputs_.credentials = store_;
    inputs_.github_api_url = github_.url();
    inputs_.github_ca_file = github_.ca_file();
    inputs_.update_endpoints = std::vector<std::string>{github_.url() + "/updater/latest.json"};
    inputs_.program_path = home_ / "quillbox";
    testing::write_file(inputs_.program_path.string(), "the installed program");

    const std::string repos = R"({"data":{"viewer":{"login":"octo","repositories":{"pageInfo":{"hasNextPage":false},"nodes":[]}}}})";
    github_.route("POST", "/graphql", gate_.hold(FakeResponse::json(200, repos)));
    FakeResponse readme = FakeResponse::json(200, "<p>Hello</p>");
    readme.content_type = "text/html; charset=utf-8";
    github_.route("GET", "/repos/octo/tool/readme", gate_.hold(readme));
    github_.route("PATCH", "/repos/octo/tool", gate_.hold(FakeResponse::json(200, "{}")));
    github_.route("DELETE", "/repos/octo/tool", gate_.hold(FakeResponse::json(204, "")));
    github_.route("GET", "/user", gate_.hold(FakeResponse::json(200, R"({"login":"octo"})")));
    github_.route("GET", "/repos/kelvarin/quillbox", gate_.hold(FakeResponse::json(404, R"({"message":"Not Found"})")));
    // The installation's recheck answers at once; its download is what waits.
    nlohmann::json manifest = {
        {"version", "9.9.9"},
        {"platforms",
         {{updater::platform_target(),
           {{"url", github_.url() + "/repos/kelvarin/quillbox/releases/assets/7"}, {"signature", "bm90IGEgc2lnbmF0dXJl"}}}}}};
    github_.route("GET", "/updater/latest.json", FakeResponse::json(200, manifest.dump()));
    FakeResponse package;
    package.content_type = "application/octet-stream";
    package.body = "new program bytes";
    github_.route("GET", "/repos/kelvarin/quillbox/releases/assets/7", gate_.hold(package));
    start();
  }

  std::vector<std::future<Result<std::string>>> start_all(const std::vector<Call>& calls) {
    std::vector<std::future<Result<std::string>>> answers;
    for (const auto& c : calls) answers.push_back(start_call(c.command, c.arguments));
    return answers;
  }

  testing::FakeGitHub github_{64};
  // Declared after the server: opened before the server stops.
  testing::RequestGate gate_;
  std::shared_ptr<testing::FakeCredentialStore> store_ = std::make_shared<testing::FakeCredentialStore>();
};

/// One of each GitHub and update command, with its answer once GitHub answers.
std::vector<Call> one_of_each() {
  const std::string repo = R"({"request":{"owner":"octo","name":"tool"}})";
  return {
      {"fetch_all_repos", "{}", R"({"login":"octo","repos":[]})"},
      {"fetch_readme_html", repo, R"("<p>Hello</p>")"},
      {"set_private", R"({"request":{"owner":"octo","name":"tool","isPrivate":true}})", "null"},
      {"set_archived", R"({"request":{"owner":"octo","name":"tool","archived":false}})", "null"},
      {"delete_repo", repo, "null"},
      {"save_github_token", R"({"token":" tok-2 "})", R"("octo")"},
      {"check_app_update", "{}", R"({"channelStatus":"permissionRequired","update":null})"},
  };
}

TEST_F(NetworkIsolation, LocalCommandsAnswerWhileEveryGitHubCallIsHeld) {
  std::vector<Call> calls;
  for (int i = 0; i < 4; ++i) {
    for (auto& c : one_of_each()) calls.push_back(c);
  }
  for (int i = 0; i < 3; ++i) calls.push_back(one_of_each()[0]);
  // Installations run one at a time, so one stands for them; its signature is refused at the end.
  calls.push_back({"install_app_update", R"({"request":{"expectedVersion":"9.9.9"}})",
                   "Could not install the Quillbox update: ", true});
  ASSERT_EQ(calls.size(), 32u);

  auto answers = start_all(calls);
  ASSERT_TRUE(gate_.wait_for_waiting(calls.size(), kArrivalLimit))
      << "only " << gate_.waiting() << " requests reached GitHub";

  auto revision = call("workspace_revision", nlohmann::json::object());
  ASSERT_TRUE(revision.has_value()) << revision.error();
  auto scan = call("scan_builds", nlohmann::json::object());
  ASSERT_TRUE(scan.has_value()) << scan.error();
  auto settings = call("load_workspace_settings", nlohmann::json::object());
  ASSERT_TRUE(settings.has_value()) << settings.error();
  EXPECT_NE(settings->find("tembrook-builds"), std::string::npos) << *settings;

  // All of them answered while GitHub still held every call.
  EXPECT_EQ(gate_.waiting(), calls.size());
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_NE(answers[i].wait_for(0s), std::future_status::ready) << calls[i].command;
  }

  gate_.open();
  for (size_t i = 0; i < answers.size(); ++i) {
    auto answer = answers[i].get();
    if (calls[i].fails) {
      ASSERT_FALSE(answer.has_value()) << calls[i].command << ": " << *answer;
      EXPECT_TRUE(answer.error().starts_with(calls[i].expected)) << answer.error();
    } else {
      ASSERT_TRUE(answer.has_value()) << calls[i].command << ": " << answer.error();
      EXPECT_EQ(*answer, calls[i].expected) << calls[i].command;
    }
  }
  EXPECT_EQ(store_->entry("com.tarvane.quillbox", "github-token"), "tok-2");
  EXPECT_EQ(testing::read_file(inputs_.program_path.string()), "the installed program");
}

TEST_F(NetworkIsolation, ShutdownCancelsHeldCallsInsteadOfWaitingForThem) {
  std::vector<Call> calls = one_of_each();
  calls.push_back({"install_app_update", R"({"request":{"expectedVersion":"9.9.9"}})", "", true});
  auto answers = start_all(calls);
  ASSERT_TRUE(gate_.wait_for_waiting(calls.size(), kArrivalLimit))
      << "only " << gate_.waiting() << " requests reached GitHub";

  // Returns once every task has answered; the gate is still closed.
  runtime_.shutdown();
  EXPECT_EQ(gate_.waiting(), calls.size());
  for (size_t i = 0; i < answers.size(); ++i) {
    ASSERT_EQ(answers[i].wait_for(0s), std::future_status::ready) << calls[i].command;
    auto answer = answers[i].get();
    ASSERT_FALSE(answer.has_value()) << calls[i].command << ": " << *answer;
    EXPECT_NE(answer.error().find("the request was cancelled because Quillbox is closing"), std::string::npos)
        << calls[i].command << ": " << answer.error();
  }
  EXPECT_EQ(store_->entry("com.tarvane.quillbox", "github-token"), "tok-1");
  EXPECT_EQ(start_call("fetch_all_repos", "{}").get().error(), "The command fetch_all_repos was cancelled");
}

}  // namespace
}  // namespace quillbox
