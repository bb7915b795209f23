#include "json/document.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <cmath>
#include <limits>

#include "text.hpp"

namespace quillbox::json {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a well-formed JSON number is below 1 in magnitude (zero included), decided by the place
// of its first significant digit and its exponent, however many digits either has.
bool below_one(std::string_view number) {
  const std::size_t e = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, e);
  const std::size_t lead = mantissa.find_first_of("123456789");
  if (lead == std::string_view::npos) return true;
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  // The power of ten of the first significant digit.
  std::int64_t place = lead < point ? static_cast<std::int64_t>(point - lead - 1) : -static_cast<std::int64_t>(lead - point);
  if (e == std::string_view::npos) return place < 0;
  std::size_t k = e + 1;
  const bool minus = number[k] == '-';
  if (number[k] == '+' || number[k] == '-') ++k;
  // Beyond this only the exponent's sign matters; it keeps the sum from overflowing.
  constexpr std::int64_t cap = 1'000'000'000'000'000;
  std::int64_t exponent = 0;
  for (; k < number.size(); ++k) exponent = std::min(cap, exponent * 10 + (number[k] - '0'));
  return place + (minus ? -exponent : exponent) < 0;
}

}  // namespace

/// The high bit of each byte of `word` that is zero, exactly (no borrow reaches another byte).
static std::uint64_t zero_bytes(std::uint64_t word) {
  constexpr std::uint64_t lows = 0x7F7F7F7F7F7F7F7Full;
  return ~(((word & lows) + lows) | word | lows);
}

/// How many bytes of `mask` have their high bit set (and only it: a mask from `zero_bytes`).
static std::size_t count_bytes(std::uint64_t mask) {
  // Sums the bytes' ones into the top byte; no popcount instruction is assumed.
  return static_cast<std::size_t>(((mask >> 7) * 0x0101010101010101ull) >> 56);
}

/// One past the end of the container that begins at `at` of a checked text, found by reading it.
static std::size_t container_end_by_reading(std::string_view text, std::size_t at) {
  static_assert(std::endian::native == std::endian::little);
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  // '[' and '{', ']' and '}' differ only in the bit 0x20.
  constexpr std::uint64_t case_bit = ones * 0x20;
  std::size_t depth = 1;
  for (std::size_t i = at + 1; i < text.size();) {
    // Eight bytes at a time as far as the first string among them, where they cannot close the
    // container: numbers and brackets are counted, not looked at one by one.
    if (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      const std::uint64_t quotes = zero_bytes(word ^ (ones * '"'));
      // The bytes before the first quotation mark; all eight when there is none.
      const std::uint64_t before = quotes == 0 ? ~0ull : (quotes & (0 - quotes)) - 1;
      const std::size_t closes = count_bytes(zero_bytes((word | case_bit) ^ (ones * '}')) & before);
      if (closes < depth) {
        depth += count_bytes(zero_bytes((word | case_bit) ^ (ones * '{')) & before);
        depth -= closes;
        if (quotes == 0) {
          i += 8;
        } else {
          i = string_close(text, i + static_cast<std::size_t>(std::countr_zero(quotes)) / 8 + 1) + 1;
        }
        continue;
      }
    }
    switch (text[i]) {
      case '"': i = string_close(text, i + 1); break;
      case '[':
      case '{': ++depth; break;
      case ']':
      case '}':
        if (--depth == 0) return i + 1;
        break;
      default: break;
    }
    ++i;
  }
  return text.size();
}

/// Reads JSON text in one of two ways: checking a whole text (every value, nothing kept), or reading
/// the one value at a place of a checked text, a container's contents and end left where they are.
class DocumentParser {
 public:
  /// Checks the whole text.
  explicit DocumentParser(std::string_view text) : s_(text) {}
  /// Reads values of a checked text.
  DocumentParser(std::string_view text, std::deque<std::string>& decoded)
      : s_(text), checked_(true), decoded_(&decoded) {}

  Read<Document> document() {
    Document doc;
    skip_space();
    const std::size_t begin = i_;
    if (!check()) return std::unexpected(std::move(failure_));
    const std::size_t end = i_;
    skip_space();
    if (i_ < s_.size()) {
      peek_error("trailing characters");
      return std::unexpected(std::move(failure_));
    }
    doc.text_ = s_;
    doc.root_ = doc.node_at(begin);
    doc.root_.end = end;
    return doc;
  }

  Node node_at(std::size_t at) {
    i_ = at;
    Node node;
    (void)value(node);  // the text was checked
    return node;
  }

