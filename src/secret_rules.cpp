#include "secret_rules.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <hs/hs.h>
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <tuple>
#include <utility>

#include "text.hpp"

namespace quillbox::secrets {
using models::SecretFinding;

namespace {

// ---- the rule table ----

struct RuleSource {
  std::string_view name;
  std::string_view pattern;
  FindingSeverity severity;
  /// Texts of which every match holds one (the literal parts of the pattern that case folding
  /// leaves alone): a text holding none of them is not searched.
  std::array<std::string_view, 2> needs;
};

// Token prefixes as the vendors publish them.
constexpr std::array<RuleSource, 11> kRuleSources = {{
    {"Private key block", R"(-----BEGIN [A-Z ]*PRIVATE KEY(?: BLOCK)?-----)", FindingSeverity::Critical, {"-----BEGIN "}},
    {"GitHub token", R"(\b(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{36,}\b|\bgithub_pat_[A-Za-z0-9_]{22,}\b)",
     FindingSeverity::Critical, {"gh", "github_pat_"}},
    {"AWS access key ID", R"(\b(?:AKIA|ASIA)[0-9A-Z]{16}\b)", FindingSeverity::Critical, {"AKIA", "ASIA"}},
    {"AWS secret key assignment", R"((?i)aws_secret_access_key\s*[:=]\s*[A-Za-z0-9/+=]{30,})",
     FindingSeverity::Critical, {"_"}},
    {"Slack token", R"(\bxox[baprs]-[A-Za-z0-9-]{10,}\b)", FindingSeverity::Critical, {"xox"}},
    {"Google API key", R"(\bAIza[0-9A-Za-z_-]{35}\b)", FindingSeverity::Critical, {"AIza"}},
    {"Anthropic API key", R"(\bsk-ant-[A-Za-z0-9_-]{20,}\b)", FindingSeverity::Critical, {"sk-ant-"}},
    {"OpenAI API key", R"(\bsk-(?:proj-)?[A-Za-z0-9_-]{40,}\b)", FindingSeverity::Critical, {"sk-"}},
    {"Stripe live key", R"(\b[sr]k_live_[A-Za-z0-9]{16,}\b)", FindingSeverity::Critical, {"k_live_"}},
    {"npm token", R"(\bnpm_[A-Za-z0-9]{36}\b)", FindingSeverity::Critical, {"npm_"}},
    {"Generic secret assignment",
     R"((?i)(?:password|passwd|secret|api[_-]?key|auth[_-]?token|access[_-]?token)["']?\s*[:=]\s*["'][^"']{8,}["'])",
     FindingSeverity::Warning, {"\"", "'"}},
}};

struct CompiledRules {
  std::vector<Rule> table;
  std::vector<pcre2_code*> codes;
  CompiledRules() {
    for (const auto& source : kRuleSources) {
      int error = 0;
      PCRE2_SIZE offset = 0;
      pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.pattern.data()), source.pattern.size(),
                                       PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
      // The patterns are fixed: a failure here is a programming error caught by every test run.
      if (code == nullptr) std::abort();
      // Without JIT (an unsupported platform) the interpreter gives the same answers, slower.
      pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
      codes.push_back(code);
      table.push_back(Rule{source.name, code, source.severity});
    }
  }
  ~CompiledRules() {
    for (pcre2_code* code : codes) pcre2_code_free(code);
  }
};

// Whether `text` holds `need` (not empty): short texts and needs, where finding the first byte
// and comparing the rest costs less than a general search.
bool holds(std::string_view text, std::string_view need) {
  const char* const end = text.data() + text.size();
  for (const char* at = text.data(); end - at >= static_cast<std::ptrdiff_t>(need.size()); ++at) {
    at = static_cast<const char*>(std::memchr(at, need[0], static_cast<std::size_t>(end - at)));
    if (at == nullptr || end - at < static_cast<std::ptrdiff_t>(need.size())) return false;
    if (std::memcmp(at + 1, need.data() + 1, need.size() - 1) == 0) return true;
  }
  return false;
}

// Whether `text` holds one of the texts every match of rule `index` holds.
bool may_match(std::size_t index, std::string_view text) {
  for (std::string_view need : kRuleSources[index].needs) {
    if (!need.empty() && holds(text, need)) return true;
  }
  return false;
}

// Per-thread match state: one match block (only the overall match is read) and a JIT stack large
// enough for long lines.
struct MatchState {
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
  MatchState() {
    if (context != nullptr && stack != nullptr) pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ~MatchState() {
    pcre2_jit_stack_free(stack);
    pcre2_match_context_free(context);
    pcre2_match_data_free(data);
  }
};

MatchState& match_state() {
  thread_local MatchState state;
  return state;
}

// ---- the one-pass search for candidates ----

// Each rule as the one pass over a text looks for it: a pattern that matches wherever the rule
// does, so every line the rule matches holds the end of a match of it; each such line is then
// searched with the rule's own pattern. The rule's word boundaries are left out, and its Unicode
// white space and case folding are spelled out in full, so the answer does not rest on the two
// engines reading those alike.

// Every character PCRE2's `\s` takes in Unicode mode (separators, and the horizontal and vertical
// spaces it names), beside Vectorscan's own `\s`.
constexpr std::string_view kAnySpace =
    R"([\s\x{85}\x{a0}\x{1680}\x{180e}\x{2000}-\x{200b}\x{2028}\x{2029}\x{202f}\x{205f}\x{3000}\x{feff}])";

// `word` (ASCII letters, digits and `_`) caseless as Unicode folds it: k also as the Kelvin sign,
// s as the long s.
std::string folded(std::string_view word) {
  std::string out;
  for (char c : word) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == 'k') {
      out += R"([kK\x{212a}])";
    } else if (lower == 's') {
      out += R"([sS\x{17f}])";
    } else if (lower >= 'a' && lower <= 'z') {
      out += std::string("[") + lower + static_cast<char>(std::toupper(static_cast<unsigned char>(lower))) + "]";
    } else {
      out += c;
    }
  }
  return out;
}

