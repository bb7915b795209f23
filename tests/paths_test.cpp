/*
 * Checks path handling that works on the text alone, by splitting into components and comparing
 * those. Repeated and trailing slashes vanish, as does "." unless it comes first, while ".." stays
 * because nothing is resolved.
 */
#include "paths.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillbox {
namespace {

TEST(Paths, ComponentsFollowTheStandardRules) {
  using paths::Kind;
  // Ends each component with a bar, so "/a//b" reads "/|a|b|".
  auto kinds = [](std::string_view p) {
    std::string out;
    for (const auto& c : paths::components(p)) {
      out += c.kind == Kind::Root ? "/" : c.kind == Kind::Current ? "." : c.kind == Kind::Parent ? ".." : std::string(c.text);
      out += "|";
    }
    return out;
  };
  EXPECT_EQ(kinds("/a//b/./c/"), "/|a|b|c|");
  EXPECT_EQ(kinds("./a/."), ".|a|");
  EXPECT_EQ(kinds("a/../b"), "a|..|b|");
  EXPECT_EQ(kinds("//"), "/|");
  EXPECT_EQ(kinds(""), "");

  EXPECT_TRUE(paths::equal("/x/y/", "/x//./y"));
  EXPECT_FALSE(paths::equal("/x/Y", "/x/y"));
  EXPECT_FALSE(paths::equal("/x/../y", "/y"));
  EXPECT_TRUE(paths::starts_with("/x/a/b", "/x/a/"));
  // Whole components are compared, so "ab" does not begin with "a".
  EXPECT_FALSE(paths::starts_with("/x/ab", "/x/a"));
  auto rest = paths::strip_prefix("/r/proj/src", "/r");
  ASSERT_TRUE(rest);
  ASSERT_EQ(rest->size(), 2u);
  EXPECT_EQ((*rest)[0].text, "proj");

  for (std::string_view ok : {"proj", "proj/", "proj/.", "proj//"}) EXPECT_TRUE(paths::is_single_name(ok)) << ok;
  for (std::string_view bad : {"", ".", "..", "/proj", "./proj", "a/b", "/", "../a"}) {
    EXPECT_FALSE(paths::is_single_name(bad)) << bad;
  }
  // Here ".." counts as a dot component, but a "." in the middle does not.
  EXPECT_TRUE(paths::has_dot_component("/Users/x/../y"));
  EXPECT_FALSE(paths::has_dot_component("/Users/x/./y"));
}

}  // namespace
}  // namespace quillbox