  std::pair<std::string_view, std::size_t> key_at(std::size_t at) {
    i_ = at;
    std::string_view key;
    (void)string(key);
    return {key, i_};
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  // Whether the text was checked whole before: then only single values are read.
  bool checked_ = false;
  // Where decoded texts are kept; none while checking (one scratch text serves).
  std::deque<std::string>* decoded_ = nullptr;
  std::string scratch_;
  // Where the first ill-formed UTF-8 sequence of the text starts, once a string held a byte that is
  // not ASCII; before that, 0.
  std::size_t utf8_end_ = 0;

  // The first failure, kept here: the steps answer only whether they succeeded, which costs
  // nothing on the way of a value that reads.
  ReadError failure_;

  bool error(std::string_view message) {
    failure_ = ReadError{std::string(message), i_};
    return false;
  }
  // Blames the byte the reader looks at, counting it as read.
  bool peek_error(std::string_view message) {
    failure_ = ReadError{std::string(message), i_ < s_.size() ? i_ + 1 : i_};
    return false;
  }

  /// Reads the one value at the reader's place; a container is only noted, its end found when asked.
  bool value(Node& node) {
    skip_space();
    if (i_ >= s_.size()) return error("EOF while parsing a value");
    node.begin = i_;
    char c = s_[i_];
    bool r = true;
    switch (c) {
      case 'n':
        node.kind = Kind::Null;
        r = ident("null");
        break;
      case 't':
        node.kind = Kind::Bool;
        node.boolean = true;
        r = ident("true");
        break;
      case 'f':
        node.kind = Kind::Bool;
        node.boolean = false;
        r = ident("false");
        break;
      case '"': {
        node.kind = Kind::String;
        if (!string(node.text)) return false;
        break;
      }
      case '[':
      case '{':
        node.kind = c == '[' ? Kind::Array : Kind::Object;
        node.end = no_position;
        return true;
      default:
        if (c == '-' || is_digit(c)) {
          r = number(&node);
        } else {
          return peek_error("expected value");
        }
    }
    if (!r) return false;
    node.end = i_;
    return true;
  }

  /// Checks the value at the reader's place and everything inside it, leaving the reader after it.
  /// One loop with a stack of open containers rather than a call per value: number- and
  /// bracket-dense text is mostly the cost of each value's visit.
  bool check() {
    // Whether each open container is an object.
    std::array<bool, max_depth> in_object;
    std::size_t depth = 0;
    const std::size_t size = s_.size();
    for (;;) {
      // A value is due.
      skip_space();
      if (i_ >= size) return error("EOF while parsing a value");
      const char c = s_[i_];
      if (c == '[' || c == '{') {
        if (depth >= max_depth) return peek_error(too_deep);
        const bool object = c == '{';
        ++i_;
        skip_space();
        if (i_ >= size) return error(object ? "EOF while parsing an object" : "EOF while parsing a list");
        if (s_[i_] != (object ? '}' : ']')) {
          in_object[depth++] = object;
          if (!object) continue;
          if (!key()) return false;
          continue;
        }
        ++i_;
      } else if (const std::size_t end = plain_integer_end(); end != 0) {
        i_ = end;
      } else if (!scalar(c)) {
        return false;
      }
      // A value has ended: close what it ends, or move on to the next item or member.
      for (;;) {
        if (depth == 0) return true;
        const bool object = in_object[depth - 1];
        const char closer = object ? '}' : ']';
        skip_space();
        if (i_ >= size) return error(object ? "EOF while parsing an object" : "EOF while parsing a list");
        if (s_[i_] == closer) {
          ++i_;
          --depth;
          continue;
        }
        if (s_[i_] != ',') return peek_error(object ? "expected `,` or `}`" : "expected `,` or `]`");
        ++i_;
        skip_space();
        if (i_ < size && s_[i_] == closer) return peek_error("trailing comma");
        if (object) {
          if (!key()) return false;
        }
        break;
      }
    }
  }

  /// Where a non-negative integer at the reader's place ends when it is plainly well-formed and in
  /// range, with no fraction or exponent to follow; else 0, for `number` to decide. Lists of small
  /// numbers are checked at the pace of their bytes this way.
  std::size_t plain_integer_end() const {
    const std::size_t size = s_.size();
    std::size_t j = i_;
    if (!is_digit(s_[j])) return 0;
    if (s_[j++] != '0') {
      while (j < size && is_digit(s_[j])) ++j;
    }
    if (j < size && (is_digit(s_[j]) || s_[j] == '.' || s_[j] == 'e' || s_[j] == 'E')) return 0;
    return j - i_ <= 300 ? j : 0;
  }

  /// Checks a value that is not a container, `c` its first byte.
  bool scalar(char c) {
    switch (c) {
      case 'n': return ident("null");
      case 't': return ident("true");
      case 'f': return ident("false");
      case '"': {
        std::string_view text;
        return string(text);
      }
      default:
        if (c == '-' || is_digit(c)) return number(nullptr);
        return peek_error("expected value");
    }
  }

  /// Checks a member's key and the colon after it.
  bool key() {
    if (i_ >= s_.size()) return error("EOF while parsing an object");
    if (s_[i_] != '"') return peek_error("key must be a string");
    if (std::string_view key; !string(key)) return false;
    skip_space();
    if (i_ >= s_.size()) return error("EOF while parsing an object");
    if (s_[i_] != ':') return peek_error("expected `:`");
    ++i_;
    return true;
  }

  bool ident(std::string_view word) {
    for (char expected : word) {
      if (i_ >= s_.size()) return error("EOF while parsing a value");
      if (s_[i_] != expected) return peek_error("expected ident");
      ++i_;
    }
    return true;
  }

  /// Reads a number into `node`; with none, only checks it.
  bool number(Node* into) {
    std::size_t start = i_;
    bool negative = false;
    if (s_[i_] == '-') {
      negative = true;
      ++i_;
    }
    if (i_ >= s_.size()) return error("EOF while parsing a value");
    if (!is_digit(s_[i_])) return peek_error("invalid number");
    if (s_[i_] == '0') {
      ++i_;
      if (i_ < s_.size() && is_digit(s_[i_])) return peek_error("invalid number");
    } else {
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    }
    const std::size_t whole_digits = i_ - start - (negative ? 1 : 0);
    bool is_float = false;
    if (i_ < s_.size() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      if (i_ >= s_.size()) return error("EOF while parsing a value");
      if (!is_digit(s_[i_])) return peek_error("invalid number");
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    }
    bool exponent = false;
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = exponent = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size()) return error("EOF while parsing a value");
      if (!is_digit(s_[i_])) return peek_error("invalid number");
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    }
    // Only a value of 10^300 or more can be out of range: below that a check need not convert.
    Node scratch;
    if (into == nullptr) {
      if (!exponent && whole_digits <= 300) return true;
      into = &scratch;
    }
    Node& node = *into;
    const char* first = s_.data() + start;
    const char* last = s_.data() + i_;
    if (!is_float) {
      if (!negative) {
        std::uint64_t u = 0;
        auto [p, ec] = std::from_chars(first, last, u);
        if (ec == std::errc() && p == last) {
          node.kind = Kind::Unsigned;
          node.unsigned_number = u;
          return true;
        }
      } else {
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(first, last, v);
        // "-0" has no negative integer; like a too large integer it becomes a float.
        if (ec == std::errc() && p == last && v < 0) {
          node.kind = Kind::Signed;
          node.signed_number = v;
          return true;
        }
      }
    }
    double d = 0;
    auto [p, ec] = std::from_chars(first, last, d);
    if (ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow is refused.
      if (!below_one(std::string_view(first, static_cast<std::size_t>(last - first)))) {
        return error("number out of range");
      }
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || p != last) {
      return error("invalid number");
    }
    if (!std::isfinite(d)) return error("number out of range");
    node.kind = Kind::Float;
    node.float_number = d;
    return true;
  }

  bool hex4(std::uint32_t& v) {
    v = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) return error("EOF while parsing a string");
      int h = text::hex_value(s_[i_]);
      if (h < 0) return peek_error("invalid escape");
      v = v * 16 + static_cast<std::uint32_t>(h);
      ++i_;
    }
    return true;
  }

  /// Reads a string, `text` its decoded text.
  bool string(std::string_view& text) {
    ++i_;  // opening quote
    const std::size_t start = i_;
    // Only a text with escapes differs from its source and needs storage of its own.
    std::string* decoded = nullptr;
    for (;;) {
      if (i_ >= s_.size()) return error("EOF while parsing a string");
      // Plain ASCII goes over in one piece.
      const std::size_t plain = plain_string_end(s_, i_, true);
      if (plain != i_) {
        if (decoded) decoded->append(s_.data() + i_, plain - i_);
        i_ = plain;
        continue;
      }
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        text = decoded ? std::string_view(*decoded) : s_.substr(start, i_ - start);
        ++i_;
        return true;
      }
      if (c == '\\') {
        if (!decoded) {
          decoded = decoded_ ? &decoded_->emplace_back() : &scratch_;
          decoded->assign(s_.substr(start, i_ - start));
        }
        std::string& out = *decoded;
        ++i_;
        if (i_ >= s_.size()) return error("EOF while parsing a string");
        char e = s_[i_];
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            ++i_;
            std::uint32_t code = 0;
            if (!hex4(code)) return false;
            if (code >= 0xDC00 && code <= 0xDFFF) return error("lone leading surrogate in hex escape");
            if (code >= 0xD800 && code <= 0xDBFF) {
              if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
                return i_ >= s_.size() ? error("EOF while parsing a string")
                                       : error("unexpected end of hex escape");
              }
              i_ += 2;
              std::uint32_t low = 0;
              if (!hex4(low)) return false;
              if (low < 0xDC00 || low > 0xDFFF) return error("lone leading surrogate in hex escape");
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            }
            text::append_utf8(out, code);
            continue;  // hex4 already advanced
          }
          default:
            return peek_error("invalid escape");
        }
        ++i_;
        continue;
      }
      if (c < 0x20) return peek_error("control character (\\u0000-\\u001F) found while parsing a string");
      // Not ASCII. The rest of the text is checked once, at the first such byte: nothing outside
      // strings may be other than ASCII, so no later string reaches past the first bad sequence.
      // A checked text is known to be UTF-8.
      if (checked_) utf8_end_ = s_.size();
      if (utf8_end_ < i_) utf8_end_ = text::valid_utf8_end(s_, i_);
      if (i_ == utf8_end_) return peek_error("invalid unicode code point");
      std::size_t n = i_ + 1;
      while (n < utf8_end_ && static_cast<unsigned char>(s_[n]) >= 0x80) ++n;
      if (decoded) decoded->append(s_.substr(i_, n - i_));
      i_ = n;
    }
  }

