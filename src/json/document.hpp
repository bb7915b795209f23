#pragma once
// A strict reader for JSON text. Stored documents need what a value tree cannot give:
// members in document order with repeated keys kept, and the byte offset of every value,
// so that messages can say where reading stopped. Invalid UTF-8 is refused.
#include <cstddef>
#include <cstdint>
#include <expected>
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
struct Node {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_number = 0;  // Kind::Unsigned
  std::int64_t signed_number = 0;     // Kind::Signed (always negative)
  double float_number = 0;            // Kind::Float
  std::string text;                   // Kind::String
  std::vector<Node> items;            // Kind::Array
  std::vector<Member> members;        // Kind::Object, document order, repeated keys kept
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct Member {
  std::string key;
  std::size_t key_end = 0;  // one past the key's closing quote
  Node value;
};

/// Nesting deeper than this is refused ("recursion limit exceeded").
inline constexpr int max_depth = 128;

/// Parses a whole document: one value, then only white space.
[[nodiscard]] Read<Node> parse_document(std::string_view text);

/// "{message} at line {line} column {column}" for an error at `at` (bytes consumed) in `text`.
std::string describe_position(std::string_view text, const ReadError& error);

}  // namespace quillbox::json
