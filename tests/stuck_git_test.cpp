// Git that never answers (a committed repository whose .git/HEAD is a FIFO, as an archive can
// carry) must neither hold the workers local commands need nor keep its project folder claimed,
// and shutdown must end it: the real dispatcher with the real /usr/bin/git.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/backend_fixture.hpp"
#include "support/fake_github.hpp"
#include "support/files.hpp"
#include "support/git_fixtures.hpp"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

/// Hang guard only: how long the test waits for what must happen at once.
constexpr auto kGuard = 60s;

nlohmann::json local(const std::string& folder) {
  return {{"request", {{"rootId", "tembrook-builds"}, {"folder", folder}}}};
}

/// Waits (hang guard only) until `count` Git processes run in `folder`.
bool wait_for_git_in(const fs::path& folder, std::size_t count) {
  const auto give_up = std::chrono::steady_clock::now() + kGuard;
  while (testing::git_processes_in(folder).size() < count) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class StuckGit : public testing::BackendTest {
 protected:
  explicit StuckGit(std::chrono::milliseconds child_time_limit = runtime::Runtime::default_child_time_limit)
      : BackendTest(child_time_limit) {
    stuck_ = testing::make_fifo_head_repo(builds_ / "Stuck");
    fs::create_directories(builds_ / "Plain");
    testing::write_file((builds_ / "Plain/app.py").string(), "print('hi')\n");
  }

  fs::path stuck_;
};

// With eight safety scans waiting on Git, as many as the async pool has workers, the revision poll
// and another folder's safety scan still answer; shutdown then ends the eight and their Git.
TEST_F(StuckGit, EightStuckSafetyScansLeaveLocalCommandsAnswering) {
  start();
  std::vector<std::future<Result<std::string>>> stuck;
  for (int i = 0; i < 8; ++i) stuck.push_back(start_call("scan_publish", local("Stuck").dump()));
  ASSERT_TRUE(wait_for_git_in(stuck_, 8)) << "the eight scans did not all reach Git";

  auto revision = start_call("workspace_revision", "{}");
  ASSERT_EQ(revision.wait_for(kGuard), std::future_status::ready) << "workspace_revision did not answer";
  auto revision_answer = revision.get();
  ASSERT_TRUE(revision_answer) << revision_answer.error();
  auto plain = start_call("scan_publish", local("Plain").dump());
  ASSERT_EQ(plain.wait_for(kGuard), std::future_status::ready) << "the plain folder's scan did not answer";
  auto plain_answer = plain.get();
  ASSERT_TRUE(plain_answer) << plain_answer.error();
  EXPECT_TRUE(nlohmann::json::parse(*plain_answer).contains("snapshot")) << *plain_answer;

  // They answered while the eight were still waiting.
  for (auto& scan : stuck) EXPECT_NE(scan.wait_for(0s), std::future_status::ready);

  runtime_.shutdown();
  for (auto& scan : stuck) {
    ASSERT_EQ(scan.wait_for(0s), std::future_status::ready);
    auto answer = scan.get();
    ASSERT_FALSE(answer) << *answer;
    EXPECT_THAT(answer.error(), HasSubstr("git was stopped because Quillbox is closing"));
  }
  EXPECT_THAT(testing::git_processes_in(stuck_), ::testing::IsEmpty());
}

class StuckPublish : public StuckGit {
 protected:
  StuckPublish() : StuckGit(1s) {
    sign_in(github_, "tok");
    github_.route("GET", "/user", testing::FakeResponse::json(200, R"({"login":"octo"})"));
    github_.route("GET", "/repos/octo/demo", testing::FakeResponse::json(404, R"({"message":"Not Found"})"));
  }

  testing::FakeGitHub github_;
};

// A publish whose Git does not answer ends at the runtime's limit with the folder named, and lets
// the folder go: the next operation on it is accepted.
TEST_F(StuckPublish, EndsAtTheTimeLimitNamingTheFolderAndReleasesItsClaim) {
  start();
  const nlohmann::json request = {{"request",
                                   {{"rootId", "tembrook-builds"},
                                    {"folder", "Stuck"},
                                    {"name", "demo"},
                                    {"description", ""},
                                    {"isPrivate", true},
                                    {"useExistingRepository", false},
                                    {"overrideRisks", false},
                                    {"scanSnapshot", "commit:" + std::string(40, 'a')}}}};
  auto publish = start_call("publish_repo", request.dump());
  ASSERT_EQ(publish.wait_for(kGuard), std::future_status::ready) << "the publish did not end";
  auto answer = publish.get();
  ASSERT_FALSE(answer) << *answer;
  EXPECT_THAT(answer.error(), HasSubstr(": git did not answer within 1 second in " + stuck_.string()));

  auto claim = state_->acquire_operation(stuck_);
  EXPECT_TRUE(claim.has_value()) << claim.error();
  EXPECT_THAT(testing::git_processes_in(stuck_), ::testing::IsEmpty());
}

}  // namespace
}  // namespace quillbox