public:
  void skip_space() {
    // Compact text has no white space at most places.
    if (i_ < s_.size() && static_cast<unsigned char>(s_[i_]) > ' ') return;
    // Indentation comes in runs of spaces: eight bytes are looked at together.
    constexpr std::uint64_t spaces = 0x2020202020202020ull;
    while (i_ + 8 <= s_.size()) {
      std::uint64_t word;
      std::memcpy(&word, s_.data() + i_, 8);
      const std::uint64_t other = word ^ spaces;
      if (other == 0) {
        i_ += 8;
        continue;
      }
      i_ += static_cast<std::size_t>(std::countr_zero(other)) / 8;
      if (!is_space(s_[i_])) return;
      ++i_;
    }
    while (i_ < s_.size() && is_space(s_[i_])) ++i_;
  }
  std::size_t position() const { return i_; }
  void seek(std::size_t at) { i_ = at; }
};

Read<Document> parse_document(std::string_view text) { return DocumentParser(text).document(); }

Node Document::node_at(std::size_t at) const { return DocumentParser(text_, *decoded_).node_at(at); }

Member Document::member_at(std::size_t at) const {
  DocumentParser parser(text_, *decoded_);
  auto [key, key_end] = parser.key_at(at);
  parser.skip_space();
  parser.seek(parser.position() + 1);  // the colon
  parser.skip_space();
  return Member{key, key_end, parser.node_at(parser.position())};
}

