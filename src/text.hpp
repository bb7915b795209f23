#pragma once
// Text helpers: UTF-8 checks, names from the file system as text, and the Unicode rules
// (full lower-casing, White_Space trimming, code-point counts) through ICU.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillbox::text {

/// The offset of the first ill-formed UTF-8 sequence (an overlong form, a surrogate, a value above
/// U+10FFFF, a stray or missing continuation byte) at or after `from`, which must start a sequence;
/// `bytes.size()` when there is none. Plain ASCII is passed over eight bytes at a time.
std::size_t valid_utf8_end(std::string_view bytes, std::size_t from = 0);

/// True when `bytes` is well-formed UTF-8.
inline bool is_valid_utf8(std::string_view bytes) { return valid_utf8_end(bytes) == bytes.size(); }

/// Appends the UTF-8 bytes of the code point `c` (the caller keeps it within U+10FFFF).
void append_utf8(std::string& out, char32_t c);

/// `bytes` as text, each maximal invalid UTF-8 subsequence replaced by one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

/// A file name read from a directory listing, as text (invalid UTF-8 replaced by U+FFFD).
std::string file_name_text(const std::filesystem::path& name);

/// Full Unicode lower-case mapping (language-neutral, final sigma in context).
/// Invalid UTF-8 is replaced by U+FFFD first.
std::string to_lower(std::string_view text);

/// `text` without leading and trailing characters of the Unicode White_Space property.
std::string_view trim_white_space(std::string_view text);

/// Number of Unicode scalar values (each invalid byte counts as one).
std::size_t code_point_count(std::string_view text);

/// The value of a hexadecimal digit of either case; -1 for any other character.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// ASCII-only case-insensitive equality.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace quillbox::text
