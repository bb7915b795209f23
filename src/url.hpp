#pragma once
// WHATWG URL parsing for absolute URLs (no base URL): special schemes, hosts (domains through
// IDNA UTS #46, IPv4 in all its legacy spellings, IPv6, opaque hosts), percent-encoding of each
// component and the standard serialization. Input text that is not valid UTF-8 is decoded with
// U+FFFD in place of each invalid sequence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox::url {

/// A parsed absolute URL; each component is already in its normalized, percent-encoded form.
struct Url {
  std::string scheme;    ///< lower case, without the ":"
  std::string username;  ///< empty when there is none
  std::string password;  ///< empty when there is none
  /// Serialized host: a lower-case ASCII domain, dotted IPv4, "[...]" IPv6, an opaque host, or
  /// the empty text (e.g. "file:///x"); absent when the URL has no authority at all ("mailto:x").
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  ///< absent when missing or equal to the scheme's default
  std::string path;                   ///< serialized path ("pathname"), e.g. "/a/b" or an opaque path
  bool opaque_path = false;           ///< "mailto:x", "data:..." and other URLs without a hierarchy
  std::optional<std::string> query;     ///< without the "?"; present but empty for a bare "?"
  std::optional<std::string> fragment;  ///< without the "#"; present but empty for a bare "#"

  /// http, https, ws, wss, ftp or file.
  [[nodiscard]] bool special() const;
  /// Removes the query and the fragment (an opaque path loses its trailing spaces, as it would
  /// when the query and fragment are cleared through the DOM URL's setters).
  void clear_query_and_fragment();
  /// The URL's serialization.
  [[nodiscard]] std::string href() const;
};

/// Parses `input` as an absolute URL; nothing when it is not one.
[[nodiscard]] std::optional<Url> parse(std::string_view input);

/// Default port of a special scheme, if it has one.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace quillbox::url
