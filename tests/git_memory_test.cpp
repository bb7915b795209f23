// Folders whose metadata has Git read without end (a ref, an ignore file or a folder-named excludes
// file that is a sparse file of many gigabytes): the rescan and the safety
// scan end with the memory error naming the folder, and no Git child ever held more than its limit.
// The real dispatcher with the real /usr/bin/git.
#include <sys/resource.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "git.hpp"
#include "platform/process.hpp"
#include "support/backend_fixture.hpp"
#include "support/files.hpp"
#include "support/git_fixtures.hpp"

namespace quillbox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

/// Hang guard only.
constexpr auto kGuard = 120s;
constexpr std::uint64_t kHuge = 64ull << 30;

/// Should the limit ever be lost, Git still stops far below the machine's memory: every child
/// inherits this process's own limit. (Not under the address sanitizer, whose own reservations
/// take more than the limit.)
class GuardedMemory {
 public:
  GuardedMemory() {
#if defined(__SANITIZE_ADDRESS__)
    return;
#endif
    ::getrlimit(RLIMIT_DATA, &saved_);
    rlimit guard = saved_;
    guard.rlim_cur = std::min<rlim_t>(saved_.rlim_max, 4ull << 30);
    ::setrlimit(RLIMIT_DATA, &guard);
  }
  ~GuardedMemory() {
    if (saved_.rlim_max != 0) ::setrlimit(RLIMIT_DATA, &saved_);
  }

 private:
  rlimit saved_{};
};

class HostileMemory : public testing::BackendTest {
 protected:
  nlohmann::json local(const std::string& folder) { return {{"rootId", "tembrook-builds"}, {"folder", folder}}; }

  std::string answer_error(std::string_view command, const nlohmann::json& arguments) {
    auto call = start_call(command, arguments.dump());
    EXPECT_EQ(call.wait_for(kGuard), std::future_status::ready) << command << " did not end";
    auto answer = call.get();
    if (answer) return "(answered) " + *answer;
    return answer.error();
  }

  GuardedMemory guard_;
};

TEST_F(HostileMemory, TheRescanAndTheSafetyScanEndWithTheMemoryErrorNamingTheFolder) {
  struct Case {
    std::string folder;
    std::function<void(const fs::path&)> make;
    bool rescan;  ///< a repository: the rescan runs Git
    bool scan;    ///< the safety scan gets as far as Git reading it
  };
  const Case cases[] = {
      // Git reads a ref in growing pieces until the limit stops it. (The rescan's Git status has a
      // limit of its own, of seconds, which may come first on a slow machine: the safety scan.)
      {"HugeRef",
       [](const fs::path& dir) {
         testing::make_repo(dir);
         testing::make_sparse((dir / ".git/refs/heads/main").string(), kHuge);
       },
       false, true},
      // No Git at all: only the safety scan's snapshot runs Git, which asks for the whole file.
      {"HugeIgnore",
       [](const fs::path& dir) {
         fs::create_directories(dir);
         testing::write_file((dir / "app.py").string(), "print('hi')\n");
         testing::make_sparse((dir / ".gitignore").string(), 3ull << 30);
       },
       false, true},
      // No commit yet, and a .gitignore of its own: the snapshot keeps the folder's settings.
      {"HugeExcludes",
       [](const fs::path& dir) {
         testing::init_repo(dir);
         testing::write_file((dir / ".gitignore").string(), "*.log\n");
         testing::make_sparse((dir.parent_path() / "excludes").string(), 3ull << 30);
         testing::git_in(dir, {"config", "core.excludesFile", (dir.parent_path() / "excludes").string()});
       },
       true, true},
  };
  for (const Case& c : cases) c.make(builds_ / c.folder);
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string expected =
        (builds_ / c.folder).string() + " needs more memory than Quillbox allows Git for one folder (1 GiB)";
    if (c.rescan) {
      platform::process::reset_peak_child_memory();
      auto rescan = call("scan_local_delta", {{"request", {{"changes", {local(c.folder)}}}}});
      ASSERT_TRUE(rescan) << rescan.error();
      const auto delta = nlohmann::json::parse(*rescan);
      ASSERT_EQ(delta["upserts"].size(), 1u);
      EXPECT_THAT(delta["upserts"][0]["gitHealth"]["error"].dump(), HasSubstr(expected));
      EXPECT_GT(platform::process::peak_child_memory(), 0u);
      EXPECT_LT(platform::process::peak_child_memory(), git::kMemoryLimit);
    }
    if (c.scan) {
      platform::process::reset_peak_child_memory();
      EXPECT_THAT(answer_error("scan_publish", {{"request", local(c.folder)}}), HasSubstr(expected));
      EXPECT_GT(platform::process::peak_child_memory(), 0u);
      EXPECT_LT(platform::process::peak_child_memory(), git::kMemoryLimit);
    }
  }
}

}  // namespace
}  // namespace quillbox
