#pragma once
// A strict reader for JSON text. Stored documents need what a value tree cannot give:
// members in document order with repeated keys kept, and the byte offset of every value,
// so that messages can say where reading stopped. Invalid UTF-8 is refused.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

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

/// One value of a JSON text, read where it stands. `begin` is the offset of its first byte, `end` one
/// past its last. A container's contents are read from the text when they are visited, and its end is
/// found when asked (`Document::end_of`): `end` is `no_position` for a container.
struct Node {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_number = 0;  // Kind::Unsigned
  std::int64_t signed_number = 0;     // Kind::Signed (always negative)
  double float_number = 0;            // Kind::Float
  std::string_view text;              // Kind::String: the decoded text
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct Member {
  std::string_view key;
  std::size_t key_end = 0;  // one past the key's closing quote
  Node value;
};

/// A JSON text whose syntax was checked whole. Its values are read from the text when visited and
/// kept by no one, so reading costs memory for what the reader keeps, not for every value of the text
/// (a node per value cost 40 times the bytes of a list of small numbers). Nor is anything kept per
/// container: a container's end is known once a visit has reached it, and is found by reading only
/// for a container left unvisited (a note per container cost ten times the bytes of nested lists).
/// The text must outlive it; one thread reads it at a time.
class Document {
 public:
  [[nodiscard]] const Node& root() const { return root_; }
  /// Visits the items of an array in order, each as `visit(const Node&)` answering `Read<void>`; the
  /// first failure ends the visit and is the answer.
  template <class F>
  Read<void> each_item(const Node& array, F&& visit) const {
    for (std::size_t at = first_inside(array); at != no_position;) {
      const Node item = node_at(at);
      if (auto r = visit(item); !r) return r;
      at = next_after(end_of(item), array);
    }
    return {};
  }
  /// Visits the members of an object in document order, repeated keys kept, as `visit(const Member&)`.
  template <class F>
  Read<void> each_member(const Node& object, F&& visit) const {
    for (std::size_t at = first_inside(object); at != no_position;) {
      const Member member = member_at(at);
      if (auto r = visit(member); !r) return r;
      at = next_after(end_of(member.value), object);
    }
    return {};
  }
  /// One past the last byte of a value. A container's end is at hand right after a visit to all its
  /// items or members; otherwise it is found by reading the container, once for one left unvisited,
  /// so that reading a text costs time in proportion to its bytes however deeply it nests.
  [[nodiscard]] std::size_t end_of(const Node& node) const;

 private:
  friend class DocumentParser;
  [[nodiscard]] Node node_at(std::size_t at) const;
  [[nodiscard]] Member member_at(std::size_t at) const;
  /// Where a container's first item or member starts; `no_position` when it is empty.
  [[nodiscard]] std::size_t first_inside(const Node& container) const;
  /// Where the item or member after the one ending at `end` starts; `no_position` after the last,
  /// the end of `container` then being at hand.
  [[nodiscard]] std::size_t next_after(std::size_t end, const Node& container) const;
  /// Notes the end of the container that begins at `begin`, whose closing bracket is at `closer`;
  /// answers `no_position`, as there is nothing after it to visit.
  std::size_t closed(std::size_t begin, std::size_t closer) const;

  std::string_view text_;
  Node root_;
  /// Where the container whose end was found last begins, and its end: the one note kept of ends.
  mutable std::pair<std::size_t, std::size_t> closed_{no_position, no_position};
  /// Texts that differ from their source (escapes), decoded when read; never moved.
  std::shared_ptr<std::deque<std::string>> decoded_ = std::make_shared<std::deque<std::string>>();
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

/// The offset of the closing quotation mark of a string of well-formed JSON text whose contents start
/// at `from`; `text.size()` when there is none.
inline std::size_t string_close(std::string_view text, std::size_t from) {
  std::size_t i = from;
  for (; (i = plain_string_end(text, i, false)) < text.size() && text[i] != '"'; ++i) {
    if (text[i] == '\\') ++i;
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