std::string candidate_pattern(std::size_t index) {
  const std::string space = std::string(kAnySpace) + "*";
  switch (index) {
    case 0:
      return R"(-----BEGIN [A-Z ]*PRIVATE KEY(?: BLOCK)?-----)";
    case 1:
      return R"((?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{36,}|github_pat_[A-Za-z0-9_]{22,})";
    case 2:
      return R"((?:AKIA|ASIA)[0-9A-Z]{16})";
    case 3:
      // Caseless, the class takes the letters that fold into it too.
      return folded("aws_secret_access_key") + space + "[:=]" + space + R"([A-Za-z0-9/+=\x{17f}\x{212a}]{30,})";
    case 4:
      return R"(xox[baprs]-[A-Za-z0-9-]{10,})";
    case 5:
      return R"(AIza[0-9A-Za-z_-]{35})";
    case 6:
      return R"(sk-ant-[A-Za-z0-9_-]{20,})";
    case 7:
      return R"(sk-(?:proj-)?[A-Za-z0-9_-]{40,})";
    case 8:
      return R"([sr]k_live_[A-Za-z0-9]{16,})";
    case 9:
      return R"(npm_[A-Za-z0-9]{36})";
    default:
      return "(?:" + folded("password") + "|" + folded("passwd") + "|" + folded("secret") + "|" + folded("api") +
             "[_-]?" + folded("key") + "|" + folded("auth") + "[_-]?" + folded("token") + "|" + folded("access") +
             "[_-]?" + folded("token") + R"()["']?)" + space + "[:=]" + space + R"(["'][^"']{8,}["'])";
  }
}

