/*
 * Reads JSON into C++ values and writes them back, choosing each rule at compile time from the
 * type at hand. read_value and read_text wrap their source in ValueInput or TextInput, which share
 * the calls the templates need, and detail::read recurses through optionals, lists, maps,
 * enumerations and records. The first failure ends the reading and travels up as a ReadError,
 * which the entry points turn into a message. Writing has two parallel paths, detail::write
 * straight into text and to_value into a tree, so a change to a type's form belongs in both.
 */
#pragma once
// The reading and writing rules shared by every record. A record is a plain struct with one
// `Describe` specialization listing its keys in declared order:
//
//   template <>
//   struct quillbox::json::Describe<quillbox::models::RepoRequest> {
//     static constexpr std::string_view name = "RepoRequest";
//     static constexpr auto fields = std::make_tuple(field("owner", &models::RepoRequest::owner),
//                                                    field("name", &models::RepoRequest::name));
//   };
//
// An enumeration spelled as texts lists `values` instead: an array of {E::x, "text"} pairs.
// Both reading modes, both writing forms and every message follow from that declaration.
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/document.hpp"
#include "result.hpp"
#include "text.hpp"

namespace quillbox::json {

// Left undefined on purpose of the concepts below: without a specialization, asking for `fields`
// or `values` is simply not satisfied. A specialization must be visible before the first use of
// its type with these templates.
template <class T>
struct Describe;

// One pair of an enumeration's `values`. Both directions search the list from the front, so if a
// value or a text is listed twice, the first entry wins. `text` is only a view and needs storage
// that lasts, such as a literal.
template <class E>
struct EnumText {
  E value;
  std::string_view text;
};

// ---- field declarations ----------------------------------------------------------------------

/// Marks a key that reads as the member's default when it is missing; in the array form such
/// keys may be left off the end.
struct DefaultWhenMissing {};
inline constexpr DefaultWhenMissing default_when_missing{};

// Stands in for an absent reader or writer. read_field, write and to_value test for this type at
// compile time and then use the rule of the member's own type.
struct NoCodec {};

// Ties a key to a member. The member's type M is deduced from the pointer and selects the rule for
// reading and writing it.
template <class C, class M, class Reader = NoCodec, class Writer = NoCodec>
struct Field {
  using Class = C;
  using Member = M;
  std::string_view key;
  M C::*member;
  // Lets the member keep its value from T{} when the key is missing. An optional member needs no
  // such mark in the object form, but it does in the array form.
  bool defaulted = false;
  Reader reader{};
  Writer writer{};
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member) {
  return {key, member, false};
}

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member, DefaultWhenMissing) {
  return {key, member, true};
}

/// A key with its own rule. `reader` is called either with `const nlohmann::json&` or, when it
/// accepts it (a generic lambda), with the input itself (`ValueInput` or `TextInput`), and
/// answers `Result<M>`; `writer` turns the member into an `nlohmann::ordered_json`.
template <class C, class M, class R, class W>
constexpr Field<C, M, R, W> field_with(std::string_view key, M C::*member, R reader, W writer) {
  // `defaulted` is false here, so a missing key is refused unless the member is an optional read
  // from an object.
  return {key, member, false, reader, writer};
}

// Looks only for `fields`, but a readable record needs `name` too, as the error messages use it.
template <class T>
concept Record = requires { Describe<T>::fields; };

template <class T>
concept TextEnum = std::is_enum_v<T> && requires { Describe<T>::values; };

// ---- inputs: a parsed value or a node of JSON text -------------------------------------------

