/*
 * Tests a JSON reader and writer that work from field descriptions attached to each type. Two
 * records and an enum are described by specialising Describe. The tests then fill them straight
 * from text with read_text, or in two steps through parse_value and read_value, and turn them back
 * into text with write_compact and write_pretty. Failed reads are compared by their exact message,
 * which carries a line and column in text mode. The global new and delete are replaced by counting
 * ones, and their two shared counters let peak_heap_of measure how much memory a read held.
 */
#include "json/record.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

// Every allocation of this test program is counted, so that a test can tell how much the reader held.
namespace {
// Both counters are constant-initialised, so allocations made while other static objects are being
// constructed are already counted correctly.
std::atomic<std::size_t> heap_held{0};
std::atomic<std::size_t> heap_peak{0};
}  // namespace

void* operator new(std::size_t size) {
  // malloc may return null for a size of zero, while operator new must return a usable pointer, so
  // zero is raised to one byte.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  // The usable size is counted rather than the requested one, because delete can ask for it again
  // from the pointer alone and so subtract exactly what was added.
  const std::size_t held = heap_held += malloc_usable_size(p);
  // Raises the peak to the new total unless it is already as high. A failed exchange reloads peak,
  // so the loop ends either when this total is stored or when another thread has stored a higher
  // one.
  for (std::size_t peak = heap_peak; held > peak && !heap_peak.compare_exchange_weak(peak, held);) {
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  // The size has to be read before the block is freed; afterwards the pointer may no longer be
  // queried.
  heap_held -= malloc_usable_size(p);
  std::free(p);
}
// The size passed in is the requested one, not the usable one that was counted, so it is dropped
// and the unsized form does the accounting.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace quillbox::testing_records {

// In object form note may be missing and then reads as empty, but label may not. In array form all
// three elements must be present, with null for an empty note.
struct Point {
  std::string label;
  std::uint32_t x = 0;
  std::optional<std::string> note;
  bool operator==(const Point&) const = default;
};

enum class Shade { Light, Dark };

// Holds one member of each kind the reader and writer treat differently: both 64-bit integers, a
// floating point number, a list of records, an optional record, an enum, free-form JSON and a
// member with a default.
struct Sheet {
  std::uint64_t size = 0;
  std::int64_t offset = 0;
  double scale = 0;
  std::vector<Point> points;
  std::optional<Point> focus;
  Shade shade = Shade::Light;
  nlohmann::json extra;
  std::string tail;  // may be left off
  bool operator==(const Sheet&) const = default;
};

}  // namespace quillbox::testing_records

namespace tr = quillbox::testing_records;

// The order of this tuple is part of the format: it gives the positions in the array form and the
// order in which keys are written. The name appears in messages such as "expected struct Point". A
// specialisation must be declared before the first use that would instantiate the template for
// that type.
template <>
struct quillbox::json::Describe<tr::Point> {
  static constexpr std::string_view name = "Point";
  static constexpr auto fields =
      std::make_tuple(field("label", &tr::Point::label), field("x", &tr::Point::x), field("note", &tr::Point::note));
};

template <>
struct quillbox::json::Describe<tr::Shade> {
  static constexpr std::string_view name = "Shade";
  // Pairs each enumerator with its JSON text. An unknown text is reported with these listed in
  // this order, as in "expected `light` or `dark`".
  static constexpr std::array values{EnumText<tr::Shade>{tr::Shade::Light, "light"},
                                     EnumText<tr::Shade>{tr::Shade::Dark, "dark"}};
};

template <>
struct quillbox::json::Describe<tr::Sheet> {
  static constexpr std::string_view name = "Sheet";
  // Because tail is the last field and has a default, an array of seven elements is complete. An
  // array of six is not, since extra is then missing too.
  static constexpr auto fields = std::make_tuple(
      field("size", &tr::Sheet::size), field("offset", &tr::Sheet::offset), field("scale", &tr::Sheet::scale),
      field("points", &tr::Sheet::points), field("focus", &tr::Sheet::focus), field("shade", &tr::Sheet::shade),
      field("extra", &tr::Sheet::extra), field("tail", &tr::Sheet::tail, default_when_missing));
};

