/*
 * Parses paths as plain text, without touching the file system, and answers questions about them
 * by comparing component lists. The other functions all build on the parser, so they share its
 * rules for slashes and dots. The components are views into the caller's text, which must outlive
 * them.
 */
#include "paths.hpp"

namespace quillbox::paths {

std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back({Kind::Root, path.substr(0, 1)});
    i = 1;
  }
  // False after a root, so "/./a" drops its dot while "./a" keeps it.
  bool first = out.empty();
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (part == ".") {
      // Only a leading "." of a relative path counts.
      if (first) out.push_back({Kind::Current, part});
    } else if (part == "..") {
      // Kept as it stands: "a/../b" yields three components and is not shortened to "b".
      out.push_back({Kind::Parent, part});
    } else if (!part.empty()) {
      out.push_back({Kind::Normal, part});
    }
    if (!part.empty()) first = false;
    i = end + 1;
  }
  return out;
}

bool equal(std::string_view a, std::string_view b) { return components(a) == components(b); }

std::optional<std::vector<Component>> strip_prefix(std::string_view path, std::string_view prefix) {
  auto whole = components(path);
  auto head = components(prefix);
  if (head.size() > whole.size()) return std::nullopt;
  for (std::size_t k = 0; k < head.size(); ++k) {
    if (!(head[k] == whole[k])) return std::nullopt;
  }
  return std::vector<Component>(whole.begin() + static_cast<std::ptrdiff_t>(head.size()), whole.end());
}

bool starts_with(std::string_view path, std::string_view prefix) { return strip_prefix(path, prefix).has_value(); }

bool is_single_name(std::string_view text) {
  auto parts = components(text);
  // "a/" passes too, because the trailing slash adds no component; "./a" has two and fails.
  return parts.size() == 1 && parts[0].kind == Kind::Normal;
}

bool has_dot_component(std::string_view path) {
  for (const Component& c : components(path)) {
    if (c.kind == Kind::Current || c.kind == Kind::Parent) return true;
  }
  return false;
}

}  // namespace quillbox::paths
