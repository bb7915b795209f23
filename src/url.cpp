/*
 * Turns text into the parts of an absolute URL and back into one string. parse() decodes and trims
 * the input, then hands the code points to a state machine that walks them with one pointer and
 * often steps back so that the next state reads the same character again. Buffered hosts go
 * through parse_host, which chooses between IPv6, opaque and domain handling and reads a domain
 * that ends in a number as IPv4. Path segments stay in a list until the walk is over, so that ".."
 * can drop earlier ones. A failed step gives up the whole URL, never a partial one.
 */
#include "url.hpp"

#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <array>
#include <cstring>
#include <vector>

#include "text.hpp"

namespace quillbox::url {
namespace {

// Marks the end of input. It lies above U+10FFFF, the highest code point, and decode_utf8 cannot
// produce it, so it never collides with a real character.
constexpr char32_t kEof = 0xFFFFFFFF;

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
// The caller must have checked is_ascii_hex first, since there is no failure value. For 'F',
// lowering gives 'f', and 'f' - 'a' + 10 is 15.
int hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  return static_cast<int>(ascii_lower(c) - 'a' + 10);
}

/// Decodes UTF-8, one U+FFFD per invalid sequence.
std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    // U8_NEXT moves i past what it read and sets c negative for an ill-formed sequence, so the
    // loop makes progress on bad input too.
    U8_NEXT(s, i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) quillbox::text::append_utf8(out, c);
  return out;
}