namespace quillbox::json {
namespace {

using tr::Point;
using tr::Sheet;

// An empty message means the read succeeds.
struct Case {
  std::string input;
  std::string from_value;  // expected message, "" for success
  std::string from_text;
};

// Each case is read both ways; the text message is the value message plus where reading stopped,
// except where the two modes differ on purpose (duplicates, surplus elements, syntax).
TEST(JsonRecord, PointReadsTheSameByBothModesWithPositionsOnlyInText) {
  // The column is the 1-based position of the last byte of the offending value, or of the closing
  // bracket when something is missing. In {"label":"a","x":-1} the number takes columns 18 and 19,
  // so the error is at 19. A surplus element is reported at its first byte instead: column 13 for
  // the 4 in ["a",1,null,4].
  const std::vector<Case> cases = {
      {R"({"label":"a","x":1})", "", ""},
      {R"({"x":1,"label":"a","other":[1,{"z":null}]})", "", ""},
      {R"(["a",1,null])", "", ""},
      {R"({"x":1})", "missing field `label`", "missing field `label` at line 1 column 7"},
      {R"({})", "missing field `label`", "missing field `label` at line 1 column 2"},
      {R"({"Label":"a","x":1})", "missing field `label`", "missing field `label` at line 1 column 19"},
      {R"(["a",1])", "invalid length 2, expected struct Point with 3 elements",
       "invalid length 2, expected struct Point with 3 elements at line 1 column 7"},
      {R"(["a",1,null,4])", "invalid length 4, expected fewer elements in array",
       "trailing characters at line 1 column 13"},
      {R"(["a",1,null,])", "", "trailing comma at line 1 column 13"},
      {R"("a")", "invalid type: string \"a\", expected struct Point",
       "invalid type: string \"a\", expected struct Point at line 1 column 3"},
      {"null", "invalid type: null, expected struct Point", "invalid type: null, expected struct Point at line 1 column 4"},
      {R"({"label":1,"x":1})", "invalid type: integer `1`, expected a string",
       "invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"({"label":"a","x":-1})", "invalid value: integer `-1`, expected u32",
       "invalid value: integer `-1`, expected u32 at line 1 column 19"},
      {R"({"label":"a","x":1.0})", "invalid type: floating point `1.0`, expected u32",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 20"},
      {R"({"label":"a","x":"1"})", "invalid type: string \"1\", expected u32",
       "invalid type: string \"1\", expected u32 at line 1 column 20"},
      {R"({"label":"a","x":4294967296})", "invalid value: integer `4294967296`, expected u32",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
      {R"({"label":"a","x":4294967295})", "", ""},
      {R"({"label":"a","x":1,"note":true})", "invalid type: boolean `true`, expected a string",
       "invalid type: boolean `true`, expected a string at line 1 column 30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Parsing may fail here where a case is about syntax, as with ["a",1,null,]. Its empty
    // from_value then does not mean success, so the branch below just checks that the case expects
    // some failure.
    auto parsed = parse_value(c.input);
    if (!parsed) {
      // Only the text reader sees syntax; the page's parser refuses the same text.
      EXPECT_FALSE(c.from_value.empty() && c.from_text.empty());
    } else {
      auto v = read_value<Point>(*parsed);
      EXPECT_EQ(v ? "" : v.error(), c.from_value);
    }
    auto t = read_text<Point>(c.input);
    EXPECT_EQ(t ? "" : t.error(), c.from_text);
  }
}

// The object names its members in a different order from the declaration, while the array has to
// follow the declared order label, x, note. Each form goes through a different reader, so equality
// also ties the two modes together.
TEST(JsonRecord, ObjectAndArrayFormsGiveTheSameRecord) {
  auto object = read_text<Point>(R"({"note":null,"label":"a","x":7})");
  auto array = read_value<Point>(nlohmann::json::parse(R"(["a",7,null])"));
  ASSERT_TRUE(object && array);
  EXPECT_EQ(*object, (Point{"a", 7, std::nullopt}));
  EXPECT_EQ(*object, *array);
  auto noted = read_text<Point>(R"(["a",7,"n"])");
  ASSERT_TRUE(noted);
  EXPECT_EQ(noted->note, "n");
}

TEST(JsonRecord, RepeatedKeysAreRefusedInTextOnly) {
  auto text = read_text<Point>("{\"label\":\"a\",\n  \"x\":1,\n  \"label\":\"b\"}");
  ASSERT_FALSE(text);
  // Column 9 of the third line is the closing quote of the repeated key, so the duplicate is
  // refused once the key is read, before its value "b". The column count starts again on each
  // line.
  EXPECT_EQ(text.error(), "duplicate field `label` at line 3 column 9");
  // An unknown key may repeat.
  EXPECT_TRUE(read_text<Point>(R"({"label":"a","x":1,"u":1,"u":2})"));
  // The page's parser keeps the last value.
  auto parsed = parse_value(R"({"label":"a","x":1,"label":"b"})");
  ASSERT_TRUE(parsed);
  auto value = read_value<Point>(*parsed);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->label, "b");
}

TEST(JsonRecord, ParsedValuesAreVisitedInKeyOrderAndTextInDocumentOrder) {
  // Both members are wrong: a parsed value reports "label" (sorted first), text reports "x" (written first).
  const std::string input = R"({"x":"1","label":2})";
  // The parsed tree holds object members sorted by key, so the order in the input is already lost
  // when read_value walks it.
  auto v = read_value<Point>(*parse_value(input));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "invalid type: integer `2`, expected a string");
  auto t = read_text<Point>(input);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "invalid type: string \"1\", expected u32 at line 1 column 8");
}

TEST(JsonRecord, SyntaxErrorsAndTrailingContent) {
  // Columns count bytes, not characters. In the case ending in "a\xFF", two earlier two-byte
  // letters put the bad byte at column 33; counting characters would give 31. That byte sits in an
  // unknown member, so skipped strings are checked for valid UTF-8 as well. A malformed multi-byte
  // sequence is reported at its first byte, and a byte order mark is refused rather than skipped.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"label":"a","x":1} )", ""},
      {"{\"label\":\"a\",\"x\":1}\n\t\r ", ""},
      {R"({"label":"a","x":1} x)", "trailing characters at line 1 column 21"},
      {R"({"label":"a","x":1}{})", "trailing characters at line 1 column 20"},
      {R"({"label":"a","x":1,})", "trailing comma at line 1 column 20"},
      {R"({"label":"a" "x":1})", "expected `,` or `}` at line 1 column 14"},
      {R"({"label":"a","x":01})", "invalid number at line 1 column 19"},
      {R"({"label":"a","x":1)", "EOF while parsing an object at line 1 column 18"},
      {"{\"label\":\"a\x01\",\"x\":1}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
      {"{\"label\":\"\xC3\x28\",\"x\":1}", "invalid unicode code point at line 1 column 11"},
      {"{\"label\":\"\xED\xA0\x80\",\"x\":1}", "invalid unicode code point at line 1 column 11"},
      {"{\"label\":\"\xF0\x9F\x98\x80\",\"x\":1}", ""},
      {"{\"label\":\"\xC3\xA9\",\"x\":1,\"u\":[\"\xC3\xA9\",\"a\xFF\"]}", "invalid unicode code point at line 1 column 33"},
      {R"({"label":"\ud83d\ude00","x":1})", ""},
      {R"({"label":"\ud83d","x":1})", "unexpected end of hex escape at line 1 column 16"},
      {R"({"label":"\q","x":1})", "invalid escape at line 1 column 12"},
      {R"({label:"a"})", "key must be a string at line 1 column 2"},
      {R"({"label":"a","x":1e999})", "number out of range at line 1 column 22"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  for (const auto& [input, message] : cases) {
    SCOPED_TRACE(input);
    auto r = read_text<Point>(input);
    EXPECT_EQ(r ? "" : r.error(), message);
  }
  // The raw literal passes the backslashes on to the reader, so the surrogate pair, \n, \" and \/
  // are decoded by it and not by the C++ compiler.
  auto escaped = read_text<Point>(R"({"label":"\ud83d\ude00\n\"\/","x":1})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->label, "\xF0\x9F\x98\x80\n\"/");
}

// Out of range is decided by magnitude, however the number is written: too large is refused, too
// small reads as zero (so an unknown member holding one does not make a stored file unreadable).
TEST(JsonRecord, NumbersOutOfRangeAreTheTooLargeOnes) {
  // With 400 zeros the digits alone go beyond the range of a double in both directions: 0.000…1 is
  // 1e-401 and 1 followed by the zeros is 1e400.
  const std::string zeros(400, '0');
  struct NumberCase {
    std::string number;
    bool refused;
  };
  // Digits and exponent have to be weighed together. 1e400 with e-500 is 1e-100 and fits, while
  // 1e-401 with e800 is 1e399 and does not. The exponents of 26 digits fit no built-in integer
  // type, yet a zero mantissa still gives zero and a negative exponent still counts as small.
  const std::vector<NumberCase> cases = {
      {"0." + zeros + "1", false},
      {"-0." + zeros + "1", false},
      {"0." + zeros + "1e+5", false},
      {"0." + zeros + "123E0", false},
      {"1e-400", false},
      {"-1e-400", false},
      {"1e-99999999999999999999999999", false},
      {"0e99999999999999999999999999", false},
      {"0." + zeros + "0", false},
      {"1" + zeros + "e-500", false},
      {"1" + zeros + "e-390", false},
      {"1" + zeros, true},
      {std::string(308, '9'), false},
      {"2" + std::string(308, '0'), true},
      {"-1" + zeros + ".5", true},
      {"1e999", true},
      {"-1e999", true},
      {"0." + zeros + "1e800", true},
      {"1e99999999999999999999999999", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number.substr(0, 20) + "... (" + std::to_string(c.number.size()) + " bytes)");
    // The number is put in a member the record does not have, which shows that the range is
    // checked even for values that are skipped.
    const std::string text = R"({"label":"a","x":1,"u":)" + c.number + "}";
    auto point = read_text<Point>(text);
    auto value = parse_value(R"({"scale":)" + c.number + "}");
    if (c.refused) {
      ASSERT_FALSE(point);
      // The number ends just before the closing brace, so its last byte is at column text.size() -
      // 1.
      EXPECT_EQ(point.error(), "number out of range at line 1 column " + std::to_string(text.size() - 1));
      EXPECT_FALSE(value);
    } else {
      EXPECT_TRUE(point) << point.error();
      ASSERT_TRUE(value) << value.error();
      const double scale = (*value)["scale"].get<double>();
      // The smallest non-zero result in the table is 1e-100. Anything between that and zero would
      // mean a tiny number was misread instead of becoming zero.
      EXPECT_TRUE(scale == 0 || std::abs(scale) >= 1e-100) << scale;
    }
  }
  // A known member reads the small value as zero, keeping its sign.
  auto sheet = read_text<Sheet>(R"({"size":1,"offset":0,"scale":-0.)" + zeros +
                                R"(1,"points":[],"focus":null,"shade":"dark","extra":null})");
  ASSERT_TRUE(sheet) << sheet.error();
  EXPECT_EQ(sheet->scale, 0.0);
  // The comparison above also holds for -0.0, since the two zeros compare equal, so the sign needs
  // its own check.
  EXPECT_TRUE(std::signbit(sheet->scale));
}

TEST(JsonRecord, NestingIsBounded) {
  std::string deep = R"({"label":"a","x":1,"u":)" + std::string(200, '[') + std::string(200, ']') + "}";
  auto r = read_text<Point>(deep);
  ASSERT_FALSE(r);
  // The value of u starts at column 24, so column 151 is its 128th opening bracket. The limit is
  // reported on the way in, before a closing bracket is seen, and it applies although the member
  // is unknown.
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 151");
  EXPECT_FALSE(parse_value(deep));
  std::string fine = R"({"label":"a","x":1,"u":)" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_TRUE(read_text<Point>(fine));
}

// The values are picked for their edge cases: a size above 32 bits, a negative offset, a label
// with a quote, backslash, newline and control character, and free-form keys out of alphabetical
// order. Callers get their own copy and may change it.
Sheet sample_sheet() {
  Sheet s;
  s.size = 5000000000ULL;
  s.offset = -3;
  s.scale = 1.5;
  s.points = {Point{"a", 1, std::nullopt}, Point{"q\"\\\n\x01", 2, "n"}};
  s.focus = std::nullopt;
  s.shade = tr::Shade::Dark;
  s.extra = nlohmann::json::parse(R"({"z":1,"a":[true,null]})");
  s.tail = "t";
  return s;
}

TEST(JsonRecord, WritesEveryKeyInDeclaredOrder) {
  // Declared fields keep their order, but the keys inside extra come out sorted because the JSON
  // tree stores them so. An empty optional is written as null rather than left out.
  EXPECT_EQ(write_compact(sample_sheet()),
            R"({"size":5000000000,"offset":-3,"scale":1.5,"points":[{"label":"a","x":1,"note":null},)"
            R"({"label":"q\"\\\n\u0001","x":2,"note":"n"}],"focus":null,"shade":"dark","extra":{"a":[true,null],"z":1},"tail":"t"})");
  Sheet empty;
  // A whole floating point number keeps its fraction, 0.0, and an empty list stays on one line
  // even in the indented form.
  EXPECT_EQ(write_pretty(empty),
            "{\n"
            "  \"size\": 0,\n"
            "  \"offset\": 0,\n"
            "  \"scale\": 0.0,\n"
            "  \"points\": [],\n"
            "  \"focus\": null,\n"
            "  \"shade\": \"light\",\n"
            "  \"extra\": null,\n"
            "  \"tail\": \"\"\n"
            "}");
  Sheet one;
  one.points = {Point{"a", 1, std::nullopt}};
  EXPECT_EQ(write_pretty(one),
            "{\n"
            "  \"size\": 0,\n"
            "  \"offset\": 0,\n"
            "  \"scale\": 0.0,\n"
            "  \"points\": [\n"
            "    {\n"
            "      \"label\": \"a\",\n"
            "      \"x\": 1,\n"
            "      \"note\": null\n"
            "    }\n"
            "  ],\n"
            "  \"focus\": null,\n"
            "  \"shade\": \"light\",\n"
            "  \"extra\": null,\n"
            "  \"tail\": \"\"\n"
            "}");
}

