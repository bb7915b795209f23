#include "secrets.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <stdlib.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "git.hpp"
#include "platform/process.hpp"
#include "platform/scratch.hpp"
#include "text.hpp"

namespace quillbox::secrets {
namespace fs = std::filesystem;
namespace process = platform::process;
using models::SecretFinding;

namespace {

// ---- the rule table ----

struct RuleSource {
  std::string_view name;
  std::string_view pattern;
  FindingSeverity severity;
};

// Token prefixes as the vendors publish them.
constexpr std::array<RuleSource, 11> kRuleSources = {{
    {"Private key block", R"(-----BEGIN [A-Z ]*PRIVATE KEY(?: BLOCK)?-----)", FindingSeverity::Critical},
    {"GitHub token", R"(\b(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{36,}\b|\bgithub_pat_[A-Za-z0-9_]{22,}\b)",
     FindingSeverity::Critical},
    {"AWS access key ID", R"(\b(?:AKIA|ASIA)[0-9A-Z]{16}\b)", FindingSeverity::Critical},
    {"AWS secret key assignment", R"((?i)aws_secret_access_key\s*[:=]\s*[A-Za-z0-9/+=]{30,})",
     FindingSeverity::Critical},
    {"Slack token", R"(\bxox[baprs]-[A-Za-z0-9-]{10,}\b)", FindingSeverity::Critical},
    {"Google API key", R"(\bAIza[0-9A-Za-z_-]{35}\b)", FindingSeverity::Critical},
    {"Anthropic API key", R"(\bsk-ant-[A-Za-z0-9_-]{20,}\b)", FindingSeverity::Critical},
    {"OpenAI API key", R"(\bsk-(?:proj-)?[A-Za-z0-9_-]{40,}\b)", FindingSeverity::Critical},
    {"Stripe live key", R"(\b[sr]k_live_[A-Za-z0-9]{16,}\b)", FindingSeverity::Critical},
    {"npm token", R"(\bnpm_[A-Za-z0-9]{36}\b)", FindingSeverity::Critical},
    {"Generic secret assignment",
     R"((?i)(?:password|passwd|secret|api[_-]?key|auth[_-]?token|access[_-]?token)["']?\s*[:=]\s*["'][^"']{8,}["'])",
     FindingSeverity::Warning},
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

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (at < text.size()) {
    while (at < text.size() && space(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !space(text[at])) ++at;
    if (at > start) fields.push_back(text.substr(start, at - start));
  }
  return fields;
}

std::string short_id(std::string_view oid) { return std::string(oid.substr(0, 12)); }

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

}  // namespace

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

void scan_text(std::string_view text, std::string_view label, FindingLocation where, ScanAccumulator& accumulator) {
  if (text.empty()) return;
  const auto& table = rules();
  // Each rule first searches the whole text. A match inside one line is also a match of the whole
  // text at the same place (word boundaries see a line feed or the text's edge alike), so lines
  // before the first whole-text match cannot match, and most texts are done after one search per
  // rule. Where the whole text matches, the line is searched on its own for the exact answer.
  struct Hit {
    std::size_t line;
    std::size_t rule;
    std::uint64_t characters;
  };
  std::vector<Hit> hits;
  std::optional<Lines> lines;
  for (std::size_t r = 0; r < table.size(); ++r) {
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

void examine_object(const ObjectInfo& object, std::string_view content, FindingLocation where,
                    ScanAccumulator& accumulator) {
  const std::string label = object_label(object);
  if (object.kind == ObjectKind::Commit) {
    if (object.size > kWholeObjectLimit) {
      accumulator.skip(label);
      return;
    }
    const std::string decoded = text::lossy_utf8(content);
    const std::size_t blank = decoded.find("\n\n");
    if (blank == std::string::npos) return;
    scan_text(std::string_view(decoded).substr(blank + 2), label, where, accumulator);
    return;
  }
  accumulator.count_file();
  for (const auto& path : object.paths) {
    if (is_environment_file(path)) accumulator.add(environment_finding(path, where));
  }
  if (object.size > kWholeObjectLimit) {
    if (content.substr(0, kLargeBlobPrefix).find('\0') == std::string_view::npos) accumulator.skip(label);
    return;
  }
  if (content.find('\0') != std::string_view::npos) return;
  if (!text::is_valid_utf8(content)) {
    accumulator.skip(label);
    return;
  }
  if (is_lfs_pointer(content)) {
    accumulator.add(SecretFinding{label, std::nullopt, "Git LFS content was not inspected", "[LFS pointer redacted]",
                                  FindingSeverity::Critical, where, false});
    return;
  }
  scan_text(content, label, where, accumulator);
}

}  // namespace quillbox::secrets

// ---- the Git half ----

namespace quillbox::secrets {
namespace {

// The most standard error a history listing may write (its output has no cap).
constexpr std::size_t kHistoryErrorCap = 104857600;
constexpr std::size_t kReadBuffer = 8192;

// Every local key that names or starts a program (as `git help -c` lists them), with the
// redirecting ones: Git runs never start such a program (git::command), but a publish of a
// repository that asks for one is refused outright.
constexpr std::string_view kExecutableConfig =
    R"(^(include\.path|includeif\..*\.path|core\.(attributesfile|fsmonitor|hookspath|sshcommand|askpass|editor|pager|gitproxy|alternaterefscommand)|)"
    R"(filter\..*\.(clean|process|smudge)|diff\.external|diff\..*\.(command|textconv)|merge\..*\.driver|)"
    R"((difftool|mergetool|browser|man)\..*\.(cmd|path)|guitool\..*\.cmd|credential\.helper|credential\..*\.helper|)"
    R"(gpg\.program|gpg\.ssh\.program|gpg\..*\.program|gpg\.ssh\.defaultkeycommand|log\.showsignature|)"
    R"(merge\.verifysignatures|sequence\.editor|pager\..*|alias\..*|interactive\.difffilter|)"
    R"(remote\..*\.(uploadpack|receivepack)|uploadpack\.packobjectshook|submodule\..*\.update|)"
    R"(sendemail\.(.*\.)?(tocmd|cccmd|smtpserver)|imap\.tunnel|tar\..*\.command|url\..*\.(insteadof|pushinsteadof))$)";
constexpr std::string_view kPromisorConfig = R"(^(extensions\.partialclone|remote\..*\.(promisor|partialclonefilter))$)";

// Where a scan's Git commands find the repository and its objects.
struct RepoContext {
  fs::path project;
  std::optional<fs::path> repository;  ///< GIT_DIR
  std::optional<fs::path> objects;     ///< GIT_OBJECT_DIRECTORY

  [[nodiscard]] git::Command command() const {
    git::Command cmd = git::command(project);
    if (repository) cmd.set_env("GIT_DIR", repository->string());
    if (objects) cmd.set_env("GIT_OBJECT_DIRECTORY", objects->string());
    return cmd;
  }
};

// The most of a conversation's standard error kept: enough for Git's last words.
constexpr std::size_t kConversationErrorCap = 65536;

// Reads a child's output through a fixed buffer. While it waits it also drains the child's
// standard error (keeping the first `kConversationErrorCap` bytes), so Git never blocks on it, and
// gives the child up once its command's time without progress is used up (`watch`).
class BufferedReader {
 public:
  BufferedReader(int fd, int error_fd, process::ProgressWatch* watch, const git::Command* command)
      : fd_(fd), error_fd_(error_fd), watch_(watch), command_(command) {}

  /// One line with its line feed (without one at the end of the stream); empty at the end.
  Result<std::string> read_line() {
    std::string line;
    for (;;) {
      if (at_ == end_) {
        if (!QB_TRY(fill())) return line;
      }
      const char* start = buffer_ + at_;
      const void* newline = std::memchr(start, '\n', end_ - at_);
      const std::size_t take = newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1 : end_ - at_;
      line.append(start, take);
      at_ += take;
      if (newline) return line;
    }
  }

  /// Exactly `size` bytes into `out` (appended).
  Result<void> read_exact(std::size_t size, std::string& out) {
    while (size > 0) {
      if (at_ == end_ && !QB_TRY(fill())) return fail("unexpected end of the stream");
      const std::size_t take = std::min(size, end_ - at_);
      out.append(buffer_ + at_, take);
      at_ += take;
      size -= take;
    }
    return {};
  }

  /// Reads and drops `size` bytes.
  Result<void> discard(std::uint64_t size) {
    while (size > 0) {
      if (at_ == end_ && !QB_TRY(fill())) return fail("unexpected end of the stream");
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size, end_ - at_));
      at_ += take;
      size -= take;
    }
    return {};
  }

  /// What the child wrote to standard error so far (all of it once its end was read).
  const std::string& errors() const { return errors_; }
  /// True once standard output was read to its end.
  bool ended() const { return ended_; }

  /// Reads standard error to its end (the child has exited).
  void drain_errors() {
    while (error_fd_ >= 0) read_errors();
  }

 private:
  void read_errors() {
    char chunk[4096];
    auto got = platform::fs::read_some(error_fd_, chunk, sizeof chunk);
    if (!got || *got == 0) {
      error_fd_ = -1;
      return;
    }
    received_ += *got;
    errors_.append(chunk, std::min(*got, kConversationErrorCap - std::min(kConversationErrorCap, errors_.size())));
  }

  Result<bool> fill() {
    for (;;) {
      pollfd entries[2] = {{fd_, POLLIN, 0}, {error_fd_, POLLIN, 0}};
      int timeout = -1;
      if (const auto look = watch_->next_look(); look != process::ProgressWatch::Clock::time_point::max()) {
        timeout = static_cast<int>(std::clamp<long long>(
            std::chrono::ceil<std::chrono::milliseconds>(look - process::ProgressWatch::Clock::now()).count(), 0, 60'000));
      }
      int ready;
      while ((ready = ::poll(entries, error_fd_ >= 0 ? 2 : 1, timeout)) < 0 && errno == EINTR) {
      }
      if (ready < 0) return fail(process::error_text(errno));
      if (error_fd_ >= 0 && entries[1].revents != 0) read_errors();
      if (entries[0].revents != 0) break;
      // Said when given up: the time this run waited, which may be less than the limit when other
      // runs of the command used up the rest.
      if (watch_->stuck(received_)) return fail(process::no_answer(*command_, watch_->waited()));
    }
    auto got = platform::fs::to_result(platform::fs::read_some(fd_, buffer_, sizeof buffer_));
    if (!got) return fail(got.error());
    received_ += *got;
    at_ = 0;
    end_ = *got;
    ended_ = *got == 0;
    return *got > 0;
  }

  int fd_;
  int error_fd_;
  process::ProgressWatch* watch_;
  const git::Command* command_;
  std::string errors_;
  std::uint64_t received_ = 0;
  bool ended_ = false;
  char buffer_[kReadBuffer];
  std::size_t at_ = 0;
  std::size_t end_ = 0;
};

// A run of listed objects on its way to a reader: the ids as cat-file requests, and the objects
// with their paths, whose kinds and sizes the reader fills in from Git's answers.
struct Chunk {
  std::string requests;
  std::vector<ObjectInfo> objects;
  std::size_t bytes = 0;  ///< about what it holds
};
using ChunkPtr = std::shared_ptr<Chunk>;

// A chunk closes at this many objects or bytes; listed chunks wait for a reader up to
// `kListedBytes`, and each reader has up to `kRequestedBytes` requested ahead of what it reads.
// What a review holds is these bounds, however long the listing's paths.
constexpr std::size_t kChunkObjects = 1024;
constexpr std::size_t kChunkBytes = 1u << 20;
constexpr std::size_t kListedBytes = 16u << 20;
constexpr std::size_t kRequestedBytes = 4u << 20;

std::size_t held_bytes(const ObjectInfo& object) {
  std::size_t bytes = sizeof(ObjectInfo) + object.oid.size() + 1;
  for (const auto& path : object.paths) bytes += sizeof(std::string) + path.size() + 1;
  return bytes;
}

// Chunks handed from one thread to another in order, holding about `cap` bytes at most (one
// chunk whatever its size). Abandoning it drops what it holds and refuses everyone from then on.
class ChunkQueue {
 public:
  explicit ChunkQueue(std::size_t cap) : cap_(cap) {}

  /// Waits for room; false once abandoned.
  bool push(ChunkPtr chunk) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return abandoned_ || items_.empty() || bytes_ + chunk->bytes <= cap_; });
    if (abandoned_) return false;
    bytes_ += chunk->bytes;
    items_.push_back(std::move(chunk));
    changed_.notify_all();
    return true;
  }

  /// The next chunk; none once closed and empty, or abandoned.
  ChunkPtr pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return abandoned_ || closed_ || !items_.empty(); });
    if (abandoned_ || items_.empty()) return nullptr;
    ChunkPtr chunk = std::move(items_.front());
    items_.pop_front();
    bytes_ -= chunk->bytes;
    changed_.notify_all();
    return chunk;
  }

