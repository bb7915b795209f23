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

/// One past the end of the container that begins at `at` of a checked text, found by reading it.
static std::size_t container_end_by_reading(std::string_view text, std::size_t at) {
  int depth = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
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
      : s_(text), shallow_(true), decoded_(&decoded) {}

  Read<Document> document() {
    Document doc;
    Node root;
    if (auto r = value(root, 0); !r) return std::unexpected(r.error());
    skip_space();
    if (i_ < s_.size()) return peek_error("trailing characters");
    doc.text_ = s_;
    doc.root_ = doc.node_at(root.begin);
    doc.root_.end = root.end;
    return doc;
  }

  Node node_at(std::size_t at) {
    i_ = at;
    Node node;
    (void)value(node, 0);  // the text was checked
    return node;
  }

  std::pair<std::string_view, std::size_t> key_at(std::size_t at) {
    i_ = at;
    auto key = string();
    return {key ? *key : std::string_view(), i_};
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  bool shallow_ = false;
  // Where decoded texts are kept; none while checking (one scratch text serves).
  std::deque<std::string>* decoded_ = nullptr;
  std::string scratch_;
  // Where the first ill-formed UTF-8 sequence of the text starts, once a string held a byte that is
  // not ASCII; before that, 0.
  std::size_t utf8_end_ = 0;

  std::unexpected<ReadError> error(std::string message) { return read_error(std::move(message), i_); }
  // Blames the byte the reader looks at, counting it as read.
  std::unexpected<ReadError> peek_error(std::string message) {
    return read_error(std::move(message), i_ < s_.size() ? i_ + 1 : i_);
  }

  Read<void> value(Node& node, int depth) {
    skip_space();
    if (i_ >= s_.size()) return error("EOF while parsing a value");
    node.begin = i_;
    char c = s_[i_];
    Read<void> r;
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
        auto text = string();
        if (!text) return std::unexpected(text.error());
        node.text = *text;
        break;
      }
      case '[':
      case '{':
        if (shallow_) {
          // Its end is found when asked.
          node.kind = c == '[' ? Kind::Array : Kind::Object;
          node.end = no_position;
          return {};
        }
        if (depth >= max_depth) return peek_error(std::string(too_deep));
        r = c == '[' ? array(node, depth + 1) : object(node, depth + 1);
        break;
      default:
        if (c == '-' || is_digit(c)) {
          r = number(node);
        } else {
          return peek_error("expected value");
        }
    }
    if (!r) return r;
    node.end = i_;
    return {};
  }

  Read<void> ident(std::string_view word) {
    for (char expected : word) {
      if (i_ >= s_.size()) return error("EOF while parsing a value");
      if (s_[i_] != expected) return peek_error("expected ident");
      ++i_;
    }
    return {};
  }

  Read<void> number(Node& node) {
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
    bool is_float = false;
    if (i_ < s_.size() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      if (i_ >= s_.size()) return error("EOF while parsing a value");
      if (!is_digit(s_[i_])) return peek_error("invalid number");
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size()) return error("EOF while parsing a value");
      if (!is_digit(s_[i_])) return peek_error("invalid number");
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + i_;
    if (!is_float) {
      if (!negative) {
        std::uint64_t u = 0;
        auto [p, ec] = std::from_chars(first, last, u);
        if (ec == std::errc() && p == last) {
          node.kind = Kind::Unsigned;
          node.unsigned_number = u;
          return {};
        }
      } else {
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(first, last, v);
        // "-0" has no negative integer; like a too large integer it becomes a float.
        if (ec == std::errc() && p == last && v < 0) {
          node.kind = Kind::Signed;
          node.signed_number = v;
          return {};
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
    return {};
  }

  Read<std::uint32_t> hex4() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) return error("EOF while parsing a string");
      int h = text::hex_value(s_[i_]);
      if (h < 0) return peek_error("invalid escape");
      v = v * 16 + static_cast<std::uint32_t>(h);
      ++i_;
    }
    return v;
  }

  Read<std::string_view> string() {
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
        std::string_view text = decoded ? std::string_view(*decoded) : s_.substr(start, i_ - start);
        ++i_;
        return text;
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
            auto cp = hex4();
            if (!cp) return std::unexpected(cp.error());
            std::uint32_t code = *cp;
            if (code >= 0xDC00 && code <= 0xDFFF) return error("lone leading surrogate in hex escape");
            if (code >= 0xD800 && code <= 0xDBFF) {
              if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
                return i_ >= s_.size() ? error("EOF while parsing a string")
                                       : error("unexpected end of hex escape");
              }
              i_ += 2;
              auto low = hex4();
              if (!low) return std::unexpected(low.error());
              if (*low < 0xDC00 || *low > 0xDFFF) return error("lone leading surrogate in hex escape");
              code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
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
      if (shallow_) utf8_end_ = s_.size();
      if (utf8_end_ < i_) utf8_end_ = text::valid_utf8_end(s_, i_);
      if (i_ == utf8_end_) return peek_error("invalid unicode code point");
      std::size_t n = i_ + 1;
      while (n < utf8_end_ && static_cast<unsigned char>(s_[n]) >= 0x80) ++n;
      if (decoded) decoded->append(s_.substr(i_, n - i_));
      i_ = n;
    }
  }

  Read<void> array(Node& node, int depth) {
    node.kind = Kind::Array;
    ++i_;
    skip_space();
    if (i_ >= s_.size()) return error("EOF while parsing a list");
    if (s_[i_] == ']') {
      ++i_;
      return {};
    }
    for (;;) {
      Node item;
      if (auto r = value(item, depth); !r) return r;
      skip_space();
      if (i_ >= s_.size()) return error("EOF while parsing a list");
      if (s_[i_] == ']') {
        ++i_;
        return {};
      }
      if (s_[i_] != ',') return peek_error("expected `,` or `]`");
      ++i_;
      skip_space();
      if (i_ < s_.size() && s_[i_] == ']') return peek_error("trailing comma");
    }
  }

  Read<void> object(Node& node, int depth) {
    node.kind = Kind::Object;
    ++i_;
    skip_space();
    if (i_ >= s_.size()) return error("EOF while parsing an object");
    if (s_[i_] == '}') {
      ++i_;
      return {};
    }
    for (;;) {
      if (i_ >= s_.size()) return error("EOF while parsing an object");
      if (s_[i_] != '"') return peek_error("key must be a string");
      if (auto key = string(); !key) return std::unexpected(key.error());
      skip_space();
      if (i_ >= s_.size()) return error("EOF while parsing an object");
      if (s_[i_] != ':') return peek_error("expected `:`");
      ++i_;
      Node value_node;
      if (auto r = value(value_node, depth); !r) return r;
      skip_space();
      if (i_ >= s_.size()) return error("EOF while parsing an object");
      if (s_[i_] == '}') {
        ++i_;
        return {};
      }
      if (s_[i_] != ',') return peek_error("expected `,` or `}`");
      ++i_;
      skip_space();
      if (i_ < s_.size() && s_[i_] == '}') return peek_error("trailing comma");
    }
  }

public:
  void skip_space() {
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