class ValueInput {
 public:
  // Lets the shared templates branch at compile time where the two inputs differ: the UTF-8 check,
  // reserving a list and the message for surplus array elements.
  static constexpr bool is_text = false;
  // Keeps a pointer and no copy, so the parsed value must outlive this input.
  explicit ValueInput(const nlohmann::json& value) : v_(&value) {}
  Kind kind() const;
  // The library throws when a value is not of the type asked for, so callers look at kind() before
  // they use the matching getter.
  bool boolean() const { return v_->get<bool>(); }
  std::uint64_t unsigned_number() const;
  std::int64_t signed_number() const { return v_->get<std::int64_t>(); }
  double float_number() const { return v_->get<double>(); }
  // The view points into the parsed value's own string; take_string makes a copy that can outlive
  // it.
  std::string_view string() const { return v_->get_ref<const std::string&>(); }
  std::string take_string() const { return std::string(string()); }
  std::size_t size() const { return v_->size(); }
  template <class F>
  Read<void> each_item(F&& visit) const {
    for (const auto& item : *v_) {
      // The first failure stops the walk and is handed back unchanged.
      if (auto r = visit(ValueInput(item)); !r) return r;
    }
    return {};
  }
  template <class F>
  Read<void> each_member(F&& visit) const {
    // nlohmann::json keeps object keys sorted by bytes; a repeated key already kept its last value.
    for (auto it = v_->begin(); it != v_->end(); ++it) {
      if (auto r = visit(std::string_view(it.key()), ValueInput(it.value()), no_position); !r) return r;
    }
    return {};
  }
  // A parsed value no longer knows where it stood in a text. read_value passes on the message
  // alone, so this marker does not reach the caller.
  std::size_t begin() const { return no_position; }
  std::size_t end() const { return no_position; }
  // Copies the whole subtree, a cost paid for each key whose reader takes a `const
  // nlohmann::json&`.
  nlohmann::json value() const { return *v_; }

 private:
  const nlohmann::json* v_;
};

class TextInput {
 public:
  static constexpr bool is_text = true;
  // The document is held by pointer and must outlive the input, while the node is copied, so the
  // input does not depend on the reference handed to a visitor.
  TextInput(const Document& document, const Node& node) : d_(&document), n_(node) {}
  Kind kind() const { return n_.kind; }
  bool boolean() const { return n_.boolean; }
  std::uint64_t unsigned_number() const { return n_.unsigned_number; }
  std::int64_t signed_number() const { return n_.signed_number; }
  double float_number() const { return n_.float_number; }
  std::string_view string() const { return n_.text; }
  std::string take_string() const { return std::string(n_.text); }
  template <class F>
  Read<void> each_item(F&& visit) const {
    return d_->each_item(n_, [&](const Node& item) { return visit(TextInput(*d_, item)); });
  }
  template <class F>
  Read<void> each_member(F&& visit) const {
    // Passes the end of the key along, so that a repeated key is reported at the key and not at
    // its value.
    return d_->each_member(n_, [&](const Member& m) { return visit(m.key, TextInput(*d_, m.value), m.key_end); });
  }
  std::size_t begin() const { return n_.begin; }
  std::size_t end() const { return d_->end_of(n_); }
  /// The value with a repeated key reduced to its last occurrence.
  nlohmann::json value() const;

 private:
  const Document* d_;
  Node n_;
};

namespace detail {

// How a found value is named in "invalid type: {}, expected {}".
std::string unexpected_text(Kind kind, bool boolean, std::uint64_t u, std::int64_t s, double f,
                            std::string_view text);
std::string one_of(const std::string_view* names, std::size_t count);

// Calls just the getter that fits the kind and passes neutral values for the rest, because a
// ValueInput getter for another type can throw.
template <class In>
std::string unexpected(const In& in) {
  Kind k = in.kind();
  return unexpected_text(k, k == Kind::Bool && in.boolean(), k == Kind::Unsigned ? in.unsigned_number() : 0,
                         k == Kind::Signed ? in.signed_number() : 0, k == Kind::Float ? in.float_number() : 0,
                         k == Kind::String ? in.string() : std::string_view());
}

// Reports the position at the end of the offending value, as the other type and range errors do. A
// text where a u8 belongs gives: invalid type: string "x", expected u8.
template <class In>
std::unexpected<ReadError> invalid_type(const In& in, std::string_view expected) {
  return read_error("invalid type: " + unexpected(in) + ", expected " + std::string(expected), in.end());
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
// Matches maps keyed by std::string only, since JSON object keys are texts. A map with another key
// type falls through to the static_assert in read.
template <class T>
struct is_text_map : std::false_type {};
template <class T, class C, class A>
struct is_text_map<std::map<std::string, T, C, A>> : std::true_type {};

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "i64";
}

template <class D>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(D::fields)>>;
}

