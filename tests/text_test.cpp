#include "text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quillbox {
namespace {

TEST(Text, Utf8ValidityAndLossyConversion) {
  EXPECT_TRUE(text::is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
  for (std::string bad : {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "a\x80"}) {
    EXPECT_FALSE(text::is_valid_utf8(bad)) << bad;
  }
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(text::lossy_utf8("ok"), "ok");
  EXPECT_EQ(text::lossy_utf8("a\xFF" "b"), "a" + fffd + "b");
  // A truncated sequence is replaced as one unit; the byte that broke it starts anew.
  EXPECT_EQ(text::lossy_utf8("\xE2\x82" "A"), fffd + "A");
  EXPECT_EQ(text::lossy_utf8("\xF0\x9F\x98"), fffd);
  EXPECT_EQ(text::lossy_utf8("\xC0\x80"), fffd + fffd);
  EXPECT_EQ(text::lossy_utf8("\xED\xA0\x80"), fffd + fffd + fffd);
  EXPECT_EQ(text::file_name_text(std::filesystem::path("caf\xE9")), "caf" + fffd);
}

TEST(Text, UnicodeRules) {
  EXPECT_EQ(text::to_lower("ABC Ünï"), "abc ünï");
  EXPECT_EQ(text::to_lower("SS"), "ss");
  EXPECT_EQ(text::to_lower("\xC3\x9F"), "\xC3\x9F");              // ß stays
  EXPECT_EQ(text::to_lower("\xC4\xB0"), "i\xCC\x87");              // İ becomes i and a combining dot
  EXPECT_EQ(text::to_lower("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");  // ΟΣ: final sigma
  EXPECT_EQ(text::to_lower(""), "");
  EXPECT_EQ(text::trim_white_space("\xE2\x80\x83 \t a b \n\xC2\xA0\xE3\x80\x80"), "a b");
  EXPECT_EQ(text::trim_white_space("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // zero width space is not White_Space
  EXPECT_EQ(text::trim_white_space("   "), "");
  EXPECT_EQ(text::code_point_count("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
  EXPECT_TRUE(text::equal_ignoring_ascii_case("ReadMe", "README"));
  EXPECT_FALSE(text::equal_ignoring_ascii_case("\xC3\xA9", "\xC3\x89"));
}

}  // namespace
}  // namespace quillbox