// Every rule's candidate pattern in one Vectorscan database. A pattern it cannot take as it is
// goes in through its prefilter mode, which may report more, never less. None when the library
// refuses the table or this processor: the rules then search on their own.
class CandidateSearch {
 public:
  CandidateSearch() {
    if (hs_valid_platform() != HS_SUCCESS) return;
    std::vector<std::string> patterns;
    for (std::size_t i = 0; i < kRuleSources.size(); ++i) patterns.push_back(candidate_pattern(i));
    std::vector<unsigned> flags(patterns.size(), HS_FLAG_UTF8 | HS_FLAG_UCP);
    if (compile(patterns, flags)) return;
    // Each pattern it refuses as it is goes in through the prefilter mode.
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      if (!compile({patterns[i]}, {flags[i]})) flags[i] |= HS_FLAG_PREFILTER;
    }
    compile(patterns, flags);
  }
  CandidateSearch(const CandidateSearch&) = delete;
  CandidateSearch& operator=(const CandidateSearch&) = delete;
  ~CandidateSearch() { hs_free_database(database_); }

  [[nodiscard]] const hs_database_t* database() const { return database_; }

 private:
  // `patterns` into `database_` (any earlier one freed), their ids their places.
  bool compile(const std::vector<std::string>& patterns, const std::vector<unsigned>& flags) {
    hs_free_database(database_);
    database_ = nullptr;
    std::vector<const char*> texts;
    std::vector<unsigned> ids;
    for (const auto& pattern : patterns) {
      ids.push_back(static_cast<unsigned>(texts.size()));
      texts.push_back(pattern.c_str());
    }
    hs_compile_error_t* error = nullptr;
    if (hs_compile_multi(texts.data(), flags.data(), ids.data(), static_cast<unsigned>(texts.size()), HS_MODE_BLOCK,
                         nullptr, &database_, &error) == HS_SUCCESS) {
      return true;
    }
    hs_free_compile_error(error);
    database_ = nullptr;
    return false;
  }

  hs_database_t* database_ = nullptr;
};

const CandidateSearch& candidate_search() {
  static const CandidateSearch search;
  return search;
}

// A thread's scratch space for the database, made on its first search.
class Scratch {
 public:
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { hs_free_scratch(scratch_); }
  static hs_scratch_t* of(const hs_database_t* database) {
    thread_local Scratch mine;
    if (mine.scratch_ == nullptr && hs_alloc_scratch(database, &mine.scratch_) != HS_SUCCESS) mine.scratch_ = nullptr;
    return mine.scratch_;
  }

 private:
  Scratch() = default;
  hs_scratch_t* scratch_ = nullptr;
};

// A line of a text that may hold a match of rule `rule`: where it starts and ends (before its
// line feed).
struct Candidate {
  std::size_t start;
  std::size_t end;
  std::size_t rule;
  bool operator<(const Candidate& other) const { return std::tie(start, rule) < std::tie(other.start, other.rule); }
  bool operator==(const Candidate& other) const { return start == other.start && rule == other.rule; }
};

struct CandidateLines {
  std::string_view text;
  std::vector<Candidate> found;
  // Per rule, the line last found: the further ends of matches within it add nothing.
  std::array<std::size_t, kRuleSources.size()> line_start{};
  std::array<std::size_t, kRuleSources.size()> line_end{};
  std::array<bool, kRuleSources.size()> seen{};
};

int on_candidate(unsigned int id, unsigned long long, unsigned long long to, unsigned int, void* context) {
  auto& lines = *static_cast<CandidateLines*>(context);
  // Every pattern matches at least one character: the match's last one is in the line it ends in.
  const std::size_t last = static_cast<std::size_t>(to) - 1;
  if (lines.seen[id] && last >= lines.line_start[id] && last < lines.line_end[id]) return 0;
  const std::string_view text = lines.text;
  const std::size_t before = last == 0 ? std::string_view::npos : text.rfind('\n', last - 1);
  const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
  const std::size_t end = std::min(text.find('\n', last), text.size());
  lines.found.push_back(Candidate{start, end, id});
  lines.seen[id] = true;
  lines.line_start[id] = start;
  // A match that ends with the line feed is in that line too.
  lines.line_end[id] = end + 1;
  return 0;
}

// ---- text helpers ----

