#pragma once
// The safety scan: looks for credentials in everything a publish would upload.
//
// The content half (rules, `scan_text`, environment files, LFS pointers, the content rules and
// `ScanAccumulator`) knows nothing of Git. The Git half (`scan_publish`) enumerates every blob and
// commit message reachable from HEAD, or, for a folder without a commit, stages the working tree
// into a temporary index and object store, and feeds each object to the content rules once.
//
// A finding never carries the matched text: only its length in characters. Nothing the scan
// reads is logged or put into an error message.
//
// The rule table is compiled once per process (thread-safe static initialisation) and then only
// read; each scan owns its accumulator, so scans may run concurrently.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "models.hpp"
#include "result.hpp"

namespace quillbox::secrets {

using models::FindingLocation;
using models::FindingSeverity;

/// One secret rule of the fixed table.
struct Rule {
  std::string_view name;
  const void* regex;  ///< the compiled pattern (pcre2_code_8), owned by the table
  FindingSeverity severity;
};

/// The eleven rules in table order, compiled on first use and shared for the life of the process.
[[nodiscard]] const std::vector<Rule>& rules();

/// The leftmost match of `rule` in `text` (valid UTF-8) at or after byte `from`: its start and length
/// in bytes. Exposed for the benchmark's and tests' use of single rules.
struct Match {
  std::size_t start = 0;
  std::size_t length = 0;
};
[[nodiscard]] std::optional<Match> find(const Rule& rule, std::string_view text, std::size_t from = 0);

/// Everything one scan collects; turned into the answer by `finish`.
class ScanAccumulator {
 public:
  /// Records a text object that was not inspected (once per label).
  void skip(const std::string& label);
  void add(models::SecretFinding finding) { findings_.push_back(std::move(finding)); }
  void count_file() { ++files_; }
  /// Adds what another accumulator of the same scan collected (its findings after this one's).
  void absorb(ScanAccumulator&& other);
  /// Takes the findings from position `start` on out of the accumulator (those of one object).
  [[nodiscard]] std::vector<models::SecretFinding> take_findings(std::size_t start);
  [[nodiscard]] const std::vector<models::SecretFinding>& findings() const { return findings_; }
  [[nodiscard]] std::uint64_t files() const { return files_; }

  /// The answer: skipped labels sorted, duplicate findings dropped (first kept, order otherwise kept).
  [[nodiscard]] models::PublishScanResult finish(bool history_scanned, std::string snapshot) &&;