// Visits the fields in declared order. The index arrives as a type, so it also works as a
// constant. The fold cannot be left early, which is why the callbacks below start with a test that
// returns when there is nothing more to do.
template <class D, class F, std::size_t... I>
constexpr void for_each_field_impl(F&& f, std::index_sequence<I...>) {
  (f(std::integral_constant<std::size_t, I>{}, std::get<I>(D::fields)), ...);
}

template <class D, class F>
constexpr void for_each_field(F&& f) {
  for_each_field_impl<D>(std::forward<F>(f), std::make_index_sequence<field_count<D>()>{});
}

template <class T>
std::string record_expectation() {
  return "struct " + std::string(Describe<T>::name);
}

// For the two keys of RepoRequest this gives "struct RepoRequest with 2 elements".
template <class T>
std::string length_expectation() {
  constexpr std::size_t n = field_count<Describe<T>>();
  return record_expectation<T>() + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

// Declared ahead of its definition because read_field needs it and read in turn reaches read_field
// through read_record.
template <class T, class In>
Read<T> read(const In& in);

template <class Fld, class In>
Read<typename Fld::Member> read_field(const Fld& f, const In& in) {
  using M = typename Fld::Member;
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f.reader)>, NoCodec>) {
    return read<M>(in);
  } else {
    Result<M> r;
    // A reader that accepts the input itself is called with it directly and saves building a tree;
    // any other gets the tree made by value().
    if constexpr (std::is_invocable_v<decltype(f.reader), const In&>) {
      r = f.reader(in);
    } else {
      r = f.reader(in.value());
    }
    // A reader's own error is only a message, so the position is added here.
    if (!r) return read_error(std::move(r.error()), in.end());
    return std::move(*r);
  }
}

// Accepts an object, matched by key, or an array, matched by declared position. Members start from
// T{}, and a failure returns the error without the partly filled record.
template <class T, class In>
Read<T> read_record(const In& in) {
  using D = Describe<T>;
  constexpr std::size_t count = field_count<D>();
  T out{};
  if (in.kind() == Kind::Object) {
    // Marks which fields have been read, both to refuse a repeated key and to find the missing
    // ones afterwards.
    std::array<bool, count> seen{};
    auto visited = in.each_member([&](std::string_view key, const In& value, std::size_t key_end) -> Read<void> {
      Read<void> result;
      bool matched = false;
      for_each_field<D>([&](auto index, const auto& f) {
        // A key that matches no field leaves `result` a success, so unknown keys are ignored
        // whatever value they hold.
        if (matched || f.key != key) return;
        matched = true;
        // Can only happen with text, since a parsed value has already merged repeated keys. The
        // check comes before the second value is read, so this error wins over any error in that
        // value.
        if (seen[index]) {
          result = read_error("duplicate field `" + std::string(key) + "`", key_end);
          return;
        }
        seen[index] = true;
        auto member = read_field(f, value);
        if (!member) {
          result = std::unexpected(std::move(member.error()));
          return;
        }
        out.*(f.member) = std::move(*member);
      });
      return result;
    });
    if (!visited) return std::unexpected(std::move(visited.error()));
    Read<void> missing;
    for_each_field<D>([&](auto index, const auto& f) {
      using M = typename std::remove_cvref_t<decltype(f)>::Member;
      // The `!missing` test keeps the first error, so the message names the first missing field in
      // declared order.
      if (!missing || seen[index] || f.defaulted || is_optional<M>::value) return;
      missing = read_error("missing field `" + std::string(f.key) + "`", in.end());
    });
    if (!missing) return std::unexpected(std::move(missing.error()));
    return out;
  }
  if (in.kind() == Kind::Array) {
    // One pass over the elements: a text's array is not read again for its length or an element.
    std::size_t size = 0;
    auto visited = in.each_item([&](const In& element) -> Read<void> {
      // `size` counts the elements read so far, so equality with `count` means this element has no
      // field left to fill.
      if (size == count) {
        if constexpr (In::is_text) {
          // One past the first byte of the surplus element.
          return read_error("trailing characters", element.begin() + 1);
        } else {
          return read_error("invalid length " + std::to_string(in.size()) + ", expected fewer elements in array");
        }
      }
      Read<void> result;
      for_each_field<D>([&](auto index, const auto& f) {
        // Finds the field for a position known only at run time by visiting them all and acting on
        // the one whose index equals it.
        if (index != size) return;
        auto member = read_field(f, element);
        if (!member) {
          result = std::unexpected(std::move(member.error()));
          return;
        }
        out.*(f.member) = std::move(*member);
      });
      ++size;
      return result;
    });
    if (!visited) return std::unexpected(std::move(visited.error()));
    Read<void> missing;
    for_each_field<D>([&](auto index, const auto& f) {
      // Looks at the fields beyond the last element. Being optional is no excuse here: with two
      // plain fields, the array [1] leaves index 1 unfilled and gives "invalid length 1, expected
      // struct ... with 2 elements".
      if (!missing || index < size || f.defaulted) return;
      missing = read_error("invalid length " + std::to_string(size) + ", expected " + length_expectation<T>(), in.end());
    });
    if (!missing) return std::unexpected(std::move(missing.error()));
    return out;
  }
  return invalid_type(in, record_expectation<T>());
}

