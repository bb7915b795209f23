// Git that never answers (a repository whose Git runs wait on a FIFO outside the folder, in the
// user's configuration, as on a hung drive) must neither hold the workers local commands need nor
// keep its project folder claimed, and shutdown must end it; a FIFO in the metadata folder fails
// the folder at once. The real dispatcher with the real /usr/bin/git.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <map>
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

/// A stall message for `folder`: Git did not answer within the time it waited (which the runs of
/// one command share, so it may be less than the limit).
::testing::Matcher<std::string> did_not_answer_in(const fs::path& folder) {
  return ::testing::AllOf(HasSubstr(": git did not answer within "), HasSubstr(" in " + folder.string()));
}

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
    home_env_.set("HOME", home_.path());
    stuck_ = testing::make_stuck_repo(builds_ / "Stuck", home_.path());
    fs::create_directories(builds_ / "Plain");
    testing::write_file((builds_ / "Plain/app.py").string(), "print('hi')\n");
  }

  testing::ScopedEnv home_env_;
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
  explicit StuckPublish(std::chrono::milliseconds child_time_limit = 1s) : StuckGit(child_time_limit) {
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
  EXPECT_THAT(answer.error(), did_not_answer_in(stuck_));

  auto claim = state_->acquire_operation(stuck_);
  EXPECT_TRUE(claim.has_value()) << claim.error();
  EXPECT_THAT(testing::git_processes_in(stuck_), ::testing::IsEmpty());
}

// The publish's status runs under the status's rule, as the start-up scan's does: a pipe anywhere
// in the work tree (an untracked .gitignore inside a tracked folder, which no look before Git
// covers) ends the publish after the status's few seconds without progress, naming the folder,
// not after the runtime's two minutes.
class StuckStatusPublish : public StuckPublish {
 protected:
  StuckStatusPublish() : StuckPublish(runtime::Runtime::default_child_time_limit) {}
};

TEST_F(StuckStatusPublish, APipeInTheWorkTreeEndsThePublishAtTheStatusLimitNamingTheFolder) {
  const fs::path repo = testing::make_repo(builds_ / "Piped");
  testing::commit_file(repo, "src/main.c");
  testing::replace_with_fifo(repo / "src/.gitignore");
  start();
  const nlohmann::json request = {{"request",
                                   {{"rootId", "tembrook-builds"},
                                    {"folder", "Piped"},
                                    {"name", "demo"},
                                    {"description", ""},
                                    {"isPrivate", true},
                                    {"useExistingRepository", false},
                                    {"overrideRisks", false},
                                    {"scanSnapshot", "commit:" + testing::git_in(repo, {"rev-parse", "HEAD"})}}}};
  auto publish = start_call("publish_repo", request.dump());
  ASSERT_EQ(publish.wait_for(kGuard), std::future_status::ready) << "the publish did not end";
  auto answer = publish.get();
  ASSERT_FALSE(answer) << *answer;
  EXPECT_EQ(answer.error(), "Could not inspect local changes: git did not answer within 5 seconds in " + repo.string());
  EXPECT_THAT(testing::git_processes_in(repo), ::testing::IsEmpty());
}

// A repository whose Git runs wait on a FIFO outside the folder, where no look before Git runs can
// see it: Git waits for ever. The safety scan ends with the time-out
// naming the folder, once: a run that timed out is not taken as "no commit" (which would go on to
// scan the folder as new), and the scan's runs share one allowance of time. A FIFO among the
// folder's own loose objects fails the scan at once.
class StuckMetadata : public testing::BackendTest {
 protected:
  StuckMetadata() : BackendTest(1s) { home_env_.set("HOME", home_.path()); }

  testing::ScopedEnv home_env_;

  std::string scan_error(const std::string& folder) {
    auto scan = start_call("scan_publish", local(folder).dump());
    EXPECT_EQ(scan.wait_for(kGuard), std::future_status::ready) << "the safety scan did not end";
    auto answer = scan.get();
    EXPECT_FALSE(answer) << *answer;
    return answer ? std::string() : answer.error();
  }
};

TEST_F(StuckMetadata, AFifoOutsideTheMetadataIsATimeOutNamingTheFolder) {
  const fs::path commit = testing::make_stuck_repo(builds_ / "Commit", home_.path());
  const fs::path loose = testing::make_repo(builds_ / "Loose");
  const std::string tree = testing::git_in(loose, {"rev-parse", "HEAD^{tree}"});
  const fs::path object = loose / ".git/objects" / tree.substr(0, 2) / tree.substr(2);
  testing::replace_with_fifo(object);
  start();
  EXPECT_THAT(scan_error("Commit"), did_not_answer_in(commit));
  EXPECT_THAT(testing::git_processes_in(commit), ::testing::IsEmpty());
  EXPECT_THAT(scan_error("Loose"), HasSubstr(object.string() + " is a pipe, a socket or a device, not Git metadata"));
}

