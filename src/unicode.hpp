#pragma once
// Unicode helpers on UTF-8 text.
#include <string_view>

namespace quillbox::unicode {

/// The text without leading and trailing Unicode White_Space characters. Invalid UTF-8 is not whitespace.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

/// Whether the text holds anything but Unicode White_Space.
[[nodiscard]] inline bool has_visible(std::string_view text) { return !trim_white_space(text).empty(); }

}  // namespace quillbox::unicode