// The percent-encode sets, each one a superset of the one before it.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// The first test catches controls, DEL and everything beyond ASCII for every set, so the switch
// sees only printable ASCII. SpecialQuery and Path build on Query, and Userinfo builds on Path, so
// a character added to Query reaches all three. '%' is in no set, which keeps an escape such as
// "%20" from turning into "%2520".
bool in_set(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return in_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return in_set(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

// An escaped character becomes one %XX per UTF-8 byte: U+00E9 is the bytes C3 A9 and comes out as
// "%C3%A9". The plain branch can narrow c to a char because in_set has already claimed everything
// outside printable ASCII.
void percent_encode(std::string& out, char32_t c, EncodeSet set) {
  if (!in_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  quillbox::text::append_utf8(bytes, c);
  for (unsigned char b : bytes) {
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
}

// A '%' that is not followed by two hex digits is copied as it is, so "100%" stays "100%" and
// decoding cannot fail. The result is raw bytes and may be invalid UTF-8, so callers have to
// decode it again before treating it as text.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(static_cast<unsigned char>(in[i + 1])) &&
        is_ascii_hex(static_cast<unsigned char>(in[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(in[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(in[i + 2]))));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// The answer steers much of Parser: whether a backslash counts as a slash, whether a host is a
// domain or opaque, and which set escapes the query.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// '%' is left out here so that opaque hosts can keep their escapes. forbidden_domain adds it,
// because a domain has already been percent-decoded when it is tested.
bool forbidden_host(char32_t c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain(char32_t c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// ---- IPv4 -------------------------------------------------------------------------------------

/// Parses one dotted part (decimal, 0x hex or 0 octal); the value saturates far above 2^32.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // The size test keeps a lone "0" decimal. With more characters a leading zero means octal, so
  // "010" is 8 and "09" is no number.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // Only a bare "0x" can be empty at this point, as the octal branch removes one of at least two
  // characters. It counts as zero.
  if (input.empty()) return 0;
  uint64_t value = 0;
  for (char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    int digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    // Once the value has passed 2^40 it stops growing, so a long run of digits cannot wrap around
    // to a small number that would pass as an address. The remaining characters are still checked
    // as digits, and parse_ipv4's limits, at most 2^32, then reject the value.
    value = value > (uint64_t{1} << 40) ? value : value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
  }
  return value;
}

// The result has at least one element, which lets callers use back() without a check: "" gives one
// empty part, and "a." gives "a" and "". The views point into text and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // With n parts the last one fills the remaining 5 - n bytes. A single part may reach 2^32 - 1,
  // which is why the limit needs 64 bits, while the last of four parts stops at 255.
  const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t ipv4 = numbers.back();
  // The leading numbers take the top bytes in order. For "1.2.3" the sum is 3 + (1 << 24) + (2 <<
  // 16), which is 1.2.0.3.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(ipv4);
}

std::string serialize_ipv4(uint32_t address) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i > 0) out.push_back('.');
  }
  return out;
}

// ---- IPv6 -------------------------------------------------------------------------------------

std::optional<std::array<uint16_t, 8>> parse_ipv6(std::u32string_view input) {
  std::array<uint16_t, 8> address{};
  // piece is the index of the next 16-bit group to fill. compress remembers the index just after
  // "::", so that the groups behind it can be moved to the end once their number is known.
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  auto at = [&](size_t i) -> char32_t { return i < input.size() ? input[i] : kEof; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The leading "::" uses up piece 0, which stays zero. In "::1" the 1 is therefore stored at
    // index 1 first and reaches index 7 in the final swap.
    ++piece;
    compress = piece;
  }
  while (at(p) != kEof) {
    // Checked before anything is stored, so address[piece] stays inside the array. A second "::"
    // is refused just below, because the length of each gap would be ambiguous.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    uint32_t value = 0;
    size_t length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<uint32_t>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex were the first number of a dotted IPv4 tail, so the pointer
      // goes back to read them again as decimal. The tail fills two pieces and can start at piece
      // 6 at the latest.
      p -= length;
      if (piece > 6) return std::nullopt;
      size_t numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<uint32_t> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const uint32_t number = at(p) - '0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            *ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one piece: 192 and then 168 give 192 * 256 + 168, or 0xC0A8.
        // That is why piece advances only after the second and the fourth number.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ':' at the end, as in "1:", is refused. "1::" gets past this test because another
      // ':' follows.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces behind "::" to the end, last one first, and the zeros they trade places
    // with form the gap. "1::2:3" has 2 and 3 at indexes 2 and 3 with compress at 2, so swaps is
    // 2: index 3 goes to 7, then index 2 goes to 6.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<size_t> compress;
  size_t best = 1;
  for (size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // The piece before the run has already written its own ':', so one more completes the "::".
      // At index 0 nothing has been written yet and both are needed. The pieces 1, six zeros and 1
      // give "[1::1]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    uint16_t v = address[i];
    // The body runs at least once, so a zero piece outside the compressed run is written as "0"
    // and not as nothing.
    do {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v = static_cast<uint16_t>(v >> 4);
    } while (v != 0);
    out += piece;
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---- domains ----------------------------------------------------------------------------------

const UIDNA* uts46() {
  // Opened on first use and kept for the life of the process; the language guards the static
  // against concurrent first calls. A failed open is remembered as null, so later domains that
  // need IDNA fail as well.
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* created = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? created : nullptr;
  }();
  return idna;
}

/// UTS #46 ToASCII with CheckHyphens, VerifyDnsLength and UseSTD3ASCIIRules off.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // Plain lower-case ASCII labels without a punycode prefix come out unchanged.
  bool simple = true;
  for (char c : domain) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || (u >= 'A' && u <= 'Z')) simple = false;
  }
  // The prefix is searched for in the whole string, not just at label starts, and a stray hit only
  // costs the slower path. Empty text and forbidden ASCII characters also leave here unchanged, so
  // the caller has to test for both.
  if (simple && domain.find("xn--") == std::string::npos) return domain;

  const UIDNA* idna = uts46();
  if (idna == nullptr) return std::nullopt;
  // The size is only a first guess. On overflow ICU reports the length it needs, and the second
  // attempt uses a buffer of that size.
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                  out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    // These findings are masked out after the call, so "a..b" or a very long label is accepted.
    // Other errors, such as a broken bidi rule, still reject the domain.
    constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(static_cast<size_t>(length));
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> parse_host(std::u32string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  // An opaque host keeps its case and its escapes and is never read as IPv4; only controls and
  // characters beyond ASCII get escaped. Empty text is a valid result here, unlike for a domain.
  if (opaque) {
    std::string out;
    for (char32_t c : input) {
      if (forbidden_host(c)) return std::nullopt;
      percent_encode(out, c, EncodeSet::C0Control);
    }
    return out;
  }
  // Each step can bring out characters that the next one must see, so the order matters: "%41.com"
  // becomes "A.com" here, then "a.com" in IDNA, and only that final form is tested for forbidden
  // characters. Decoding and encoding again replaces invalid bytes with U+FFFD.
  const std::string domain = encode_utf8(decode_utf8(percent_decode(encode_utf8(input))));
  auto ascii = domain_to_ascii(domain);
  if (!ascii || ascii->empty()) return std::nullopt;
  for (char c : *ascii) {
    if (forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) {
    auto ipv4 = parse_ipv4(*ascii);
    if (!ipv4) return std::nullopt;
    return serialize_ipv4(*ipv4);
  }
  return ascii;
}

// ---- the parser -------------------------------------------------------------------------------

bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}
// Path escapes are never decoded, so an encoded dot has to be recognized as text.
bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_ascii_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
         equals_ignoring_ascii_case(s, "%2e%2e");
}

enum class State {
  SchemeStart, Scheme, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, PathOrAuthority, Authority,
  Host, Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
};

class Parser {
 public:
  explicit Parser(std::u32string input) : input_(std::move(input)) {}

  // Each round handles the character at pointer_. A "--pointer_" before the break cancels the
  // loop's increment, so the new state gets the same character. Can be called once per Parser,
  // since it moves url_ out at the end.
  std::optional<Url> run() {
    State state = State::SchemeStart;
    std::u32string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    for (pointer_ = 0;; ++pointer_) {
      const char32_t c = at(pointer_);
      switch (state) {
        case State::SchemeStart:
          if (!is_ascii_alpha(c)) return std::nullopt;  // no base URL to fall back on
          buffer.push_back(ascii_lower(c));
          state = State::Scheme;
          break;
        case State::Scheme:
          if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
            buffer.push_back(ascii_lower(c));
          } else if (c == ':') {
            url_.scheme = encode_utf8(buffer);
            buffer.clear();
            if (url_.scheme == "file") {
              state = State::File;
            } else if (url_.special()) {
              state = State::SpecialAuthoritySlashes;
            } else if (at(pointer_ + 1) == '/') {
              state = State::PathOrAuthority;
              ++pointer_;
            } else {
              url_.opaque_path = true;
              state = State::OpaquePath;
            }
          } else {
            return std::nullopt;
          }
          break;
        case State::SpecialAuthoritySlashes:
          state = State::SpecialAuthorityIgnoreSlashes;
          if (c == '/' && at(pointer_ + 1) == '/') {
            ++pointer_;
          } else {
            --pointer_;
          }
          break;
        case State::SpecialAuthorityIgnoreSlashes:
          if (c != '/' && c != '\\') {
            state = State::Authority;
            --pointer_;
          }
          break;
        case State::PathOrAuthority:
          if (c == '/') {
            state = State::Authority;
          } else {
            state = State::Path;
            --pointer_;
          }
          break;
        case State::Authority:
          if (c == '@') {
            if (at_sign_seen) buffer.insert(0, U"%40");
            at_sign_seen = true;
            for (char32_t cp : buffer) {
              if (cp == ':' && !password_token_seen) {
                password_token_seen = true;
                continue;
              }
              percent_encode(password_token_seen ? url_.password : url_.username, cp, EncodeSet::Userinfo);
            }
            buffer.clear();
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special() && c == '\\')) {
            if (at_sign_seen && buffer.empty()) return std::nullopt;
            pointer_ -= static_cast<int64_t>(buffer.size()) + 1;
            buffer.clear();
            state = State::Host;
          } else {
            buffer.push_back(c);
          }
          break;
        case State::Host:
          // Colons inside brackets belong to an IPv6 address, so only one outside them starts the
          // port.
          if (c == ':' && !inside_brackets) {
            if (buffer.empty() || !take_host(buffer)) return std::nullopt;
            state = State::Port;
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special() && c == '\\')) {
            --pointer_;
            if ((url_.special() && buffer.empty()) || !take_host(buffer)) return std::nullopt;
            state = State::PathStart;
          } else {
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            buffer.push_back(c);
          }
          break;
        case State::Port:
          if (is_ascii_digit(c)) {
            buffer.push_back(c);
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special() && c == '\\')) {
            if (!buffer.empty()) {
              uint32_t port = 0;
              for (char32_t d : buffer) {
                port = port * 10 + (d - '0');
                // Testing after every digit keeps port at 65535 or less before the next
                // multiplication, so it cannot overflow however many digits come. Leading zeros do
                // no harm: "0080" is 80.
                if (port > 65535) return std::nullopt;
              }
              if (default_port(url_.scheme) == port) {
                url_.port.reset();
              } else {
                url_.port = static_cast<uint16_t>(port);
              }
              buffer.clear();
            }
            state = State::PathStart;
            --pointer_;
          } else {
            return std::nullopt;
          }
          break;
        case State::File:
        case State::FileSlash:
          // "file:" then up to two slashes of either kind before the host; anything else is path.
          if (state == State::File) url_.host = "";
          if (c == '/' || c == '\\') {
            state = state == State::File ? State::FileSlash : State::FileHost;
          } else {
            state = State::Path;
            --pointer_;
          }
          break;
        case State::FileHost:
          if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --pointer_;
            if (is_windows_drive_letter(buffer)) {
              // The drive letter is not a host: it becomes the first path segment.
              path_buffer_ = encode_utf8(buffer);
              buffer.clear();
              state = State::Path;
            } else if (buffer.empty()) {
              url_.host = "";
              state = State::PathStart;
            } else {
              if (!take_host(buffer)) return std::nullopt;
              if (*url_.host == "localhost") url_.host->clear();
              state = State::PathStart;
            }
          } else {
            buffer.push_back(c);
          }
          break;
        case State::PathStart:
          // A special URL ends up with at least "/": at the end of input the pointer steps back
          // and Path then closes one empty segment. Other schemes may keep an empty path.
          if (url_.special()) {
            state = State::Path;
            if (c != '/' && c != '\\') --pointer_;
          } else if (c == '?') {
            url_.query = "";
            state = State::Query;
          } else if (c == '#') {
            url_.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            state = State::Path;
            if (c != '/') --pointer_;
          }
          break;
        case State::Path:
          if (c == kEof || c == '/' || (url_.special() && c == '\\') || c == '?' || c == '#') {
            const bool slash = c == '/' || (url_.special() && c == '\\');
            if (is_double_dot(path_buffer_)) {
              shorten_path();
              // Without a slash behind them the dots end the path, and the empty segment preserves
              // the trailing slash: "/a/b/.." gives "/a/", while "/a/b/../c" gives "/a/c".
              if (!slash) segments_.emplace_back();
            } else if (is_single_dot(path_buffer_)) {
              if (!slash) segments_.emplace_back();
            } else {
              // Only the first segment of a file path can be a drive, so "C|" further down keeps
              // its '|'.
              if (url_.scheme == "file" && segments_.empty() && path_buffer_.size() == 2 &&
                  is_windows_drive_letter(decode_utf8(path_buffer_))) {
                path_buffer_[1] = ':';
              }
              segments_.push_back(path_buffer_);
            }
            path_buffer_.clear();
            if (c == '?') {
              url_.query = "";
              state = State::Query;
            } else if (c == '#') {
              url_.fragment = "";
              state = State::Fragment;
            }
          } else {
            percent_encode(path_buffer_, c, EncodeSet::Path);
          }
          break;
        case State::OpaquePath:
          if (c == '?') {
            url_.query = "";
            state = State::Query;
          } else if (c == '#') {
            url_.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            percent_encode(url_.path, c, EncodeSet::C0Control);
          }
          break;
        case State::Query:
          if (c == kEof || c == '#') {
            // The query is held back raw and escaped in one go. An apostrophe becomes "%27" for
            // special schemes and stays as it is for others.
            for (char32_t q : buffer) {
              percent_encode(*url_.query, q, url_.special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
            }
            buffer.clear();
            if (c == '#') {
              url_.fragment = "";
              state = State::Fragment;
            }
          } else {
            buffer.push_back(c);
          }
          break;
        case State::Fragment:
          if (c != kEof) percent_encode(*url_.fragment, c, EncodeSet::Fragment);
          break;
      }
      // Leaves the for loop, not the switch. A state that stepped back at the end of input is
      // below the size here, so the next state still gets to handle kEof.
      if (pointer_ >= static_cast<int64_t>(input_.size())) break;
    }
    if (!url_.opaque_path) {
      for (const auto& segment : segments_) {
        url_.path.push_back('/');
        url_.path += segment;
      }
    }
    return std::move(url_);
  }

 private:
  char32_t at(int64_t i) const {
    return i >= 0 && static_cast<size_t>(i) < input_.size() ? input_[static_cast<size_t>(i)] : kEof;
  }

  /// Parses the buffered host into the URL and empties the buffer; false when it is no valid host.
  bool take_host(std::u32string& buffer) {
    auto host = parse_host(buffer, !url_.special());
    if (!host) return false;
    url_.host = std::move(*host);
    buffer.clear();
    return true;
  }

  void shorten_path() {
    if (url_.scheme == "file" && segments_.size() == 1 && is_normalized_windows_drive_letter(segments_[0])) return;
    if (!segments_.empty()) segments_.pop_back();
  }

  std::u32string input_;
  int64_t pointer_ = 0;  // steps back to -1 at times before the loop advances it
  Url url_;
  std::vector<std::string> segments_;
  std::string path_buffer_;
};

}  // namespace

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::special() const { return is_special_scheme(scheme); }

void Url::clear_query_and_fragment() {
  query.reset();
  fragment.reset();
  // Spaces in an opaque path are not escaped. With nothing behind them they would end the href(),
  // and parse() would trim them, so the same URL would read back differently.
  if (opaque_path) {
    while (!path.empty() && path.back() == ' ') path.pop_back();
  }
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out.push_back('@');
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without this a path such as "//x" would be read back with "x" as its host. The parser drops
    // the "." segment again, so the path itself survives the round trip.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse(std::string_view input) {
  std::u32string cps = decode_utf8(input);
  // Leading and trailing C0 controls and spaces go, and so does every tab and newline.
  size_t begin = 0;
  size_t end = cps.size();
  while (begin < end && cps[begin] <= 0x20) ++begin;
  while (end > begin && cps[end - 1] <= 0x20) --end;
  std::u32string cleaned;
  cleaned.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    // Done before the state machine runs, so a line break is ignored wherever it stands, even
    // inside the scheme: "ht\ntp:" reads as "http:".
    if (cps[i] != '\t' && cps[i] != '\n' && cps[i] != '\r') cleaned.push_back(cps[i]);
  }
  return Parser(std::move(cleaned)).run();
}

}  // namespace quillbox::url