// The text must match an entry exactly, including case.
template <class E, class In>
Read<E> read_enum(const In& in) {
  constexpr auto& values = Describe<E>::values;
  if (in.kind() != Kind::String) return invalid_type(in, "enum " + std::string(Describe<E>::name));
  std::string_view text = in.string();
  for (const auto& v : values) {
    if (v.text == text) return v.value;
  }
  // Gathered only after the search has failed, for the list of allowed texts in the message.
  std::array<std::string_view, std::size(values)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = values[i].text;
  return read_error("unknown variant `" + std::string(text) + "`, expected " + one_of(names.data(), names.size()),
                    in.end());
}

// Takes integers only: 1.0 has Kind::Float and is refused as a wrong type even though its value is
// whole.
template <class T, class In>
Read<T> read_integer(const In& in) {
  constexpr std::string_view name = integer_name<T>();
  if (in.kind() == Kind::Unsigned) {
    std::uint64_t v = in.unsigned_number();
    // Compared as 64-bit unsigned before narrowing, so nothing wraps: 300 for a uint8_t is over
    // 255 and gives "invalid value: integer `300`, expected u8".
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return read_error("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(name), in.end());
    }
    return static_cast<T>(v);
  }
  if (in.kind() == Kind::Signed) {
    std::int64_t v = in.signed_number();
    // ValueInput reports Kind::Signed only for negative numbers, which no unsigned type can hold.
    if constexpr (std::is_unsigned_v<T>) {
      return read_error("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(name), in.end());
    } else {
      // Only the lower bound needs a test for a negative number: -129 is refused for an int8_t and
      // -128 passes.
      if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
        return read_error("invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(name),
                          in.end());
      }
      return static_cast<T>(v);
    }
  }
  return invalid_type(in, name);
}

// Picks the rule by type, and the order of the branches matters: bool counts as integral in C++,
// so it has to come before the integer branch.
template <class T, class In>
Read<T> read(const In& in) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (in.kind() != Kind::String) return invalid_type(in, "a string");
    // The text reader has already refused anything that is not UTF-8.
    if (!In::is_text && !text::is_valid_utf8(in.string())) return read_error("invalid unicode code point", in.end());
    return in.take_string();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (in.kind() != Kind::Bool) return invalid_type(in, "a boolean");
    return in.boolean();
  } else if constexpr (std::is_integral_v<T>) {
    return read_integer<T>(in);
  } else if constexpr (std::is_same_v<T, double>) {
    switch (in.kind()) {
      // Integers are accepted for a double; beyond 2^53 they may be rounded to the nearest one it
      // can hold.
      case Kind::Unsigned: return static_cast<double>(in.unsigned_number());
      case Kind::Signed: return static_cast<double>(in.signed_number());
      case Kind::Float: return in.float_number();
      default: return invalid_type(in, "f64");
    }
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return in.value();
  } else if constexpr (is_optional<T>::value) {
    // Null gives an empty optional. Anything else follows the inner type's rule, so an error names
    // the inner type and does not mention null.
    if (in.kind() == Kind::Null) return T{};
    auto inner = read<typename T::value_type>(in);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return T{std::move(*inner)};
  } else if constexpr (is_vector<T>::value) {
    if (in.kind() != Kind::Array) return invalid_type(in, "a sequence");
    T out;
    // TextInput has no size(), so this must be `if constexpr` for the text version to compile.
    if constexpr (!In::is_text) out.reserve(in.size());
    auto visited = in.each_item([&](const In& element) -> Read<void> {
      auto item = read<typename T::value_type>(element);
      if (!item) return std::unexpected(std::move(item.error()));
      out.push_back(std::move(*item));
      return {};
    });
    if (!visited) return std::unexpected(std::move(visited.error()));
    return out;
  } else if constexpr (is_text_map<T>::value) {
    if (in.kind() != Kind::Object) return invalid_type(in, "a map");
    T out;
    auto visited = in.each_member([&](std::string_view key, const In& value, std::size_t) -> Read<void> {
      auto item = read<typename T::mapped_type>(value);
      if (!item) return std::unexpected(std::move(item.error()));
      // In a map a later entry replaces an earlier one under the same key, unlike a record, where
      // read_record refuses the repeat.
      out.insert_or_assign(std::string(key), std::move(*item));
      return {};
    });
    if (!visited) return std::unexpected(std::move(visited.error()));
    return out;
  } else if constexpr (TextEnum<T>) {
    return read_enum<T>(in);
  } else if constexpr (Record<T>) {
    return read_record<T>(in);
  } else {
    // The condition depends on T, so it fires only for a type that reaches this branch, not
    // whenever the header is included.
    static_assert(Record<T>, "type has no JSON reading rule");
  }
}