// The writer goes straight to text; dumping the value tree is the reference it must match byte for
// byte, strings that are not UTF-8 included.
TEST(JsonRecord, DirectWritingMatchesDumpingTheValue) {
  std::string controls;
  // Includes the zero byte, which is why the text is built up in a std::string and not given as a
  // literal.
  for (char c = 0; c < 0x20; ++c) controls += c;
  // Besides escapes and valid multi-byte text, these hold a sequence cut off at the end, a stray
  // byte after eight plain ones, an escape after a long plain run, and brackets and commas inside
  // a string, which pretty_size must not take for structure.
  const std::vector<std::string> texts = {
      "",          controls, "\x7f\"\\/", "caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x98\x80", "bad \xff\xfe tail",
      "\xc3",      "abcdefgh\x80", std::string(300, 'a') + "\n" + std::string(9, 'b'), "{\"k\": [1, {}]},:[]",
  };
  for (const std::string& text : texts) {
    Sheet sheet = sample_sheet();
    sheet.tail = text;
    // The text is placed at several depths, as a plain member, inside a list element, and in a
    // filled optional, because indentation differs there.
    sheet.points.push_back(Point{text, 7, text});
    sheet.focus = Point{text, 0, std::nullopt};
    // A negative indent selects the compact form in the reference dump.
    for (int indent : {-1, 2}) {
      const std::string written = indent < 0 ? write_compact(sheet) : write_pretty(sheet);
      EXPECT_EQ(written, detail::dump(to_value(sheet), indent)) << "indent " << indent << ", text of " << text.size() << " bytes";
    }
    sheet.extra = nlohmann::json::parse(R"({"a":[1,[],{"b":[{}]}],"c":{}})");
    // pretty_size works out the length of the indented form from the compact text. The nested
    // empty lists and objects set just above matter here, since they gain no line breaks when
    // indented.
    EXPECT_EQ(pretty_size(write_compact(sheet)), write_pretty(sheet).size()) << "text of " << text.size() << " bytes";
  }
  Sheet empty;
  EXPECT_EQ(write_pretty(empty), detail::dump(to_value(empty), 2));
  EXPECT_EQ(write_compact(empty), detail::dump(to_value(empty), -1));
  EXPECT_EQ(pretty_size(write_compact(empty)), write_pretty(empty).size());
}

