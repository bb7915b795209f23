/*
 * Decodes UTF-8 by hand to find, replace or count sequences, and leaves case mapping and
 * white-space properties to ICU. One strict decoder, sequence_at, decides what is well-formed, so
 * validation, repair and counting agree on it. Lower-casing validates first and repairs only when
 * needed, so ICU sees well-formed input. The functions keep no state between calls.
 */
#include "text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

namespace quillbox::text {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at bytes[i]; for an ill-formed one, 0 and in `bad` the
// length of its maximal subpart (at least 1), which is replaced as one unit.
std::size_t sequence_at(std::string_view bytes, std::size_t i, std::size_t& bad) {
  // Bytes are read as unsigned, since a plain char may be negative and would fail the range tests
  // below.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  unsigned char b0 = byte(i);
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t n;
  // Only the second byte has a narrower range, chosen by the first: after E0 it starts at A0 and
  // after F0 at 90, which rules out overlong forms; after ED it ends at 9F, which rules out
  // surrogates; after F4 it ends at 8F, which keeps the value within U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if (i + k >= bytes.size()) return 0;
    unsigned char b = byte(i + k);
    bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) return 0;
    // Bytes accepted so far form the bad unit if a later one fails: E2 82 41 gives 2, and 41 is
    // then decoded on its own.
    bad = k + 1;
  }
  return n;
}

}  // namespace

// The lead byte carries the top bits and each further byte six more: U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::size_t valid_utf8_end(std::string_view bytes, std::size_t i) {
  // Most text is ASCII, which needs no decoding: a word without a high bit is eight ASCII bytes.
  static_assert(std::endian::native == std::endian::little);
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  const std::size_t size = bytes.size();
  while (i < size) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        // With the first high bit in byte 3, countr_zero gives 31, and 31 / 8 moves i on by 3.
        if (const std::uint64_t high = word & highs; high != 0) {
          // The lowest set bit is the first byte that is not ASCII.
          i += static_cast<std::size_t>(std::countr_zero(high)) / 8;
          break;
        }
      }
      while (i < size && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
      continue;
    }
    std::size_t bad;
    const std::size_t n = sequence_at(bytes, i, bad);
    if (n == 0) return i;
    i += n;
  }
  return size;
}

std::string lossy_utf8(std::string_view bytes) {
  std::size_t i = valid_utf8_end(bytes);
  std::string out(bytes.substr(0, i));
  if (i == bytes.size()) return out;
  // A single bad byte grows from one byte to three, so the extra 2 covers one such replacement;
  // more of them may reallocate.
  out.reserve(bytes.size() + 2);
  while (i < bytes.size()) {
    std::size_t bad;
    std::size_t n = sequence_at(bytes, i, bad);
    if (n == 0) {
      out += replacement;
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string file_name_text(const std::filesystem::path& name) { return lossy_utf8(name.native()); }

std::string to_lower(std::string_view input) {
  std::string valid;
  if (!is_valid_utf8(input)) {
    valid = lossy_utf8(input);
    // The view now points into `valid`, which is declared outside the block so that it outlives
    // the calls below.
    input = valid;
  }
  if (input.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status)) return std::string(input);
  // Lower-casing grows a text by at most a factor of three in UTF-8.
  std::string out(input.size() * 3 + 4, '\0');
  status = U_ZERO_ERROR;
  int32_t length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), input.data(),
                                        static_cast<int32_t>(input.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(length), '\0');
    // ICU returns at once when the status already holds a failure, so it is cleared before the
    // retry with the length ICU reported.
    status = U_ZERO_ERROR;
    length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), input.data(),
                                  static_cast<int32_t>(input.size()), &status);
  }
  if (U_FAILURE(status)) return std::string(input);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  auto length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    // U8_NEXT gives a negative value for an ill-formed sequence, which ends the trimming and stays
    // in the text.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(s, start, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t bad;
    std::size_t n = sequence_at(text, i, bad);
    // Advances one byte, not `bad`: a truncated E2 82 counts as two here, while lossy_utf8 makes
    // one U+FFFD of it.
    i += n == 0 ? 1 : n;
    ++count;
  }
  return count;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // ASCII folding never changes a length, so different sizes cannot match; bytes outside A-Z must
  // be identical.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace quillbox::text