  /// No more chunks come: the readers end after the last.
  void close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  void abandon() {
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
    items_.clear();
    bytes_ = 0;
    changed_.notify_all();
  }

 private:
  const std::size_t cap_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ChunkPtr> items_;
  std::size_t bytes_ = 0;
  bool closed_ = false;
  bool abandoned_ = false;
};

// A `cat-file --batch` conversation. A thread of its own takes chunks from `source` and writes
// their requests while the caller reads the answers in request order, so Git never idles waiting
// for the next request; each answer is still read whole before the next one. A full pipe on either
// side only makes the other side wait: the writer never reads and the reader never writes, and a
// chunk is handed to the reader before its requests are written.
class Conversation {
 public:
  static Result<std::unique_ptr<Conversation>> start(const RepoContext& context, ChunkQueue& source) {
    git::Command cmd = context.command();
    if (auto refused = git::refusal(cmd)) return fail("Could not start Git object scanning: " + *refused);
    cmd.arg("cat-file").arg("--batch");
    cmd.in = process::Stdio::Pipe;
    cmd.out = process::Stdio::Pipe;
    cmd.err = process::Stdio::Pipe;
    auto child = process::spawn(cmd);
    if (!child) return fail("Could not start Git object scanning: " + child.error());
    if (!child->stdin_pipe.valid()) return fail("Git object scanner stdin was unavailable");
    if (!child->stdout_pipe.valid()) return fail("Git object scanner stdout was unavailable");
    // Read only while waiting for answers: it must never hold the reader.
    if (int flags = ::fcntl(child->stderr_pipe.get(), F_GETFL);
        flags < 0 || ::fcntl(child->stderr_pipe.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
      return fail("Could not start Git object scanning: " + process::error_text(errno));
    }
    auto conversation = std::unique_ptr<Conversation>(new Conversation(std::move(cmd), std::move(*child), source));
    try {
      conversation->writer_ = std::thread([raw = conversation.get()] { raw->write_requests(); });
    } catch (const std::system_error& error) {
      return fail(std::string("Could not request a Git object: ") + error.what());
    }
    return conversation;
  }

  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;
  ~Conversation() {
    if (writer_.joinable()) {
      // A conversation abandoned early ends the whole reading; ending Git unblocks a writer
      // waiting on a full pipe.
      source_.abandon();
      requested_.abandon();
      (void)child_.kill();
      writer_.join();
    }
  }

  BufferedReader& reader() { return reader_; }

  /// The chunk whose answers come next; none after the last.
  ChunkPtr next() { return requested_.pop(); }

  /// After the last answer: the requests' fate, then Git's exit.
  Result<void> finish() {
    writer_.join();
    if (write_error_) return fail("Could not request a Git object: " + *write_error_);
    // Git ends its output once it has answered the last request, and exits.
    if (auto end = reader_.read_line(); !end) return fail(explain("Could not finish Git object scanning: " + end.error()));
    auto status = child_.wait();
    if (!status) return fail("Could not finish Git object scanning: " + status.error());
    reader_.drain_errors();
    if (git::ran_out_of_memory(command_, *status, reader_.errors())) return fail(git::memory_message(command_));
    if (!status->success()) return fail("Git object scanning exited with " + status->describe());
    watch_.ended_well();
    return {};
  }

  /// `error`, the failure of a read, or the reason Git stopped answering when that was the memory
  /// it was allowed.
  std::string explain(std::string error) {
    // Git that ended its output is ending; one that still writes was not stopped.
    if (!reader_.ended()) return error;
    pollfd exit{child_.exit_fd(), POLLIN, 0};
    if (exit.fd >= 0) (void)::poll(&exit, 1, static_cast<int>(process::kPipeGraceAfterExit.count()));
    auto ended = child_.peek_exit();
    if (!ended || !*ended) return error;
    reader_.drain_errors();
    if (git::ran_out_of_memory(command_, **ended, reader_.errors())) return git::memory_message(command_);
    return error;
  }

 private:
  Conversation(git::Command command, process::Child child, ChunkQueue& source)
      : command_(std::move(command)),
        child_(std::move(child)),
        watch_(child_),
        // Git that makes no progress is given up (and killed with the conversation), as a plain
        // run would be.
        reader_(child_.stdout_pipe.get(), child_.stderr_pipe.get(), &watch_, &command_),
        source_(source) {}

  void write_requests() {
    while (ChunkPtr chunk = source_.pop()) {
      if (!requested_.push(chunk)) break;
      if (auto sent = process::write_all(child_.stdin_pipe.get(), chunk->requests); !sent) {
        write_error_ = sent.error();
        break;
      }
    }
    // End of the requests: Git finishes the answers and exits.
    child_.stdin_pipe = process::Fd();
    requested_.close();
  }

  git::Command command_;
  process::Child child_;
  process::ProgressWatch watch_;
  BufferedReader reader_;
  ChunkQueue& source_;
  ChunkQueue requested_{kRequestedBytes};
  std::thread writer_;
  std::optional<std::string> write_error_;
};

// Hands `take` each record of `bytes` that ends with `separator` (the first one completing what
// `pending` holds from the pieces before) and keeps the unfinished last one in `pending`: output
// that arrives in pieces, read a record at a time.
template <class Take>
Result<void> take_records(std::string& pending, std::string_view bytes, char separator, Take&& take) {
  for (std::size_t end; (end = bytes.find(separator)) != std::string_view::npos; bytes.remove_prefix(end + 1)) {
    if (pending.empty()) {
      QB_TRY(take(bytes.substr(0, end)));
    } else {
      pending.append(bytes.substr(0, end));
      QB_TRY(take(std::string_view(pending)));
      pending.clear();
    }
  }
  pending.append(bytes);
  return {};
}

// Decimal digits with an optional leading plus sign, fitting 64 bits.
std::optional<std::uint64_t> parse_size(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The steps of a review a failure can come from, in the order their failures are reported when
// several fail: the listing, an object's metadata, the path history, an object's content.
enum class Stage { Listing, Metadata, Paths, Content };

struct StageFailure {
  Stage stage;
  std::string message;
};

// What one reader found: skipped labels and files in its accumulator, and the findings of each
// object that had any, with its id.
struct ReaderFindings {
  ScanAccumulator accumulator;
  std::vector<std::pair<std::string, std::vector<SecretFinding>>> findings;
};

// Reads the objects of the chunks in `source` through one `cat-file --batch` and applies the
// content rules to the blobs and commits; other kinds are read past. Each object's label and
// content are dropped once it is examined.
std::expected<ReaderFindings, StageFailure> read_objects(const RepoContext& context, ChunkQueue& source,
                                                         FindingLocation where) {
  auto started = Conversation::start(context, source);
  if (!started) {
    source.abandon();
    return std::unexpected(StageFailure{Stage::Metadata, std::move(started).error()});
  }
  Conversation& conversation = **started;
  // A Git that stopped answering may have run out of memory: say so rather than what it left unsaid.
  auto failed = [&](Stage stage, std::string error) {
    return std::unexpected(StageFailure{stage, conversation.explain(std::move(error))});
  };
  BufferedReader& reader = conversation.reader();
  ReaderFindings found;
  std::string content;
  while (ChunkPtr chunk = conversation.next()) {
    for (ObjectInfo& object : chunk->objects) {
      auto header = reader.read_line();
      if (!header) return failed(Stage::Content, "Could not read a Git object header: " + header.error());
      const auto fields = split_white_space(*header);
      // A missing object is answered "{id} missing".
      if (fields.size() != 3) return failed(Stage::Metadata, "Git returned invalid object metadata for " + object.oid);
      if (fields[0] != object.oid) return failed(Stage::Content, "Git returned an invalid object header for " + object.oid);
      auto size = parse_size(fields[2]);
      if (!size) return failed(Stage::Metadata, "Git returned an invalid object size for " + object.oid);
      object.size = *size;

      if (fields[1] == "blob" || fields[1] == "commit") {
        object.kind = fields[1] == "blob" ? ObjectKind::Blob : ObjectKind::Commit;
        content.clear();
        if (object.size <= kWholeObjectLimit) {
          if (auto read = reader.read_exact(static_cast<std::size_t>(object.size), content); !read) {
            return failed(Stage::Content, "Could not read Git " + std::string(fields[1]) + " " + object.oid + ": " + read.error());
          }
        } else {
          std::uint64_t rest = object.size;
          if (object.kind == ObjectKind::Blob) {
            if (auto read = reader.read_exact(kLargeBlobPrefix, content); !read) {
              return failed(Stage::Content, "Could not inspect large Git blob " + object.oid + ": " + read.error());
            }
            rest -= kLargeBlobPrefix;
          }
          if (auto dropped = reader.discard(rest); !dropped) {
            return failed(Stage::Content, "Could not discard Git object bytes: " + dropped.error());
          }
        }
        const std::size_t before = found.accumulator.findings().size();
        examine_object(object, content, where, found.accumulator);
        if (found.accumulator.findings().size() > before) {
          found.findings.emplace_back(object.oid, found.accumulator.take_findings(before));
        }
      } else if (auto dropped = reader.discard(object.size); !dropped) {
        // Trees and tags hold nothing the rules read.
        return failed(Stage::Content, "Could not discard Git object bytes: " + dropped.error());
      }

      std::string end_byte;
      if (auto read = reader.read_exact(1, end_byte); !read) {
        return failed(Stage::Content, "Could not finish reading Git object " + object.oid + ": " + read.error());
      }
      if (end_byte != "\n") return failed(Stage::Content, "Git returned malformed object data for " + object.oid);
      object.paths = {};
    }
  }
  if (auto finished = conversation.finish(); !finished) {
    return std::unexpected(StageFailure{Stage::Content, std::move(finished).error()});
  }
  return found;
}

// The object phase of a scan: objects are added as they are listed and read meanwhile, in the
// order they come, by up to `max_processes` readers, a further one started each time
// `min_objects_per_process` more objects are listed. Findings are put in object id order at the
// end, so the answer is the one a reading in id order would give. What it holds is bounded by
// the chunk queues, not by the number of objects; every reader thread is joined, and every Git
// ended, before it is gone.
class ObjectReading {
 public:
  ObjectReading(const RepoContext& context, FindingLocation where, const ScanOptions& options)
      : context_(context),
        where_(where),
        max_readers_(std::max<std::size_t>(1, options.max_processes)),
        per_reader_(std::max<std::size_t>(1, options.min_objects_per_process)),
        chunk_objects_(std::min(kChunkObjects, per_reader_)) {}
  ObjectReading(const ObjectReading&) = delete;
  ObjectReading& operator=(const ObjectReading&) = delete;
  ~ObjectReading() {
    listed_.abandon();
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  /// False once the reading was given up (a reader failed).
  bool add(ObjectInfo object) {
    if (threads_.empty() && !start_reader()) return false;
    if (!chunk_) chunk_ = std::make_shared<Chunk>();
    chunk_->requests.append(object.oid);
    chunk_->requests += '\n';
    chunk_->bytes += held_bytes(object);
    chunk_->objects.push_back(std::move(object));
    ++count_;
    if (chunk_->objects.size() < chunk_objects_ && chunk_->bytes < kChunkBytes) return true;
    return send();
  }

  /// The last object was added. False once the reading was given up.
  bool close() {
    // Git is started even for an empty list.
    const bool sent = (!threads_.empty() || start_reader()) && send();
    listed_.close();
    return sent;
  }

  /// Ends the reading early.
  void abandon() { listed_.abandon(); }

  /// Waits for the readers. A reader's exception is thrown again here.
  void join() {
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    for (auto& slot : slots_) {
      if (slot->thrown) std::rethrow_exception(std::exchange(slot->thrown, nullptr));
    }
  }

  /// After `join`: the readers' first failure by stage, if any.
  [[nodiscard]] std::optional<StageFailure> failure() const {
    std::optional<StageFailure> first;
    for (const auto& slot : slots_) {
      if (slot->result && !*slot->result && (!first || slot->result->error().stage < first->stage)) {
        first = slot->result->error();
      }
    }
    return first;
  }

  /// After `join`, when nothing failed: what the readers found, the findings in object id order.
  void deliver(ScanAccumulator& accumulator) {
    std::vector<std::pair<std::string, std::vector<SecretFinding>>> findings;
    for (auto& slot : slots_) {
      if (!slot->result || !*slot->result) continue;
      auto& found = **slot->result;
      std::move(found.findings.begin(), found.findings.end(), std::back_inserter(findings));
      accumulator.absorb(std::move(found.accumulator));
    }
    std::stable_sort(findings.begin(), findings.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [oid, list] : findings) {
      for (auto& finding : list) accumulator.add(std::move(finding));
    }
  }

 private:
  struct Slot {
    std::optional<std::expected<ReaderFindings, StageFailure>> result;
    std::exception_ptr thrown;
  };

  bool send() {
    if (!chunk_) return true;
    const bool pushed = listed_.push(std::move(chunk_));
    chunk_.reset();
    if (!pushed) return false;
    while (threads_.size() < max_readers_ && count_ >= (threads_.size() + 1) * per_reader_) {
      try {
        add_reader();
      } catch (const std::system_error&) {
        break;  // no thread to spare: the readers there are do it
      }
    }
    return true;
  }

  // The first reader, started with the first object (or at the end of an empty list), so no Git
  // waits idle while a listing has yet to name anything.
  bool start_reader() {
    try {
      add_reader();
      return true;
    } catch (const std::system_error& error) {
      slots_.push_back(std::make_unique<Slot>());
      slots_.back()->result =
          std::unexpected(StageFailure{Stage::Metadata, std::string("Could not start Git object scanning: ") + error.what()});
      listed_.abandon();
      return false;
    }
  }

  void add_reader() {
    slots_.push_back(std::make_unique<Slot>());
    Slot* slot = slots_.back().get();
    try {
      threads_.emplace_back(process::with_thread_bounds([this, slot] {
        try {
          slot->result = read_objects(context_, listed_, where_);
        } catch (...) {
          slot->thrown = std::current_exception();
          listed_.abandon();
        }
      }));
    } catch (...) {
      slots_.pop_back();
      throw;
    }
  }

  const RepoContext& context_;
  FindingLocation where_;
  std::size_t max_readers_;
  std::size_t per_reader_;
  std::size_t chunk_objects_;
  ChunkQueue listed_{kListedBytes};
  ChunkPtr chunk_;
  std::uint64_t count_ = 0;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::thread> threads_;
};

}  // namespace

ReachableObjectsParser::ReachableObjectsParser(ListedObjectSink emit, std::optional<bool> zero_separated)
    : emit_(std::move(emit)), zero_(zero_separated) {}

Result<void> ReachableObjectsParser::feed(std::string_view bytes) {
  if (!zero_) {
    // The first record's end tells the form: a zero byte, or a line feed.
    const std::size_t end = bytes.find_first_of(std::string_view("\0\n", 2));
    if (end == std::string_view::npos) {
      pending_.append(bytes);
      return {};
    }
    zero_ = bytes[end] == '\0';
  }
  return take_records(pending_, bytes, *zero_ ? '\0' : '\n', [this](std::string_view record) { return take(record); });
}

Result<void> ReachableObjectsParser::finish() && {
  if (!pending_.empty()) QB_TRY(take(pending_));
  return emit_current();
}

Result<void> ReachableObjectsParser::emit_current() {
  if (!current_) return {};
  ListedObject listed = std::move(*current_);
  current_.reset();
  std::sort(listed.paths.begin(), listed.paths.end());
  listed.paths.erase(std::unique(listed.paths.begin(), listed.paths.end()), listed.paths.end());
  return emit_(std::move(listed));
}

Result<void> ReachableObjectsParser::take(std::string_view record) {
  if (zero_.value_or(false)) {
    // An id's record goes on until the next id.
    if (record.empty()) return {};
    if (record.size() >= 5 && record.starts_with("path=")) {
      if (current_) current_->paths.push_back(text::lossy_utf8(record.substr(5)));
      return {};
    }
    std::string oid = QB_TRY(parse_git_oid(text::lossy_utf8(record)));
    QB_TRY(emit_current());
    current_.emplace(ListedObject{std::move(oid), {}});
    return {};
  }
  if (record.ends_with('\r')) record.remove_suffix(1);
  if (record.empty()) return {};
  const std::size_t space = record.find(' ');
  current_.emplace(ListedObject{QB_TRY(parse_git_oid(record.substr(0, space))), {}});
  if (space != std::string_view::npos && space + 1 < record.size()) {
    current_->paths.push_back(text::lossy_utf8(record.substr(space + 1)));
  }
  return emit_current();
}

Result<ObjectMap> parse_reachable_objects(std::string_view output) {
  ObjectMap map;
  ReachableObjectsParser parser(
      [&](ListedObject&& listed) -> Result<void> {
        auto& paths = map[std::move(listed.oid)];
        for (auto& path : listed.paths) paths.insert(std::move(path));
        return {};
      },
      output.find('\0') != std::string_view::npos);
  QB_TRY(parser.feed(output));
  QB_TRY(std::move(parser).finish());
  return map;
}

namespace {

// A history listing, handed to `consume` as Git writes it: it grows with the history, so it is
// neither held whole nor capped (standard error is).
Result<void> listing(const git::Command& base, std::initializer_list<std::string_view> args, const process::Sink& consume,
                     std::string_view label) {
  git::Command cmd = base;
  for (auto item : args) cmd.arg(std::string(item));
  return git::streamed_output(std::move(cmd), consume, kHistoryErrorCap, label);
}

Result<models::PublishScanResult> scan_revision(const fs::path& project, const std::string& revision,
                                                const ScanOptions& options) {
  const RepoContext context{project, std::nullopt, std::nullopt};
  ScanAccumulator accumulator;
  // The path history needs nothing of the object listing: it runs meanwhile, keeping only the
  // environment files it names, and its failure is reported only after those of the listing steps,
  // as if it ran after them. It ends early when they fail.
  std::atomic<bool> abandoned{false};
  std::vector<std::string> environment_files;
  std::optional<Result<void>> history_run;
  auto list_history = [&] {
    std::string pending;
    auto keep = [&](std::string_view record) -> Result<void> {
      std::string path = text::lossy_utf8(record);
      if (!path.empty() && is_environment_file(path)) environment_files.push_back(std::move(path));
      return {};
    };
    auto take = [&](std::string_view bytes) -> Result<void> {
      if (abandoned.load()) return fail("Could not enumerate historical Git paths: the scan ended");
      return take_records(pending, bytes, '\0', keep);
    };
    try {
      history_run = listing(context.command(),
                            {"-c", "core.deltaBaseCacheLimit=32m", "log", "-m", "--format=", "--name-only", "-z", "--no-renames",
                             revision, "--"},
                            take, "Could not enumerate historical Git paths");
      if (*history_run && !pending.empty()) (void)keep(pending);
    } catch (const std::exception& error) {
      history_run = fail(std::string("Could not enumerate historical Git paths: ") + error.what());
    }
  };
  std::thread history_thread;
  try {
    history_thread = std::thread(process::with_thread_bounds(list_history));
  } catch (const std::system_error&) {
    list_history();
  }
  struct JoinOnExit {
    std::thread& thread;
    std::atomic<bool>& abandoned;
    ~JoinOnExit() {
      abandoned.store(true);
      if (thread.joinable()) thread.join();
    }
  } join_history{history_thread, abandoned};

  // Each object is read while the listing goes on, in the order Git lists them, and carries its
  // label with it: nothing of the listing is kept beyond the objects on their way.
  ObjectReading reading(context, FindingLocation::History, options);
  bool cut = false;
  ReachableObjectsParser parser([&](ListedObject&& listed) -> Result<void> {
    if (reading.add(ObjectInfo{std::move(listed.oid), std::move(listed.paths), 0, ObjectKind::Blob})) return {};
    cut = true;
    return fail("Could not enumerate the reachable Git objects: the scan ended");
  });
  // Git keeps every object it has listed; of its cache of delta bases (96 MB by default) a third
  // reads as fast, and the rest is what a 10 M-object listing needs within Git's memory limit
  // (the path history above alike).
  auto listed = listing(context.command(), {"-c", "core.deltaBaseCacheLimit=32m", "rev-list", "--objects", "-z", revision},
                        [&](std::string_view bytes) { return parser.feed(bytes); }, "Could not enumerate the reachable Git objects");
  if (listed) listed = std::move(parser).finish();
  if (listed && !reading.close()) cut = true;
  if (!listed && !cut) reading.abandon();
  reading.join();
  auto failed = reading.failure();
  if (!listed && (!cut || !failed)) return fail(std::move(listed).error());
  if (failed && failed->stage < Stage::Paths) return fail(std::move(failed->message));

  if (history_thread.joinable()) history_thread.join();
  QB_TRY(std::move(*history_run));
  if (failed) return fail(std::move(failed->message));
  for (auto& path : environment_files) {
    accumulator.add(environment_finding(std::move(path), FindingLocation::History));
  }
  reading.deliver(accumulator);
  return std::move(accumulator).finish(true, "commit:" + revision);
}

// The scan's private folder, removed with its content when the scan ends, or by the next start
// when this run ends first.
struct ScanDirectory {
  static Result<platform::scratch::Folder> create() {
    return platform::scratch::Folder::create(platform::scratch::Purpose::Scan);
  }
};

// Creates a file of the scan directory with `content`.
Result<void> write_new_file(const fs::path& path, std::string_view content) {
  auto file = platform::fs::open(path.string(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!file) return fail(file.error().reason());
  if (auto written = platform::fs::write_all(file->get(), content); !written) return fail(written.error().reason());
  if (auto closed = file->close(); !closed) return fail(closed.error().reason());
  return {};
}

// The user's own core.excludesFile, from the global configuration or else the system's; none when
// neither sets it. The folder's own configuration is never asked: a value there would make the scan
// read any file of the machine the folder names.
Result<std::optional<std::string>> outside_excludes_file(const RepoContext& context) {
  for (const char* scope : {"--global", "--system"}) {
    git::Command cmd = context.command();
    for (const char* item : {"config", scope, "--includes", "--path", "--get", "core.excludesFile"}) cmd.arg(item);
    cmd.out = process::Stdio::Pipe;
    cmd.err = process::Stdio::Pipe;
    auto run = process::run_to_end(cmd);
    if (!run) return fail("Could not inspect global Git ignore rules: " + run.error().message);
    if (git::ran_out_of_memory(cmd, run->status, run->err)) {
      return fail("Could not inspect global Git ignore rules: " + git::memory_message(cmd));
    }
    if (run->status.success()) return std::optional<std::string>(git::trimmed(std::move(run->out)));
  }
  return std::optional<std::string>();
}

// The user's global ignore rules: core.excludesFile, or the platform's default location. A file
// that cannot be read, or is larger than any real list of rules, adds nothing.
Result<std::string> global_ignore_rules(const RepoContext& context) {
  fs::path file;
  if (auto configured = QB_TRY(outside_excludes_file(context))) {
    if (configured->empty()) return std::string();
    file = *configured;
  } else {
    const char* config_home = ::getenv("XDG_CONFIG_HOME");
    const char* home = ::getenv("HOME");
    if (config_home != nullptr && *config_home != '\0') {
      file = fs::path(config_home) / "git/ignore";
    } else if (home != nullptr && *home != '\0') {
      file = fs::path(home) / ".config/git/ignore";
    } else {
      return std::string();
    }
  }
  auto content = platform::fs::read_bounded(file.string(), kIgnoreFileLimit);
  if (!content) return std::string();
  std::string rules = std::move(*content);
  if (rules.empty() || rules.back() != '\n') rules += '\n';
  return rules;
}

// Copies the project's index (when it has one) to `destination`, the snapshot's temporary index.
// Its entries name objects of the project, which the snapshot borrows.
Result<void> copy_project_index(const fs::path& project, const fs::path& destination) {
  const std::string reported =
      git::trimmed(QB_TRY(git::output(project, {"rev-parse", "--git-path", "index"}, "Could not locate the Git index")));
  auto bytes = platform::fs::read_bounded(git::resolve_reported_path(project, reported).string(), kIndexFileLimit);
  if (!bytes && bytes.error().not_found()) return {};
  if (!bytes) return fail("Could not copy the Git index into the safety snapshot: " + bytes.error().reason());
  auto written = write_new_file(destination, *bytes);
  if (!written) return fail("Could not copy the Git index into the safety snapshot: " + written.error());
  return {};
}

Result<models::PublishScanResult> scan_initial_tree(const fs::path& project, bool repository_exists,
                                                    const ScanOptions& options) {
  auto scratch = ScanDirectory::create();
  if (!scratch) return fail("Could not create a temporary Git index: " + scratch.error());
  const fs::path& temp = scratch->path();
  const fs::path index = temp / "index";

  RepoContext context{project, std::nullopt, std::nullopt};
  if (repository_exists) {
    const std::string reported = git::trimmed(
        QB_TRY(git::output(project, {"rev-parse", "--git-path", "objects"}, "Could not locate the Git object directory")));
    std::error_code error;
    const fs::path objects = fs::canonical(git::resolve_reported_path(project, reported), error);
    if (error) return fail("Could not resolve the Git object directory: " + error.message());
    fs::create_directories(temp / "objects/info", error);
    if (error) return fail("Could not create the temporary object directory: " + error.message());
    // Git reads quoted entries, so a path with a line break cannot split the list.
    auto written = write_new_file(temp / "objects/info/alternates", git::alternate_entry(objects) + "\n");
    if (!written) return fail("Could not configure temporary Git object storage: " + written.error());
    context.objects = temp / "objects";
    // The publish stages into the project's own index, so the snapshot starts from a copy of it:
    // paths staged before any ignore rule existed are reviewed as they would be uploaded.
    QB_TRY(copy_project_index(project, index));
  } else {
    QB_TRY(git::init_isolated_bare(temp / "repo.git", "Could not initialize the temporary Git repository"));
    context.repository = temp / "repo.git";
  }

  const bool default_ignore = QB_TRY(needs_default_gitignore(project));
  {
    std::error_code error;
    fs::create_directory(temp / "hooks", error);
    if (error) return fail("Could not isolate Git hooks for the safety snapshot: " + error.message());
  }
  std::optional<fs::path> combined;
  if (default_ignore) {
    std::string rules = QB_TRY(global_ignore_rules(context));
    rules += DEFAULT_GITIGNORE;
    combined = temp / "combined-ignore";
    auto written = write_new_file(*combined, rules);
    if (!written) return fail("Could not write the combined Git ignore rules: " + written.error());
  }

  // Commands that work on the temporary index.
  auto staged = [&](std::initializer_list<std::string_view> args) {
    git::Command cmd = context.command();
    cmd.set_env("GIT_INDEX_FILE", index.string());
    cmd.arg("-c").arg("core.hooksPath=" + (temp / "hooks").string());
    // A split index would write its shared part into the project's repository.
    cmd.arg("-c").arg("core.splitIndex=false");
    if (context.repository) cmd.set_env("GIT_WORK_TREE", project.string());
    if (combined) cmd.arg("-c").arg("core.excludesFile=" + combined->string());
    for (auto item : args) cmd.arg(std::string(item));
    return cmd;
  };
  QB_TRY(git::checked_output(staged({"-c", "core.autocrlf=false", "add", "-A", "--", "."}),
                             "Could not stage the files into the safety snapshot"));
  if (default_ignore) {
    git::Command hash = context.command();
    for (const char* item : {"hash-object", "-w", "--stdin"}) hash.arg(item);
    const std::string blob = git::trimmed(
        QB_TRY(git::checked_output_with_input(std::move(hash), DEFAULT_GITIGNORE, "Could not hash the generated .gitignore")));
    QB_TRY(git::checked_output(staged({"update-index", "--add", "--cacheinfo", "100644," + blob + ",.gitignore"}),
                               "Could not add the generated .gitignore to the snapshot"));
  }
  const std::string tree =
      git::trimmed(QB_TRY(git::checked_output(staged({"write-tree"}), "Could not write the safety snapshot")));

  git::Command list = context.command();
  for (const char* item : {"ls-tree", "-r", "-z", "--full-tree"}) list.arg(item);
  list.arg(tree);
  const std::string listing = QB_TRY(git::checked_output(std::move(list), "Could not enumerate the safety snapshot"));
  ObjectMap map;
  std::size_t at = 0;
  while (at < listing.size()) {
    std::size_t end = listing.find('\0', at);
    if (end == std::string::npos) end = listing.size();
    const std::string_view record = std::string_view(listing).substr(at, end - at);
    at = end + 1;
    const std::size_t tab = record.find('\t');
    if (record.empty() || tab == std::string_view::npos) continue;
    const std::string head = text::lossy_utf8(record.substr(0, tab));
    const auto fields = split_white_space(head);
    if (fields.size() < 3 || fields[1] != "blob") continue;
    map[std::string(fields[2])].insert(text::lossy_utf8(record.substr(tab + 1)));
  }

  ScanAccumulator accumulator;
  ObjectReading reading(context, FindingLocation::Worktree, options);
  for (auto entry = map.begin(); entry != map.end();) {
    auto node = map.extract(entry++);
    if (!reading.add(ObjectInfo{std::move(node.key()), {node.mapped().begin(), node.mapped().end()}, 0, ObjectKind::Blob})) break;
  }
  (void)reading.close();
  reading.join();
  if (auto failed = reading.failure()) return fail(std::move(failed->message));
  reading.deliver(accumulator);
  return std::move(accumulator).finish(false, "tree:" + tree);
}

}  // namespace

Result<std::string> parse_git_oid(std::string_view text) {
  const bool hex = std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  if ((text.size() == 40 || text.size() == 64) && hex) return std::string(text);
  return fail("Git returned an invalid object identifier");
}

Result<bool> needs_default_gitignore(const fs::path& project) {
  auto entry = platform::fs::stat_if_exists((project / ".gitignore").string(), platform::fs::Follow::No);
  if (!entry) return fail("Could not inspect the local .gitignore: " + entry.error().reason());
  return !entry->has_value();
}

Result<std::vector<std::string>> local_config_keys(const fs::path& project, std::string_view pattern) {
  std::set<std::string> keys;
  for (const char* scope : {"--local", "--worktree"}) {
    git::Command cmd = git::command(project);
    for (const char* item : {"config", scope, "--includes", "--name-only", "--get-regexp"}) cmd.arg(item);
    cmd.arg(std::string(pattern));
    if (auto refused = git::refusal(cmd)) return fail(std::string("Could not inspect ") + scope + " Git configuration: " + *refused);
    cmd.out = process::Stdio::Pipe;
    cmd.err = process::Stdio::Pipe;
    auto run = process::run_to_end(cmd);
    if (!run) return fail(std::string("Could not inspect ") + scope + " Git configuration: " + run.error().message);
    if (run->status.code() == 1) continue;
    if (!run->status.success()) {
      return fail(std::string("Could not inspect ") + scope + " Git configuration: " +
                  (git::ran_out_of_memory(cmd, run->status, run->err)
                       ? git::memory_message(cmd)
                       : std::string(text::trim_white_space(text::lossy_utf8(run->err)))));
    }
    const std::string listed = text::lossy_utf8(run->out);
    std::istringstream lines(listed);
    for (std::string line; std::getline(lines, line);) {
      std::string key(text::trim_white_space(line));
      if (!key.empty()) keys.insert(std::move(key));
    }
  }
  return std::vector<std::string>(keys.begin(), keys.end());
}

Result<void> reject_executable_local_config(const fs::path& project) {
  auto join = [](const std::vector<std::string>& keys) {
    std::string joined;
    for (const auto& key : keys) joined += (joined.empty() ? "" : ", ") + key;
    return joined;
  };
  const auto executable = QB_TRY(local_config_keys(project, kExecutableConfig));
  if (!executable.empty()) {
    return fail(
        "Automatic publishing is disabled because this repository configures executable or redirecting Git settings: " +
        join(executable));
  }
  const auto promisor = QB_TRY(local_config_keys(project, kPromisorConfig));
  if (!promisor.empty()) {
    return fail(
        "Automatic publishing is disabled for partial-clone or promisor repositories because all reviewed objects must "
        "already exist locally: " +
        join(promisor));
  }
  return {};
}

namespace {

Result<models::PublishScanResult> scan_folder(const fs::path& project, const ScanOptions& options) {
  struct stat info;
  if (::stat((project / ".git").c_str(), &info) != 0) return scan_initial_tree(project, false, options);

  if (auto verified = git::verify_publish_repository(project, kVerifyLabel); !verified) {
    return fail("The folder contains an invalid or unsupported Git repository: " + verified.error());
  }
  const std::string grafts = git::trimmed(
      QB_TRY(git::output(project, {"rev-parse", "--git-path", "info/grafts"}, "Could not inspect Git history overrides")));
  const fs::path graft_path = git::resolve_reported_path(project, grafts);
  struct stat graft;
  if (::stat(graft_path.c_str(), &graft) == 0 && S_ISREG(graft.st_mode) && graft.st_size >= 1) {
    return fail("Git graft files are not supported because they can hide history from the safety scan");
  }
  QB_TRY(reject_executable_local_config(project));

  if (!QB_TRY(git::succeeds(project, {"rev-parse", "--verify", "HEAD"}, "Could not inspect the committed revision"))) {
    return scan_initial_tree(project, true, options);
  }
  git::Command head = git::command(project);
  head.arg("rev-parse").arg("HEAD");
  const std::string revision =
      git::trimmed(QB_TRY(git::checked_output(std::move(head), "Could not resolve the committed revision")));
  return scan_revision(project, revision, options);
}

}  // namespace

Result<models::PublishScanResult> scan_publish(const fs::path& project, const ScanOptions& options) {
  Result<models::PublishScanResult> result = fail("");
  try {
    result = scan_folder(project, options);
  } catch (const std::bad_alloc&) {
    result = fail("Could not review " + project.string() + ": the program ran out of memory while reading its objects");
  }
  // What the review took goes back to the system, not only to the allocator.
  ::malloc_trim(0);
  return result;
}

}  // namespace quillbox::secrets