// Texts without escapes are read as views of the input, those with escapes decoded; keys match
// after decoding either way.
TEST(JsonRecord, EscapedTextsAndKeysReadDecoded) {
  auto r = read_text<Sheet>(
      R"({"size":1,"offset":-2,"scale":0.5,"points":[{"lab\u0065l":"a\"b\\c\u00e9\ud83d\ude00 café","x":1},)"
      R"({"label":"plain","x":2,"note":"n\/"}],"focus":null,"shade":"light","extra":{"k\n":["\t"]}})");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->points.size(), 2u);
  EXPECT_EQ(r->points[0].label, "a\"b\\c\xc3\xa9\xf0\x9f\x98\x80 caf\xc3\xa9");
  EXPECT_EQ(r->points[1], (Point{"plain", 2, "n/"}));
  EXPECT_EQ(r->extra, nlohmann::json::parse(R"({"k\n":["\t"]})"));
}

TEST(JsonRecord, WrittenRecordsReadBackInBothModes) {
  const Sheet s = sample_sheet();
  // The indented form goes through the text reader and the compact form through the value reader,
  // so each writer and each reader is used once.
  auto from_text = read_text<Sheet>(write_pretty(s));
  ASSERT_TRUE(from_text) << from_text.error();
  EXPECT_EQ(*from_text, s);
  auto from_value = read_value<Sheet>(nlohmann::json::parse(write_compact(s)));
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(*from_value, s);
}

