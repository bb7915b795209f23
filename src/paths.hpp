#pragma once
// Path components by the standard rules: runs of separators and a trailing separator do not
// count, and neither does a "." component anywhere but at the very start of a relative path.
// Components compare byte for byte, case-sensitively.
#include <optional>
#include <string_view>
#include <vector>

namespace quillbox::paths {

enum class Kind { Root, Current, Parent, Normal };

struct Component {
  Kind kind;
  std::string_view text;  // "/" for Root
  bool operator==(const Component&) const = default;
};

std::vector<Component> components(std::string_view path);

/// The two paths have the same components.
bool equal(std::string_view a, std::string_view b);

/// `prefix`'s components are the first components of `path` (so /x/ab does not start with /x/a).
bool starts_with(std::string_view path, std::string_view prefix);

/// The components of `path` after those of `prefix`, or none when `prefix` is not a prefix.
std::optional<std::vector<Component>> strip_prefix(std::string_view path, std::string_view prefix);

/// The text is exactly one plain name: not empty, not ".", "..", not absolute, no second component.
bool is_single_name(std::string_view text);

/// The path has a ".." component, or a "." component that counts (at the start).
bool has_dot_component(std::string_view path);

}  // namespace quillbox::paths
