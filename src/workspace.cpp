#include "workspace.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

namespace quillbox::workspace {

// ---- repository coordinates ------------------------------------------------------------------
namespace {

struct PatternDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using Pattern = std::unique_ptr<pcre2_code, PatternDeleter>;

Pattern compile(std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // DOLLAR_ENDONLY: `$` is the very end of the text, so a trailing line feed does not match.
  return Pattern(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_DOLLAR_ENDONLY,
                               &error, &offset, nullptr));
}

bool matches(const Pattern& pattern, std::string_view text) {
  if (!pattern) return false;
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(pattern.get(), nullptr), &pcre2_match_data_free);
  if (!data) return false;
  return pcre2_match(pattern.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data.get(),
                     nullptr) >= 0;
}

// Compiled once per process on first use; afterwards only read.
const Pattern& owner_pattern() {
  static const Pattern pattern = compile("^[A-Za-z0-9](?:[A-Za-z0-9-]{0,38})$");
  return pattern;
}

const Pattern& name_pattern() {
  static const Pattern pattern = compile("^[A-Za-z0-9_.-]{1,100}$");
  return pattern;
}

}  // namespace

Result<void> validate_repo_coordinate(std::string_view owner, std::string_view name) {
  const Pattern& owner_rule = owner_pattern();
  const Pattern& name_rule = name_pattern();
  if (!matches(owner_rule, owner) || !matches(name_rule, name) || name == "." || name == "..") {
    return fail("Invalid GitHub repository coordinate");
  }
  return {};
}

}  // namespace quillbox::workspace