TEST(JsonRecord, DefaultedKeysMayBeMissingAndLeftOffTheArray) {
  auto object = read_text<Sheet>(R"({"size":1,"offset":2,"scale":3,"points":[],"focus":null,"shade":"light","extra":{}})");
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->tail, "");
  auto array = read_text<Sheet>(R"([1,2,3,[],null,"light",{}])");
  ASSERT_TRUE(array) << array.error();
  auto short_array = read_text<Sheet>(R"([1,2,3,[],null,"light"])");
  ASSERT_FALSE(short_array);
  // The message counts the declared fields, eight, although seven elements would have been enough.
  // Column 23 is the closing bracket.
  EXPECT_EQ(short_array.error(), "invalid length 6, expected struct Sheet with 8 elements at line 1 column 23");
}

TEST(JsonRecord, EnumsIntegersAndNestedMessages) {
  // The boundaries are exact: 18446744073709551615 is the largest u64 and passes, while one more
  // no longer fits an integer and is reported as floating point. The same goes for -0, since an
  // integer has no negative zero. Messages from nested records carry no path to the element, and
  // none has a position because values are read here.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([1,2,3,[],null,"dim",{}])", "unknown variant `dim`, expected `light` or `dark`"},
      {R"([1,2,3,[],null,1,{}])", "invalid type: integer `1`, expected enum Shade"},
      {R"([-1,2,3,[],null,"dark",{}])", "invalid value: integer `-1`, expected u64"},
      {R"([18446744073709551616,2,3,[],null,"dark",{}])",
       "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {R"([18446744073709551615,-9223372036854775808,3,[],null,"dark",{}])", ""},
      {R"([1,9223372036854775808,3,[],null,"dark",{}])", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"([1,2,"3",[],null,"dark",{}])", "invalid type: string \"3\", expected f64"},
      {R"([1,2,3,{},null,"dark",{}])", "invalid type: map, expected a sequence"},
      {R"([1,2,3,[["a",1,null],["b"]],null,"dark",{}])", "invalid length 1, expected struct Point with 3 elements"},
      {R"([1,2,3,[],[],"dark",{}])", "invalid length 0, expected struct Point with 3 elements"},
      {R"([1,2,3,[],-0,"dark",{}])", "invalid type: floating point `-0.0`, expected struct Point"},
  };
  for (const auto& [input, message] : cases) {
    SCOPED_TRACE(input);
    auto r = read_value<Sheet>(*parse_value(input));
    EXPECT_EQ(r ? "" : r.error(), message);
  }
}