std::size_t Document::closed(std::size_t begin, std::size_t closer) const {
  closed_ = {begin, closer + 1};
  return no_position;
}

std::size_t Document::first_inside(const Node& container) const {
  if (container.kind != Kind::Array && container.kind != Kind::Object) return no_position;
  DocumentParser parser(text_, *decoded_);
  parser.seek(container.begin + 1);
  parser.skip_space();
  const char c = text_[parser.position()];
  return c == ']' || c == '}' ? closed(container.begin, parser.position()) : parser.position();
}

std::size_t Document::next_after(std::size_t end, const Node& container) const {
  DocumentParser parser(text_, *decoded_);
  parser.seek(end);
  parser.skip_space();
  if (text_[parser.position()] != ',') return closed(container.begin, parser.position());
  parser.seek(parser.position() + 1);
  parser.skip_space();
  return parser.position();
}

std::size_t Document::end_of(const Node& node) const {
  if (node.end != no_position) return node.end;
  if (closed_.first != node.begin) closed_ = {node.begin, container_end_by_reading(text_, node.begin)};
  return closed_.second;
}

std::string describe_position(std::string_view text, const ReadError& error) {
  if (error.at == no_position) return error.message;
  std::size_t at = std::min(error.at, text.size());
  std::size_t line_start = 0;
  std::size_t line = 1;
  for (std::size_t k = 0; k < at; ++k) {
    if (text[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  return error.message + " at line " + std::to_string(line) + " column " + std::to_string(at - line_start);
}

}  // namespace quillbox::json