// Where Git reads before it gets to the objects (the configuration, HEAD and the current branch,
// the packed references, the alternates list), a pipe fails the scan at once with an error that
// says so (the runtime's limit stays at two minutes: no time-out can answer here).
TEST_F(StuckGit, AFifoWhereGitReadsItsMetadataFailsAtOnceSayingSo) {
  const std::pair<std::string, std::string> places[] = {
      {"Config", "config"}, {"Commondir", "commondir"}, {"Head", "HEAD"}, {"Packed", "packed-refs"},
      {"Branch", "refs/heads/main"}, {"Alternates", "objects/info/alternates"}};
  for (const auto& [folder, place] : places) {
    const fs::path repo = testing::make_repo(builds_ / folder);
    testing::git_in(repo, {"pack-refs", "--all"});
    fs::create_directories((repo / ".git" / place).parent_path());
    testing::replace_with_fifo(repo / ".git" / place);
  }
  start();
  for (const auto& [folder, place] : places) {
    SCOPED_TRACE(place);
    auto scan = start_call("scan_publish", local(folder).dump());
    ASSERT_EQ(scan.wait_for(kGuard), std::future_status::ready) << "the safety scan did not end";
    auto answer = scan.get();
    ASSERT_FALSE(answer) << *answer;
    EXPECT_THAT(answer.error(),
                HasSubstr((builds_ / folder / ".git" / place).string() + " is a pipe, a socket or a device, not Git metadata"));
  }
}

// A pipe among thousands of loose tags, which the start-up scan's Git runs never open: the scan
// reports the folder as always, without listing the tags; the review, which reads every ref,
// fails at once naming the pipe.
TEST_F(StuckGit, APipeAmongManyTagsFailsTheReviewButNotTheScan) {
  const fs::path repo = testing::make_repo(builds_ / "Tagged");
  const std::string head = testing::git_in(repo, {"rev-parse", "HEAD"});
  for (int i = 0; i < 1100; ++i) testing::write_file((repo / ".git/refs/tags" / ("v" + std::to_string(i))).string(), head + "\n");
  const fs::path place = repo / ".git/refs/tags/stuck";
  testing::replace_with_fifo(place);
  start();
  auto scan = start_call("scan_builds", "{}");
  ASSERT_EQ(scan.wait_for(kGuard), std::future_status::ready) << "the scan did not end";
  auto answer = scan.get();
  ASSERT_TRUE(answer) << answer.error();
  bool seen = false;
  const auto entries = nlohmann::json::parse(*answer)["entries"];
  for (const auto& entry : entries) {
    if (entry["folder"] != "Tagged") continue;
    seen = true;
    EXPECT_EQ(entry["gitHealth"]["branch"], "main") << entry.dump();
    EXPECT_EQ(entry["gitHealth"]["error"], nullptr) << entry.dump();
  }
  EXPECT_TRUE(seen);
  auto review = start_call("scan_publish", local("Tagged").dump());
  ASSERT_EQ(review.wait_for(kGuard), std::future_status::ready) << "the safety scan did not end";
  auto refused = review.get();
  ASSERT_FALSE(refused) << *refused;
  EXPECT_THAT(refused.error(), HasSubstr(place.string() + " is a pipe, a socket or a device, not Git metadata"));
}

// The start-up scan of healthy folders beside many stuck ones (a FIFO at HEAD, the packed
// references, the current branch or the alternates list, as one archive extracted into a root can
// bring): every stuck folder fails at once with its error, the healthy ones are inspected as
// always. Without the look at those places each stuck folder would hold a scan worker for the
// Git runs' own limits and say it timed out.
TEST_F(StuckGit, TheStartUpScanReportsStuckFoldersAtOnce) {
  const char* places[] = {"HEAD", "packed-refs", "refs/heads/main", "objects/info/alternates"};
  std::map<std::string, std::string> stuck;
  for (int i = 0; i < 40; ++i) {
    const std::string folder = "stuck" + std::to_string(i);
    const fs::path repo = testing::make_repo(builds_ / folder);
    const fs::path place = repo / ".git" / places[i % 4];
    fs::create_directories(place.parent_path());
    testing::replace_with_fifo(place);
    stuck[folder] = "Could not inspect local Git health: " + place.string() + " is a pipe, a socket or a device, not Git metadata";
  }
  for (int i = 0; i < 8; ++i) testing::make_repo(builds_ / ("healthy" + std::to_string(i)));
  start();
  auto scan = start_call("scan_builds", "{}");
  ASSERT_EQ(scan.wait_for(kGuard), std::future_status::ready) << "the scan did not end";
  auto answer = scan.get();
  ASSERT_TRUE(answer) << answer.error();
  const auto entries = nlohmann::json::parse(*answer)["entries"];
  std::size_t healthy = 0;
  for (const auto& entry : entries) {
    const std::string folder = entry["folder"];
    SCOPED_TRACE(folder);
    if (auto found = stuck.find(folder); found != stuck.end()) {
      EXPECT_EQ(entry["gitHealth"]["error"], found->second);
      stuck.erase(found);
    } else if (folder.starts_with("healthy")) {
      EXPECT_EQ(entry["gitHealth"]["branch"], "main") << entry.dump();
      EXPECT_EQ(entry["gitHealth"]["error"], nullptr) << entry.dump();
      ++healthy;
    }
  }
  EXPECT_THAT(stuck, ::testing::IsEmpty());
  EXPECT_EQ(healthy, 8u);
}

}  // namespace
}  // namespace quillbox