TEST(JsonRecord, FreeFormValuesInTextKeepTheLastRepeatedKey) {
  // Repeated keys are refused for the fields of a record, but extra is free-form JSON, where the
  // later value replaces the earlier one.
  auto r = read_text<Sheet>(R"([1,2,3,[],null,"dark",{"k":1,"k":2}])");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->extra, nlohmann::json::parse(R"({"k":2})"));
}

TEST(JsonRecord, ValuesBuiltInCodeReadLikeParsedOnes) {
  // The parser stores non-negative integers as unsigned, so a reader that tested only for that
  // kind would refuse this 3.
  nlohmann::json value = {{"label", "a"}, {"x", 3}};  // 3 is a signed integer here
  auto r = read_value<Point>(value);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->x, 3u);
  // A value built in code has not passed through a parser, so the string check has to happen in
  // read_value itself.
  value["label"] = std::string("\xC3\x28");
  auto bad = read_value<Point>(value);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid unicode code point");
}

}  // namespace
TEST(JsonRecord, ValuesAfterLargeAndNestedMembersReadWhereTheyStand) {
  // Unused members of every size (their ends noted while checking, or found by reading) with
  // brackets, braces and quotes inside strings, before the fields that are read.
  std::string large = "[";
  for (int i = 0; i < 400; ++i) large += std::string(i ? "," : "") + R"({"k":["]}\"",{"[":0}],"e":"\u005d"})";
  large += "]";
  for (const std::string& unused : {std::string(R"({"a":["]",{"}":"\""}]})"), large, "[" + large + "," + large + "]"}) {
    SCOPED_TRACE(unused.substr(0, 40));
    // The unused value stands both before the first field and between two fields, so a wrongly
    // found end would spoil whatever is read next.
    const std::string text = R"({"u":)" + unused + R"(,"label":"a\"b","u2":)" + unused + R"(,"x":7,"note":"n"})";
    auto point = read_text<Point>(text);
    ASSERT_TRUE(point) << point.error();
    EXPECT_EQ(*point, (Point{"a\"b", 7, "n"}));
    // A failure after them is placed where it stands.
    const std::string wrong = R"({"u":)" + unused + R"(,"label":"a","x":"7"})";
    // The string "7" ends just before the closing brace, at wrong.size() - 1.
    EXPECT_EQ(read_text<Point>(wrong).error(),
              "invalid type: string \"7\", expected u32 at line 1 column " + std::to_string(wrong.size() - 1));
    // And an unused member's value is kept whole where the record asks for one.
    auto sheet = read_text<Sheet>(R"({"size":1,"offset":0,"scale":1,"points":[],"focus":null,"shade":"dark","extra":)" +
                                  unused + "}");
    ASSERT_TRUE(sheet) << sheet.error();
    EXPECT_EQ(sheet->extra, nlohmann::json::parse(unused));
    // The same in the array form, where every element is read in one pass.
    auto listed = read_text<Sheet>(R"([1,0,1,[["a",7,null]],null,"dark",)" + unused + "]");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->extra, nlohmann::json::parse(unused));
    EXPECT_EQ(listed->points, (std::vector<Point>{{"a", 7, std::nullopt}}));
    // Messages call an object a map and an array a sequence; the first byte of the unused value
    // tells which one to expect.
    const std::string found = unused[0] == '{' ? "map" : "sequence";
    const std::string misplaced = "[" + unused + R"(,7,null])";
    EXPECT_EQ(read_text<Point>(misplaced).error(), "invalid type: " + found + ", expected a string at line 1 column " +
                                                       std::to_string(unused.size() + 1));
    const std::string surplus = R"(["a",7,null,)" + unused + "," + unused + "]";
    // The three fields and their commas take 12 bytes, so column 13 is where the first surplus
    // element starts, whatever its size.
    EXPECT_EQ(read_text<Point>(surplus).error(), "trailing characters at line 1 column 13");
    const std::string wrapped = "[1,0,1,[],null,[" + unused + "]]";
    // The extra list stands where shade belongs. It is reported at its closing bracket, the last
    // byte but one.
    EXPECT_EQ(read_text<Sheet>(wrapped).error(),
              "invalid type: sequence, expected enum Shade at line 1 column " + std::to_string(wrapped.size() - 1));
  }
}


