// Arbitrary bytes as a file's content for the secret rules, and as the Git listings the safety
// scan reads. The scan's shortcut (one pass of every rule over the whole text with Vectorscan, then
// each line it names searched with the rule's own PCRE2 pattern) must find exactly what PCRE2 alone
// finds searching every line on its own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "object_reading.hpp"
#include "secret_rules.hpp"
#include "text.hpp"

namespace {

using namespace quillbox;

// The lines as the scan numbers them: split at line feeds, a carriage return before one dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// (line, rule, matched characters) of every finding, line by line.
std::vector<std::tuple<std::uint64_t, std::string, std::string>> expected_hits(std::string_view text) {
  std::vector<std::tuple<std::uint64_t, std::string, std::string>> hits;
  const auto lines = lines_of(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (const auto& rule : secrets::rules()) {
      if (auto match = secrets::find(rule, lines[i])) {
        const std::string characters = std::to_string(text::code_point_count(lines[i].substr(match->start, match->length)));
        hits.emplace_back(i + 1, std::string(rule.name), "[redacted: " + characters + " characters]");
      }
    }
  }
  return hits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = text::lossy_utf8(bytes);

  secrets::ScanAccumulator accumulator;
  secrets::scan_text(text, "fuzz", models::FindingLocation::Worktree, accumulator);
  std::vector<std::tuple<std::uint64_t, std::string, std::string>> found;
  for (const auto& finding : accumulator.findings()) {
    if (!finding.line || finding.file != "fuzz") std::abort();
    found.emplace_back(*finding.line, finding.rule, finding.match);
  }
  if (found != expected_hits(text)) std::abort();

  (void)secrets::is_lfs_pointer(text);
  (void)secrets::is_environment_file(bytes);
  // The same bytes as a blob and as a commit of the history.
  secrets::ScanAccumulator objects;
  for (auto kind : {secrets::ObjectKind::Blob, secrets::ObjectKind::Commit}) {
    const secrets::ObjectInfo object{"0000000000000000000000000000000000000000", {".env.local"}, bytes.size(), kind};
    secrets::examine_object(object, bytes, models::FindingLocation::History, objects);
  }
  (void)std::move(objects).finish(true, "fuzz");

  // The listing as Git writes it, in pieces, reads as the whole of it when its first record tells
  // its form as the whole does (no zero byte after a first line, or a zero byte before any).
  const auto whole = secrets::parse_reachable_objects(bytes);
  const std::size_t first_end = bytes.find_first_of(std::string_view("\0\n", 2));
  const bool zero = bytes.find('\0') != std::string_view::npos;
  if (first_end == std::string_view::npos || (bytes[first_end] == '\0') == zero) {
    secrets::ObjectMap streamed;
    secrets::ReachableObjectsParser parser([&](secrets::ListedObject&& listed) -> Result<void> {
      // Records come sorted and whole: one id and its paths in byte order.
      if (!std::is_sorted(listed.paths.begin(), listed.paths.end())) std::abort();
      streamed[listed.oid].insert(listed.paths.begin(), listed.paths.end());
      return {};
    });
    Result<void> fed;
    for (std::size_t at = 0; at < bytes.size() && fed; at += 3) fed = parser.feed(bytes.substr(at, 3));
    if (fed) fed = std::move(parser).finish();
    if (fed.has_value() != whole.has_value() || (whole && streamed != *whole)) std::abort();
  }
  (void)secrets::parse_git_oid(bytes);

  // A tree's entries: the cheap look first may pass over a tree, never over one whose entries,
  // read in pieces, name an environment file when the whole tree's reading does.
  for (const std::size_t id_bytes : {std::size_t{20}, std::size_t{32}}) {
    secrets::TreeEnvironmentEntries entries(id_bytes);
    for (std::size_t at = 0; at < bytes.size(); at += 5) entries.feed(bytes.substr(at, 5));
    if (secrets::tree_names_environment_file(bytes, id_bytes) && !entries.found()) std::abort();
  }
  return 0;
}