// ---- writing ---------------------------------------------------------------------------------

nlohmann::ordered_json ordered(const nlohmann::json& value);
std::string dump(const nlohmann::ordered_json& value, int indent);

}  // namespace detail

// Declared here because detail::write falls back on it for types without a direct rule.
template <class T>
nlohmann::ordered_json to_value(const T& value);

namespace detail {

// Writing straight into text, byte for byte what dumping `to_value` gives, without building the
// value tree first (that tree dominated writing large documents).

/// A quoted, escaped string.
void write_string(std::string& out, std::string_view text);
void write_unsigned(std::string& out, std::uint64_t value);
void write_signed(std::string& out, std::int64_t value);
/// A value without a direct rule, dumped as a tree and indented to `level`.
void write_tree(std::string& out, const nlohmann::ordered_json& value, int indent, int level);

/// A line break before an element or member at `level`; nothing when compact (`indent` < 0).
inline void break_line(std::string& out, int indent, int level) {
  if (indent < 0) return;
  out += '\n';
  out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(level), ' ');
}

// Appends the value at the current spot and adds no line break before or after it; `level` is the
// depth of the line it starts on. Lists, maps and records place each item at level + 1 and their
// closing bracket back at `level`. As in read, bool must come before the unsigned branch, or it
// would be written as a number.
template <class T>
void write(std::string& out, const T& value, int indent, int level) {
  if constexpr (std::is_same_v<T, std::string>) {
    write_string(out, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    write_unsigned(out, value);
  } else if constexpr (std::is_integral_v<T>) {
    write_signed(out, value);
  } else if constexpr (is_optional<T>::value) {
    if (!value) {
      out += "null";
    } else {
      write(out, *value, indent, level);
    }
  } else if constexpr (is_vector<T>::value) {
    // Handled apart because the general path would put a line break between the brackets when
    // indenting.
    if (value.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ',';
      first = false;
      break_line(out, indent, level + 1);
      write(out, item, indent, level + 1);
    }
    break_line(out, indent, level);
    out += ']';
  } else if constexpr (is_text_map<T>::value) {
    if (value.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (const auto& [key, item] : value) {
      if (!first) out += ',';
      first = false;
      break_line(out, indent, level + 1);
      write_string(out, key);
      out += indent < 0 ? ":" : ": ";
      write(out, item, indent, level + 1);
    }
    break_line(out, indent, level);
    out += '}';
  } else if constexpr (TextEnum<T>) {
    for (const auto& v : Describe<T>::values) {
      if (v.value == value) return write_string(out, v.text);
    }
    // A value that is not in the list is written as null, the same as in to_value.
    out += "null";
  } else if constexpr (Record<T>) {
    // Tested at compile time, so a record without fields gets no line break between its braces.
    if constexpr (field_count<Describe<T>>() == 0) {
      out += "{}";
    } else {
      out += '{';
      bool first = true;
      for_each_field<Describe<T>>([&](auto, const auto& f) {
        if (!first) out += ',';
        first = false;
        break_line(out, indent, level + 1);
        write_string(out, f.key);
        out += indent < 0 ? ":" : ": ";
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f.writer)>, NoCodec>) {
          write(out, value.*(f.member), indent, level + 1);
        } else {
          // A custom writer answers with a tree, which is dumped and shifted to the depth of the
          // record's members.
          write_tree(out, f.writer(value.*(f.member)), indent, level + 1);
        }
      });
      break_line(out, indent, level);
      out += '}';
    }
  } else {
    // Doubles and nlohmann values end up here, so their spelling is the library's own. A type with
    // no rule at all is stopped by the static_assert in to_value.
    write_tree(out, to_value(value), indent, level);
  }
}

}  // namespace detail

