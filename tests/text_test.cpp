#include "text.hpp"

#include "json/document.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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

// The one UTF-8 check, which passes ASCII eight bytes at a time: every sequence is tried at each
// offset around the 8- and 16-byte word boundaries, whole, cut short by the end of the text and cut
// short by ASCII. The JSON reader's strings must agree with it, position included.
TEST(Text, Utf8CheckAgreesAtEveryOffsetAroundWordBoundaries) {
  struct Sequence {
    std::string bytes;
    bool valid;
  };
  const std::vector<Sequence> sequences = {
      {"\x7F", true},
      {"\xC2\x80", true},
      {"\xDF\xBF", true},
      {"\xE0\xA0\x80", true},
      {"\xED\x9F\xBF", true},  // the last code point before the surrogates
      {"\xEE\x80\x80", true},
      {"\xEF\xBF\xBF", true},
      {"\xF0\x90\x80\x80", true},
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      // overlong forms
      {"\xC0\x80", false},
      {"\xC1\xBF", false},
      {"\xE0\x80\x80", false},
      {"\xE0\x9F\xBF", false},
      {"\xF0\x80\x80\x80", false},
      {"\xF0\x8F\xBF\xBF", false},
      // surrogates
      {"\xED\xA0\x80", false},
      {"\xED\xBF\xBF", false},
      // above U+10FFFF
      {"\xF4\x90\x80\x80", false},
      {"\xF5\x80\x80\x80", false},
      {"\xF7\xBF\xBF\xBF", false},
      // bytes that start nothing
      {"\x80", false},
      {"\xBF", false},
      {"\xF8\x88\x80\x80\x80", false},
      {"\xFE", false},
      {"\xFF", false},
      // a continuation byte missing in the middle
      {"\xC2\x41", false},
      {"\xE2\x82\x41", false},
      {"\xF0\x9F\x98\x41", false},
  };
  struct Case {
    std::string text;
    std::size_t end;  // where the first ill-formed sequence starts; the size when there is none
  };
  std::vector<Case> cases;
  for (std::size_t at = 0; at <= 20; ++at) {
    const std::string before(at, 'a');
    for (const auto& sequence : sequences) {
      for (const std::string after : {"", "bbbbbbbbb"}) {
        const std::string whole = before + sequence.bytes + after;
        cases.push_back({whole, sequence.valid ? whole.size() : at});
        // After a valid two-byte sequence the check starts anew.
        const std::string behind = before + "\xC3\xA9" + sequence.bytes + after;
        cases.push_back({behind, sequence.valid ? behind.size() : at + 2});
        if (!sequence.valid) continue;
        for (std::size_t cut = 1; cut < sequence.bytes.size(); ++cut) {
          cases.push_back({before + sequence.bytes.substr(0, cut) + after, at});
        }
      }
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(text::valid_utf8_end(c.text), c.end);
    EXPECT_EQ(text::is_valid_utf8(c.text), c.end == c.text.size());
    const std::string document = "[\"x\", \"" + c.text + "\"]";
    auto read = json::parse_document(document);
    if (c.end == c.text.size()) {
      ASSERT_TRUE(read) << read.error().message;
      std::vector<std::string> items;
      ASSERT_TRUE(read->each_item(read->root(), [&](const json::Node& item) -> json::Read<void> {
        items.emplace_back(item.text);
        return {};
      }));
      EXPECT_EQ(items.at(1), c.text);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, "invalid unicode code point");
      EXPECT_EQ(read.error().at, 7 + c.end + 1);  // the bad byte counts as read
    }
  }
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
