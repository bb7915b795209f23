// Arbitrary bytes as a project's README: the HTML shown in the page holds only the elements the
// Markdown renderer makes (raw HTML is dropped), and no link or image runs script or embeds data.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "workspace.hpp"

namespace {

constexpr std::array<std::string_view, 33> kElements = {
    "a",  "blockquote", "br",  "code", "del",     "div",   "em",    "h1",    "h2",    "h3",   "h4",
    "h5", "h6",         "hr",  "img",  "input",   "li",    "ol",    "p",     "pre",   "section", "strong",
    "sup", "table",     "tbody", "td", "th",      "thead", "tr",    "ul",    "span",  "sub",  "s"};

// An attribute value as a browser reads it: the renderer's character references undone, then
// spaces and control characters dropped, lower case.
std::string as_browser_reads(std::string_view value) {
  std::string decoded;
  for (std::size_t i = 0; i < value.size(); ++i) {
    bool replaced = false;
    for (auto [reference, character] : {std::pair{std::string_view("&amp;"), '&'}, {"&quot;", '"'},
                                        {"&#x27;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}}) {
      if (value.substr(i).starts_with(reference)) {
        decoded += character;
        i += reference.size() - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) decoded += value[i];
  }
  std::string out;
  for (char c : decoded) {
    if (static_cast<unsigned char>(c) > 0x20) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

void check_links(std::string_view html, std::string_view attribute) {
  for (std::size_t at = html.find(attribute); at != std::string_view::npos; at = html.find(attribute, at + 1)) {
    const std::size_t start = at + attribute.size();
    const std::size_t end = html.find('"', start);
    if (end == std::string_view::npos) std::abort();
    const std::string target = as_browser_reads(html.substr(start, end - start));
    for (std::string_view scheme : {"javascript:", "vbscript:", "data:"}) {
      if (target.starts_with(scheme)) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view markdown(reinterpret_cast<const char*>(data), size);
  const std::string html = quillbox::workspace::render_readme_html(markdown);
  // Text is escaped, so every "<" opens an element the renderer made.
  for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    std::size_t name_start = at + 1;
    if (name_start < html.size() && html[name_start] == '/') ++name_start;
    std::size_t name_end = name_start;
    while (name_end < html.size() && std::isalnum(static_cast<unsigned char>(html[name_end]))) ++name_end;
    const std::string_view name(html.data() + name_start, name_end - name_start);
    if (std::find(kElements.begin(), kElements.end(), name) == kElements.end()) std::abort();
  }
  check_links(html, " href=\"");
  check_links(html, " src=\"");
  return 0;
}
