#pragma once
// A strict reader for JSON text. Stored documents need what a value tree cannot give:
// members in document order with repeated keys kept, and the byte offset of every value,
// so that messages can say where reading stopped. Invalid UTF-8 is refused.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox::json {

enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

inline constexpr std::size_t no_position = static_cast<std::size_t>(-1);

/// A reading failure: the message and, for JSON text, the reader's position as a count of bytes
/// consumed (the column rule of `describe_position`); `no_position` for parsed values.
struct ReadError {
  std::string message;
  std::size_t at = no_position;
};

template <class T>
using Read = std::expected<T, ReadError>;

inline std::unexpected<ReadError> read_error(std::string message, std::size_t at = no_position) {
  return std::unexpected<ReadError>(ReadError{std::move(message), at});
}

struct Member;

/// One value of a JSON text. `begin` is the offset of its first byte, `end` one past its last.
/// Containers keep their contents in their `Document`, so parsing allocates per document, not
/// per value.
struct Node {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_number = 0;  // Kind::Unsigned
  std::int64_t signed_number = 0;     // Kind::Signed (always negative)
  double float_number = 0;            // Kind::Float
  std::string_view text;              // Kind::String: the decoded text
  std::size_t first = 0;              // Kind::Array: the first item; Kind::Object: the first member
  std::size_t count = 0;              // the number of items or members
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct Member {
  std::string_view key;
  std::size_t key_end = 0;  // one past the key's closing quote
  Node value;
};

/// A parsed text. Texts without escapes are views of the parsed text, which must outlive it.
struct Document {
  Node root;
  std::vector<Node> items;      // the items of every array, each array's contiguous
  std::vector<Member> members;  // the members of every object in document order, repeated keys kept
  std::deque<std::string> decoded;  // texts that differ from their source (escapes); never moved

  std::span<const Node> items_of(const Node& array) const { return {items.data() + array.first, array.count}; }
  std::span<const Member> members_of(const Node& object) const {
    return {members.data() + object.first, object.count};
  }
};

/// The offset of the first byte at or after `from` that a JSON string cannot hold as it is: a
/// quotation mark, a backslash or a control character, and with `stop_at_non_ascii` any byte of
/// 0x80 or more; `text.size()` when there is none. Looks at eight bytes at a time: strings are
/// most of a stored document.
inline std::size_t plain_string_end(std::string_view text, std::size_t from, bool stop_at_non_ascii) {
  // The lowest set bit of a loaded word is its first byte.
  static_assert(std::endian::native == std::endian::little);
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  std::size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    const std::uint64_t quote = word ^ (ones * '"');
    const std::uint64_t backslash = word ^ (ones * '\\');
    // A byte's high bit is set where it is zero (or below 0x20); the lowest one set is exact.
    std::uint64_t stops =
        ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((word - ones * 0x20) & ~word);
    if (stop_at_non_ascii) stops |= word;
    stops &= highs;
    if (stops != 0) return i + static_cast<std::size_t>(std::countr_zero(stops)) / 8;
  }
  for (; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == '"' || b == '\\' || (stop_at_non_ascii && b >= 0x80)) break;
  }
  return i;
}

/// Nesting deeper than this is refused with `too_deep`, followed by the position.
inline constexpr int max_depth = 128;
inline constexpr std::string_view too_deep = "recursion limit exceeded";

/// Parses a whole document: one value, then only white space.
[[nodiscard]] Read<Document> parse_document(std::string_view text);

/// "{message} at line {line} column {column}" for an error at `at` (bytes consumed) in `text`.
std::string describe_position(std::string_view text, const ReadError& error);

}  // namespace quillbox::json