/// The most memory `body` held at once beyond what was held before it.
template <class Body>
std::size_t peak_heap_of(Body&& body) {
  // The peak is reset to the current level, so it can only rise from there and the subtraction
  // cannot wrap. The counters are global: whatever else is allocated while body runs is counted
  // too, so inputs must be built beforehand.
  const std::size_t before = heap_held;
  heap_peak = before;
  body();
  return heap_peak - before;
}

TEST(JsonRecord, SkippedMembersHoldNothingWhateverTheirShape) {
  // A megabyte of each shape in a member the record does not have.
  const auto repeated = [](const std::string& item) {
    std::string list = "[" + item;
    while (list.size() < (1u << 20)) list += "," + item;
    return list + "]";
  };
  std::string arrays = "0";
  std::string objects = "0";
  // A hundred levels, plus the few that the shapes and the record add around them, stay below the
  // nesting limit, so these inputs are accepted.
  for (int level = 0; level < 100; ++level) {
    arrays = "[" + arrays + "]";
    objects = R"({"a":)" + objects + "}";
  }
  const std::vector<std::pair<std::string, std::string>> shapes = {
      {"string", "\"" + std::string(1u << 20, 'a') + "\""},
      {"numbers", repeated("0")},
      {"nested arrays", repeated(arrays)},
      {"nested objects", repeated(objects)},
      {"arrays and objects", repeated(R"({"k":[{"k":[)" + arrays + "," + objects + "]}]}")},
  };
  for (const auto& [shape, unused] : shapes) {
    SCOPED_TRACE(shape);
    // Built outside the measured body, as the text itself takes more than a megabyte.
    const std::string text = R"({"label":"a","u":)" + unused + R"(,"x":7})";
    const std::size_t held = peak_heap_of([&] {
      auto point = read_text<Point>(text);
      // A failed ASSERT returns from the lambda only, so the memory check below still runs.
      ASSERT_TRUE(point) << point.error();
      EXPECT_EQ(point->x, 7u);
    });
    // What the reader keeps for itself and the record, however large or nested the member.
    EXPECT_LT(held, 16u << 10);
  }
}

}  // namespace quillbox::json