// Number of Unicode scalar values of valid UTF-8.
std::uint64_t character_count(std::string_view text) {
  std::uint64_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// Lines of a text: cut at line feeds, a carriage return just before a line feed dropped with it.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {
    for (std::size_t at = 0; at < text.size();) {
      starts_.push_back(at);
      const void* found = std::memchr(text.data() + at, '\n', text.size() - at);
      if (found == nullptr) break;
      at = static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) + 1;
    }
  }
  [[nodiscard]] std::size_t count() const { return starts_.size(); }
  /// Index of the line holding byte `offset`.
  [[nodiscard]] std::size_t line_of(std::size_t offset) const {
    return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin()) - 1;
  }
  [[nodiscard]] std::string_view line(std::size_t index) const {
    const std::size_t start = starts_[index];
    std::size_t end = index + 1 < starts_.size() ? starts_[index + 1] : text_.size();
    if (end > start && text_[end - 1] == '\n') {
      --end;
      if (end > start && text_[end - 1] == '\r') --end;
    }
    return text_.substr(start, end - start);
  }
  [[nodiscard]] std::size_t start_of(std::size_t index) const { return starts_[index]; }

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
};

std::string short_id(std::string_view oid) { return std::string(oid.substr(0, 12)); }

}  // namespace

SecretFinding environment_finding(std::string path, FindingLocation where) {
  return SecretFinding{std::move(path),
                       std::nullopt,
                       where == FindingLocation::Worktree ? "Environment file would be pushed"
                                                          : "Environment file appears in Git history",
                       "[filename redacted]",
                       FindingSeverity::Critical,
                       where,
                       true};
}

// ---- rules and text ----

const std::vector<Rule>& rules() {
  static const CompiledRules compiled;
  return compiled.table;
}

std::optional<Match> find(const Rule& rule, std::string_view text, std::size_t from) {
  auto* code = static_cast<const pcre2_code*>(rule.regex);
  MatchState& state = match_state();
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, PCRE2_NO_UTF_CHECK,
                       state.data, state.context);
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    // A pathological line: the interpreter has no such stack limit.
    rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from,
                     PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, state.data, nullptr);
  }
  if (rc < 0) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(state.data);
  return Match{ovector[0], ovector[1] - ovector[0]};
}

namespace {

// A rule's match in a line of a text: the line (from 0), the rule (its index) and the match's length in characters.
struct Hit {
  std::size_t line;
  std::size_t rule;
  std::uint64_t characters;
};

// The lines the one pass found for each rule, each searched with the rule's own pattern; false
// when the pass could not run (the rules then search on their own).
bool confirmed_hits(std::string_view text, std::vector<Hit>& hits) {
  const hs_database_t* database = candidate_search().database();
  if (database == nullptr || text.size() > UINT_MAX) return false;
  hs_scratch_t* scratch = Scratch::of(database);
  if (scratch == nullptr) return false;
  CandidateLines lines{text, {}, {}, {}, {}};
  if (hs_scan(database, text.data(), static_cast<unsigned>(text.size()), 0, scratch, on_candidate, &lines) != HS_SUCCESS) {
    return false;
  }
  auto& found = lines.found;
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  const auto& table = rules();
  std::size_t line = 0, counted = 0;
  for (const Candidate& candidate : found) {
    line += static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                                text.begin() + static_cast<std::ptrdiff_t>(candidate.start), '\n'));
    counted = candidate.start;
    std::string_view in = text.substr(candidate.start, candidate.end - candidate.start);
    // A carriage return goes with the line feed after it.
    if (candidate.end < text.size() && in.ends_with('\r')) in.remove_suffix(1);
    if (auto match = find(table[candidate.rule], in)) {
      hits.push_back(Hit{line, candidate.rule, character_count(in.substr(match->start, match->length))});
    }
  }
  return true;
}