// The tree counterpart of detail::write. Records keep their declared key order because
// ordered_json keeps the order of insertion.
template <class T>
nlohmann::ordered_json to_value(const T& value) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_integral_v<T> ||
                std::is_same_v<T, double>) {
    return nlohmann::ordered_json(value);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    // Converted node by node through `ordered`, so its keys come out sorted.
    return detail::ordered(value);
  } else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
    return value;
  } else if constexpr (detail::is_optional<T>::value) {
    if (!value) return nullptr;
    return to_value(*value);
  } else if constexpr (detail::is_vector<T>::value) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& item : value) out.push_back(to_value(item));
    return out;
  } else if constexpr (detail::is_text_map<T>::value) {
    auto out = nlohmann::ordered_json::object();
    for (const auto& [key, item] : value) out[key] = to_value(item);
    return out;
  } else if constexpr (TextEnum<T>) {
    for (const auto& v : Describe<T>::values) {
      if (v.value == value) return std::string(v.text);
    }
    return nullptr;
  } else if constexpr (Record<T>) {
    auto out = nlohmann::ordered_json::object();
    detail::for_each_field<Describe<T>>([&](auto, const auto& f) {
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f.writer)>, NoCodec>) {
        out[std::string(f.key)] = to_value(value.*(f.member));
      } else {
        out[std::string(f.key)] = f.writer(value.*(f.member));
      }
    });
    return out;
  } else {
    static_assert(Record<T>, "type has no JSON writing rule");
  }
}

/// Reads from a parsed value: members in ascending byte order of their keys, no positions.
template <class T>
[[nodiscard]] Result<T> read_value(const nlohmann::json& value) {
  // The input points at `value`, which stays alive for the whole call. The error's position is
  // dropped and only its message is kept.
  auto r = detail::read<T>(ValueInput(value));
  if (!r) return fail(std::move(r.error().message));
  return std::move(*r);
}

/// Reads a whole JSON text: document order, repeated keys refused, only white space after the
/// value, every message followed by " at line {} column {}".
template <class T>
[[nodiscard]] Result<T> read_text(std::string_view text) {
  auto document = parse_document(text);
  if (!document) return fail(describe_position(text, document.error()));
  // The document has to stay alive until reading ends, since each TextInput refers to it.
  auto r = detail::read<T>(TextInput(*document, document->root()));
  if (!r) return fail(describe_position(text, r.error()));
  return std::move(*r);
}

/// Parses a command argument: keys sorted, a repeated key keeps its last value.
[[nodiscard]] Result<nlohmann::json> parse_value(std::string_view text);

/// No white space between tokens. `expected_size` reserves room up front.
template <class T>
std::string write_compact(const T& value, std::size_t expected_size = 0) {
  std::string out;
  // Only a hint: the string still grows if the text turns out longer.
  out.reserve(expected_size);
  // The negative indent switches off line breaks and the space after a colon.
  detail::write(out, value, -1, 0);
  return out;
}

/// Two spaces of indentation, `[]` for an empty list, no line feed at the end.
template <class T>
std::string write_pretty(const T& value) {
  std::string out;
  // pretty_size counts with the same two spaces, so both must change together.
  detail::write(out, value, 2, 0);
  return out;
}

/// The length of `write_pretty`'s text for the value whose `write_compact` text is `compact`.
[[nodiscard]] std::size_t pretty_size(std::string_view compact);

}  // namespace quillbox::json