 private:
  std::vector<std::string> skipped_;
  std::set<std::string> skipped_seen_;
  std::vector<models::SecretFinding> findings_;
  std::uint64_t files_ = 0;
};

/// Scans `text` (valid UTF-8) line by line with every rule; findings go to `accumulator`.
void scan_text(std::string_view text, std::string_view label, FindingLocation where, ScanAccumulator& accumulator);

/// Whether the final component of `path` names an environment file (".env", ".env.*" but not
/// ".env.example"; case-sensitive).
[[nodiscard]] bool is_environment_file(std::string_view path);

/// Whether `content` (valid UTF-8) is a Git LFS pointer file.
[[nodiscard]] bool is_lfs_pointer(std::string_view content);

/// Objects larger than this are not held whole: a blob is judged by its first `kLargeBlobPrefix`
/// bytes, a commit is skipped.
inline constexpr std::uint64_t kWholeObjectLimit = 1048576;
inline constexpr std::size_t kLargeBlobPrefix = 8192;

enum class ObjectKind { Blob, Commit };

/// An object a scan reads: `paths` sorted in byte order, possibly empty.
struct ObjectInfo {
  std::string oid;
  std::vector<std::string> paths;
  std::uint64_t size = 0;
  ObjectKind kind = ObjectKind::Blob;
};

/// The name of an object in findings and in the skipped list.
[[nodiscard]] std::string object_label(const ObjectInfo& object);

/// The content rules for one object. `content` is the whole object when its size is at most
/// `kWholeObjectLimit`; otherwise the first `kLargeBlobPrefix` bytes of a blob, and ignored for a
/// commit.
void examine_object(const ObjectInfo& object, std::string_view content, FindingLocation where,
                    ScanAccumulator& accumulator);

/// The largest Git index the scan copies and the publish keeps a backup of (about two million
/// paths); a larger one fails the operation instead of being held in memory.
inline constexpr std::size_t kIndexFileLimit = 256u << 20;
/// The largest global ignore file the scan reads; a larger one adds no rules, as an unreadable one.
inline constexpr std::size_t kIgnoreFileLimit = 1u << 20;

/// The default `.gitignore` (146 bytes), staged into a snapshot when a folder has none.
inline constexpr std::string_view DEFAULT_GITIGNORE =
    "node_modules/\ndist/\nbuild/\nout/\n.next/\n.nuxt/\n.cache/\ncoverage/\ntarget/\nPods/\n.DS_Store\n"
    ".env\n.env.*\n!.env.example\n*.log\n__pycache__/\nvenv/\n.venv/\n";

/// Label of the repository check inside the scan and the publish preparation.
inline constexpr std::string_view kVerifyLabel = "Could not verify the project Git repository";

/// How a scan may spread its object reading. The answer does not depend on it.
struct ScanOptions {
  std::size_t max_processes = 4;  ///< cat-file processes (and threads) per object phase
  std::size_t min_objects_per_process = 1024;  ///< each further process once this many more objects are listed
};

/// The safety scan of a project folder (blocking).
[[nodiscard]] Result<models::PublishScanResult> scan_publish(const std::filesystem::path& project,
                                                             const ScanOptions& options = {});

/// Refuses repositories whose local configuration runs programs, redirects Git or may leave
/// objects missing.
[[nodiscard]] Result<void> reject_executable_local_config(const std::filesystem::path& project);

/// True when the project has no `.gitignore` entry of any kind.
[[nodiscard]] Result<bool> needs_default_gitignore(const std::filesystem::path& project);

/// Names of the local and worktree configuration keys matching `pattern`, sorted, unique.
[[nodiscard]] Result<std::vector<std::string>> local_config_keys(const std::filesystem::path& project,
                                                                 std::string_view pattern);

/// Object ids and their paths, both in byte order.
using ObjectMap = std::map<std::string, std::set<std::string>>;

/// One record of the object listing: an id and the paths named with it (sorted, no duplicates).
struct ListedObject {
  std::string oid;
  std::vector<std::string> paths;
};
using ListedObjectSink = std::function<Result<void>(ListedObject&&)>;

/// `rev-list --objects` output that arrives in pieces, handed on a record at a time and holding no
/// more of it than one unfinished record: zero-separated tokens ("path=" tokens name paths of the
/// object before them), or lines of an id and an optional path after the first space. The form is
/// known from the start, or told by the first record's end.
class ReachableObjectsParser {
 public:
  explicit ReachableObjectsParser(ListedObjectSink emit, std::optional<bool> zero_separated = std::nullopt);
  [[nodiscard]] Result<void> feed(std::string_view bytes);
  [[nodiscard]] Result<void> finish() &&;

 private:
  [[nodiscard]] Result<void> take(std::string_view record);
  [[nodiscard]] Result<void> emit_current();
  ListedObjectSink emit_;
  std::optional<bool> zero_;
  std::string pending_;
  std::optional<ListedObject> current_;
};

/// The whole listing as one map (an id listed twice has the paths of both records).
[[nodiscard]] Result<ObjectMap> parse_reachable_objects(std::string_view output);

/// An object id as Git printed it: exactly 40 or 64 hexadecimal digits.
[[nodiscard]] Result<std::string> parse_git_oid(std::string_view text);

}  // namespace quillbox::secrets
