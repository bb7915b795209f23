/*
 * Table-driven checks of validate_repo_coordinate: one argument varies per row while the other
 * stays fixed at an accepted value, so a rejection can be pinned on the varied one. Rejections
 * must also carry one exact message. A final test calls the validator from eight threads at once.
 */
#include "workspace.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quillbox::workspace {
namespace {

TEST(ValidateRepoCoordinate, OwnerRule) {
  // The explicit length 3 keeps the embedded NUL; without it the string would end at "a", an
  // accepted owner. Lengths 39 and 40 straddle the limit.
  const std::vector<std::pair<std::string, bool>> owners = {
      {"a", true},
      {"7", true},
      {"", false},
      {"-a", false},
      {"a-", true},
      {"a--b", true},
      {"Octo-Cat9", true},
      {std::string(39, 'x'), true},
      {std::string(40, 'x'), false},
      {"a_b", false},
      {"a.b", false},
      {"a b", false},
      {"a/b", false},
      {"\xC3\xA9t\xC3\xA9", false},  // non-ASCII letters
      {"a\n", false},
      {"\na", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& [owner, ok] : owners) {
    SCOPED_TRACE(owner);
    auto r = validate_repo_coordinate(owner, "placeholder");
    EXPECT_EQ(r.has_value(), ok);
    if (!r) {
      EXPECT_EQ(r.error(), "Invalid GitHub repository coordinate");
    }
  }
}

TEST(ValidateRepoCoordinate, NameRule) {
  const std::vector<std::pair<std::string, bool>> names = {
      {".", false},
      {"..", false},
      {"...", true},
      {".github", true},
      {"my_repo-2.0", true},
      {std::string(100, 'n'), true},
      {std::string(101, 'n'), false},
      {"", false},
      {"a b", false},
      {"a/b", false},
      {"caf\xC3\xA9", false},
      {"repo\n", false},
      {"placeholder", true},
  };
  for (const auto& [name, ok] : names) {
    SCOPED_TRACE(name);
    auto r = validate_repo_coordinate("octo", name);
    EXPECT_EQ(r.has_value(), ok);
    if (!r) {
      EXPECT_EQ(r.error(), "Invalid GitHub repository coordinate");
    }
  }
  // A valid name must not rescue a bad owner.
  EXPECT_FALSE(validate_repo_coordinate("-bad", "good"));
}

TEST(ValidateRepoCoordinate, FirstUseFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<int> passed(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes only its own int, so no lock is needed; vector<bool> would pack
      // neighbours together and race.
      for (int i = 0; i < 200; ++i) passed[t] += validate_repo_coordinate("o", "n").has_value() ? 1 : 0;
    });
  }
  // Joining first makes the counts safe to read.
  for (auto& thread : threads) thread.join();
  for (int p : passed) EXPECT_EQ(p, 200);
}

}  // namespace
}  // namespace quillbox::workspace