// The same found by the rules alone. Each rule first searches the whole text. A match inside one
// line is also a match of the whole text at the same place (word boundaries see a line feed or the
// text's edge alike), so lines before the first whole-text match cannot match, and most texts are
// done after one search per rule. Where the whole text matches, the line is searched on its own
// for the exact answer.
void rule_hits(std::string_view text, std::vector<Hit>& hits) {
  const auto& table = rules();
  std::optional<Lines> lines;
  for (std::size_t r = 0; r < table.size(); ++r) {
    // Most texts hold nothing a rule starts with, which a plain search tells at a fraction of its cost.
    if (!may_match(r, text)) continue;
    std::size_t from = 0;
    while (from < text.size()) {
      auto anywhere = find(table[r], text, from);
      if (!anywhere) break;
      if (!lines) lines.emplace(text);
      const std::size_t index = lines->line_of(anywhere->start);
      const std::string_view line = lines->line(index);
      if (auto in_line = find(table[r], line)) {
        hits.push_back(Hit{index, r, character_count(line.substr(in_line->start, in_line->length))});
      }
      if (index + 1 >= lines->count()) break;
      from = lines->start_of(index + 1);
    }
  }
  std::sort(hits.begin(), hits.end(),
            [](const Hit& a, const Hit& b) { return std::tie(a.line, a.rule) < std::tie(b.line, b.rule); });
}

}  // namespace

void scan_text(std::string_view text, std::string_view label, FindingLocation where, ScanAccumulator& accumulator) {
  if (text.empty()) return;
  std::vector<Hit> hits;
  if (!confirmed_hits(text, hits)) rule_hits(text, hits);
  const auto& table = rules();
  for (const Hit& hit : hits) {
    accumulator.add(SecretFinding{
        std::string(label),
        where == FindingLocation::Worktree ? std::optional<std::uint64_t>(hit.line + 1) : std::nullopt,
        std::string(table[hit.rule].name),
        "[redacted: " + std::to_string(hit.characters) + " characters]",
        table[hit.rule].severity,
        where,
        true,
    });
  }
}

