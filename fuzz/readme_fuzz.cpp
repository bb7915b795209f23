// Arbitrary bytes as a project's README: the HTML shown in the page holds only the elements the
// Markdown renderer makes (raw HTML is dropped), and no link or image runs script or embeds data.
// The HTML is read as a browser's tokenizer reads it, so text inside an attribute value (an
// image's alt text, say) is never taken for an element or an attribute of its own.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text.hpp"
#include "workspace.hpp"

namespace {

constexpr std::array<std::string_view, 33> kElements = {
    "a",  "blockquote", "br",  "code", "del",     "div",   "em",    "h1",    "h2",    "h3",   "h4",
    "h5", "h6",         "hr",  "img",  "input",   "li",    "ol",    "p",     "pre",   "section", "strong",
    "sup", "table",     "tbody", "td", "th",      "thead", "tr",    "ul",    "span",  "sub",  "s"};

struct Attribute {
  std::string name;
  std::string_view value;  // as written, character references still in it
};

struct Tag {
  std::string name;
  std::vector<Attribute> attributes;
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_alpha(char c) { return (lower(c) >= 'a' && lower(c) <= 'z'); }

// The tag whose "<" is at html[at], read as the tokenizer does; `at` moves past its ">". A tag
// that runs off the end is none: the renderer never cuts one.
std::optional<Tag> read_tag(std::string_view html, std::size_t& at) {
  Tag tag;
  std::size_t i = at + 1;
  if (i < html.size() && html[i] == '/') ++i;
  if (i >= html.size() || !is_alpha(html[i])) return std::nullopt;  // a browser would show it as text
  for (; i < html.size() && !is_space(html[i]) && html[i] != '/' && html[i] != '>'; ++i) tag.name += lower(html[i]);
  while (i < html.size()) {
    const char c = html[i];
    if (is_space(c) || c == '/') {
      ++i;
      continue;
    }
    if (c == '>') {
      at = i + 1;
      return tag;
    }
    Attribute attribute;
    do attribute.name += lower(html[i++]);
    while (i < html.size() && !is_space(html[i]) && html[i] != '/' && html[i] != '>' && html[i] != '=');
    while (i < html.size() && is_space(html[i])) ++i;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && is_space(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        const std::size_t end = html.find(html[i], i + 1);
        if (end == std::string_view::npos) return std::nullopt;
        attribute.value = html.substr(i + 1, end - i - 1);
        i = end + 1;
      } else {
        const std::size_t start = i;
        while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
        attribute.value = html.substr(start, i - start);
      }
    }
    tag.attributes.push_back(std::move(attribute));
  }
  return std::nullopt;
}

void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point == 0 || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) code_point = 0xFFFD;
  quillbox::text::append_utf8(out, code_point);
}

// An attribute value with its character references undone. The renderer escapes every "&" it
// writes, so only the references it makes may appear: any other "&" is a fault, since a browser
// would decode named references this reader does not know.
std::string decode_references(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '&') {
      out += value[i];
      continue;
    }
    const std::size_t semicolon = value.find(';', i);
    if (semicolon == std::string_view::npos) std::abort();
    const std::string_view name = value.substr(i + 1, semicolon - i - 1);
    i = semicolon;
    if (name == "amp") out += '&';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name.size() > 1 && name[0] == '#') {
      const bool hex = lower(name[1]) == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      if (digits.empty()) std::abort();
      std::uint32_t code_point = 0;
      for (char d : digits) {
        const char l = lower(d);
        std::uint32_t digit = 0;
        if (l >= '0' && l <= '9') digit = static_cast<std::uint32_t>(l - '0');
        else if (hex && l >= 'a' && l <= 'f') digit = static_cast<std::uint32_t>(l - 'a' + 10);
        else std::abort();
        code_point = std::min<std::uint32_t>(code_point * (hex ? 16 : 10) + digit, 0x110000);
      }
      append_utf8(out, code_point);
    } else {
      std::abort();
    }
  }
  return out;
}

// The scheme a browser's URL parser reads: leading and trailing spaces and control characters
// trimmed, tabs and line breaks dropped anywhere, then a letter and letters, digits, "+", "-" or
// "." up to ":". Empty when the address is relative.
std::string scheme_of(std::string_view address) {
  while (!address.empty() && static_cast<unsigned char>(address.front()) <= 0x20) address.remove_prefix(1);
  while (!address.empty() && static_cast<unsigned char>(address.back()) <= 0x20) address.remove_suffix(1);
  std::string scheme;
  for (char c : address) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') return scheme;
    const bool letter = is_alpha(c);
    if (!letter && (scheme.empty() || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return "";
    scheme += lower(c);
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view markdown(reinterpret_cast<const char*>(data), size);
  const std::string html = quillbox::workspace::render_readme_html(markdown);
  // Text is escaped, so every "<" outside a tag opens an element the renderer made.
  for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at)) {
    const std::optional<Tag> tag = read_tag(html, at);
    if (!tag || std::find(kElements.begin(), kElements.end(), tag->name) == kElements.end()) std::abort();
    for (const Attribute& attribute : tag->attributes) {
      if (attribute.name != "href" && attribute.name != "src") continue;
      const std::string scheme = scheme_of(decode_references(attribute.value));
      if (scheme == "javascript" || scheme == "vbscript" || scheme == "data") std::abort();
    }
  }
  return 0;
}
