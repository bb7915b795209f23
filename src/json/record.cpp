/*
 * Turns parsed JSON into value trees and holds the non-template half of reading and writing:
 * naming an unexpected value in a message, escaping strings, printing numbers and measuring
 * indented text. Two tree types meet here: nlohmann::json, whose objects sort their keys, and
 * ordered_json, whose objects keep insertion order. Parsed text reaches the first through
 * node_value, which parse_value and TextInput::value share, and ordered copies the first into the
 * second for writing. The write functions append to the caller's string and leave what it already
 * holds.
 */
#include "json/record.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "text.hpp"

namespace quillbox::json {

Kind ValueInput::kind() const {
  switch (v_->type()) {
    case nlohmann::json::value_t::boolean: return Kind::Bool;
    case nlohmann::json::value_t::number_unsigned: return Kind::Unsigned;
    // A signed value that is not negative reads like an unsigned one.
    case nlohmann::json::value_t::number_integer:
      return v_->get<std::int64_t>() < 0 ? Kind::Signed : Kind::Unsigned;
    case nlohmann::json::value_t::number_float: return Kind::Float;
    case nlohmann::json::value_t::string: return Kind::String;
    case nlohmann::json::value_t::array: return Kind::Array;
    case nlohmann::json::value_t::object: return Kind::Object;
    // Binary and discarded values land here together with null.
    default: return Kind::Null;
  }
}

// A number stored as signed is read this way once kind() has found it not negative, so the cast
// keeps its value.
std::uint64_t ValueInput::unsigned_number() const {
  if (v_->is_number_integer() && !v_->is_number_unsigned()) {
    return static_cast<std::uint64_t>(v_->get<std::int64_t>());
  }
  return v_->get<std::uint64_t>();
}

namespace {

// Copies a node and everything below it by recursion, one call level per level of nesting. Texts
// are copied into std::string, so the result no longer depends on the document.
nlohmann::json node_value(const Document& document, const Node& node) {
  switch (node.kind) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return node.boolean;
    case Kind::Unsigned: return node.unsigned_number;
    case Kind::Signed: return node.signed_number;
    case Kind::Float: return node.float_number;
    case Kind::String: return std::string(node.text);
    case Kind::Array: {
      auto out = nlohmann::json::array();
      (void)document.each_item(node, [&](const Node& item) -> Read<void> {
        out.push_back(node_value(document, item));
        return {};
      });
      return out;
    }
    case Kind::Object: {
      auto out = nlohmann::json::object();
      (void)document.each_member(node, [&](const Member& m) -> Read<void> {
        // Assignment lets a later occurrence of a key replace the earlier one: {"a":1,"a":2}
        // becomes {"a":2}.
        out[std::string(m.key)] = node_value(document, m.value);
        return {};
      });
      return out;
    }
  }
  return nullptr;
}

// to_chars gives the shortest digits that read back as the same double, which for 1.0 is "1"; the
// suffix makes it "1.0", so a message cannot show it as an integer. "1.5" and "1e+30" already
// contain a mark of their own, and infinities and NaN stay as words.
std::string float_text(double f) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
  std::string s(buf, ec == std::errc() ? end : buf);
  if (std::isfinite(f) && s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// Quotes a text the way messages show it: escapes for quotes, backslashes and control characters.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u{";
          if (u >= 0x10) out += hex[u >> 4];
          out += hex[u & 15];
          out += "}";
        } else {
          out += c;
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace

nlohmann::json TextInput::value() const { return node_value(*d_, n_); }

namespace detail {

// Reads only the argument that belongs to `kind`, so the caller may pass zeros and an empty text
// for the others.
std::string unexpected_text(Kind kind, bool boolean, std::uint64_t u, std::int64_t s, double f,
                            std::string_view text) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned: return "integer `" + std::to_string(u) + "`";
    case Kind::Signed: return "integer `" + std::to_string(s) + "`";
    case Kind::Float: return "floating point `" + float_text(f) + "`";
    case Kind::String: return "string " + debug_quoted(::quillbox::text::lossy_utf8(text));
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

// Copies the plain bytes between two escapes in one append instead of one by one. For a"b the loop
// stops at index 1, appends a, sets run to 2 and adds the escaped quote; the append after the loop
// then brings the b.
void write_string(std::string& out, std::string_view text) {
  if (!::quillbox::text::is_valid_utf8(text)) {
    // The tree writer's replacement rule for bytes that are not UTF-8.
    out += dump(nlohmann::ordered_json(std::string(text)), -1);
    return;
  }
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; (i = plain_string_end(text, i, false)) < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

void write_unsigned(std::string& out, std::uint64_t value) {
  // The longest value, 18446744073709551615, has 20 digits, so the conversion cannot run out of
  // room and ec needs no check.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

void write_signed(std::string& out, std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters with its sign.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

// The first line gets no margin because the caller has already placed the cursor, usually after a
// key. With indent 2 and level 1, a line that dump indents by 2 ends up at 4. The early return
// also keeps a negative indent out of the margin's unsigned multiplication.
void write_tree(std::string& out, const nlohmann::ordered_json& value, int indent, int level) {
  const std::string text = dump(value, indent);
  if (indent < 0 || level == 0) {
    out += text;
    return;
  }
  // Strings hold no raw line feed, so every one in the text starts a line to indent further.
  const std::string margin(static_cast<std::size_t>(indent) * static_cast<std::size_t>(level), ' ');
  for (char c : text) {
    out += c;
    if (c == '\n') out += margin;
  }
}

// Gives `a` for one name, `a` or `b` for two, and one of `a`, `b`, `c` from three on. With a count
// of zero, `names` is not touched.
std::string one_of(const std::string_view* names, std::size_t count) {
  auto tick = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (count == 0) return "no variants";
  if (count == 1) return tick(names[0]);
  if (count == 2) return tick(names[0]) + " or " + tick(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += tick(names[i]);
  }
  return out;
}

// Rebuilds the tree by recursion. Object keys come out in the sorted order in which nlohmann::json
// holds them, since the order of the original text is already lost there.
nlohmann::ordered_json ordered(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::array: {
      auto out = nlohmann::ordered_json::array();
      for (const auto& item : value) out.push_back(ordered(item));
      return out;
    }
    case nlohmann::json::value_t::object: {
      auto out = nlohmann::ordered_json::object();
      for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = ordered(it.value());
      return out;
    }
    case nlohmann::json::value_t::boolean: return value.get<bool>();
    case nlohmann::json::value_t::number_unsigned: return value.get<std::uint64_t>();
    case nlohmann::json::value_t::number_integer: return value.get<std::int64_t>();
    case nlohmann::json::value_t::number_float: return value.get<double>();
    case nlohmann::json::value_t::string: return value.get<std::string>();
    default: return nullptr;
  }
}

std::string dump(const nlohmann::ordered_json& value, int indent) {
  // Texts are valid UTF-8 wherever they come from; replacing keeps writing infallible regardless.
  return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace detail

// Adds to the compact length the line feeds, margins and spaces that indenting brings. {"a":[1,2]}
// has 11 characters: the braces add 3 and 1, the colon 1, the brackets 5 and 3, the comma 5, which
// makes 29. The input must have no white space between tokens, and `indent` must equal the 2 that
// write_pretty passes.
std::size_t pretty_size(std::string_view compact) {
  constexpr std::size_t indent = 2;
  std::size_t size = compact.size();
  std::size_t level = 0;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    switch (compact[i]) {
      case '"':
        // Strings are the same in both forms.
        i = string_close(compact, i + 1);
        break;
      case '{':
      case '[':
        // "{}" and "[]" stay as they are; anything else opens a new line one level deeper.
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          // Steps over the closing bracket, which would otherwise lower a level that was never
          // raised.
          ++i;
          break;
        }
        ++level;
        size += 1 + indent * level;
        break;
      case '}':
      case ']':
        // Lowered before the margin is counted, because a closing bracket stands one level further
        // out than its contents.
        --level;
        size += 1 + indent * level;
        break;
      case ',': size += 1 + indent * level; break;
      case ':': size += 1; break;
      default: break;
    }
  }
  return size;
}

// A parse failure becomes a message with its position in `text`. On success the returned tree owns
// its data, so neither the document nor `text` has to outlive the call.
Result<nlohmann::json> parse_value(std::string_view text) {
  auto document = parse_document(text);
  if (!document) return fail(describe_position(text, document.error()));
  return node_value(*document, document->root());
}

}  // namespace quillbox::json