bool is_environment_file(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return false;
  const std::size_t slash = path.rfind('/');
  // Decoding leaves the ASCII bytes of a name as they are: one that does not start as ".env" is none.
  if (!path.substr(slash == std::string_view::npos ? 0 : slash + 1).starts_with(".env")) return false;
  const std::string name = text::lossy_utf8(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (name == "." || name == "..") return false;
  if (name == ".env") return true;
  return name.starts_with(".env.") && name != ".env.example";
}

bool is_lfs_pointer(std::string_view content) {
  static constexpr std::string_view kVersion = "version https://git-lfs.github.com/spec/v1\n";
  if (content.size() < 43 || !content.starts_with(kVersion)) return false;
  bool oid = false, size = false;
  const Lines lines(content);
  for (std::size_t i = 0; i < lines.count(); ++i) {
    const std::string_view line = lines.line(i);
    oid = oid || line.starts_with("oid sha256:");
    size = size || line.starts_with("size ");
  }
  return oid && size;
}

// ---- accumulator and content rules ----

void ScanAccumulator::absorb(ScanAccumulator&& other) {
  for (const auto& label : other.skipped_) skip(label);
  std::move(other.findings_.begin(), other.findings_.end(), std::back_inserter(findings_));
  files_ += other.files_;
}

std::vector<SecretFinding> ScanAccumulator::take_findings(std::size_t start) {
  std::vector<SecretFinding> taken(std::make_move_iterator(findings_.begin() + static_cast<std::ptrdiff_t>(start)),
                                   std::make_move_iterator(findings_.end()));
  findings_.resize(start);
  return taken;
}

void ScanAccumulator::skip(const std::string& label) {
  if (skipped_seen_.insert(label).second) skipped_.push_back(label);
}

models::PublishScanResult ScanAccumulator::finish(bool history_scanned, std::string snapshot) && {
  std::vector<std::string> skipped_files = std::move(skipped_);
  std::stable_sort(skipped_files.begin(), skipped_files.end());
  skipped_files.erase(std::unique(skipped_files.begin(), skipped_files.end()), skipped_files.end());
  std::vector<SecretFinding> kept;
  std::set<std::tuple<std::string, models::FindingLocation, std::string, std::string, std::uint64_t>> seen;
  for (auto& finding : findings_) {
    if (seen.emplace(finding.file, finding.where, finding.rule, finding.match, finding.line.value_or(0)).second) {
      kept.push_back(std::move(finding));
    }
  }
  models::PublishScanResult result;
  result.files = files_;
  result.skipped = skipped_files.size();
  result.skippedFiles = std::move(skipped_files);
  result.historyScanned = history_scanned;
  result.findings = std::move(kept);
  result.snapshot = std::move(snapshot);
  return result;
}

std::string object_label(const ObjectInfo& object) {
  if (object.kind == ObjectKind::Commit) return "commit " + short_id(object.oid) + " message";
  if (!object.paths.empty()) return object.paths.front();
  return "blob " + short_id(object.oid);
}

namespace {

// Whether a commit's header line is one of its ids or identities, which the rules do not read:
// `tree` or `parent` naming an id, `author` or `committer`. Any other header (`encoding` too) is
// uploaded with the commit and read.
bool identity_header(std::string_view line) {
  for (std::string_view key : {"tree ", "parent "}) {
    if (!line.starts_with(key)) continue;
    const std::string_view id = line.substr(key.size());
    return (id.size() == 40 || id.size() == 64) &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  }
  return line.starts_with("author ") || line.starts_with("committer ");
}

// What the rules read of a commit: its headers but its ids and identities, one a line, then its
// message (what follows the first blank line). Kept in `kept` when it is more than the message.
std::string_view commit_text(std::string_view commit, std::string& kept) {
  const std::size_t blank = commit.find("\n\n");
  const std::string_view headers = commit.substr(0, blank == std::string_view::npos ? commit.size() : blank + 1);
  const std::string_view message = blank == std::string_view::npos ? std::string_view() : commit.substr(blank + 2);
  kept.clear();
  for (std::size_t at = 0; at < headers.size();) {
    std::size_t end = headers.find('\n', at);
    if (end == std::string_view::npos) end = headers.size();
    const std::string_view line = headers.substr(at, end - at);
    // Every other header goes with the commit as its message does (a merged tag's whole message
    // under `mergetag`, a signature under `gpgsig`, anything else), continuation lines included.
    if (!identity_header(line)) kept.append(line).append(1, '\n');
    at = end + 1;
  }
  if (kept.empty()) return message;
  kept.append(message);
  return kept;
}

}  // namespace

void examine_object(const ObjectInfo& object, std::string_view content, FindingLocation where,
                    ScanAccumulator& accumulator) {
  // A blob's label is its first path where it has one, which needs no copy.
  std::string made;
  const std::string_view label = object.kind == ObjectKind::Blob && !object.paths.empty()
                                     ? std::string_view(object.paths.front())
                                     : std::string_view(made = object_label(object));
  if (object.kind == ObjectKind::Commit) {
    if (object.size > kWholeObjectLimit) {
      accumulator.skip(made);
      return;
    }
    const std::string decoded = text::lossy_utf8(content);
    std::string kept;
    scan_text(commit_text(decoded, kept), label, where, accumulator);
    return;
  }
  accumulator.count_file();
  for (const auto& path : object.paths) {
    if (is_environment_file(path)) accumulator.add(environment_finding(path, where));
  }
  if (object.size > kWholeObjectLimit) {
    if (content.substr(0, kLargeBlobPrefix).find('\0') == std::string_view::npos) accumulator.skip(std::string(label));
    return;
  }
  if (content.find('\0') != std::string_view::npos) return;
  if (!text::is_valid_utf8(content)) {
    accumulator.skip(std::string(label));
    return;
  }
  if (is_lfs_pointer(content)) {
    accumulator.add(SecretFinding{std::string(label), std::nullopt, "Git LFS content was not inspected", "[LFS pointer redacted]",
                                  FindingSeverity::Critical, where, false});
    return;
  }
  scan_text(content, label, where, accumulator);
}

}  // namespace quillbox::secrets
