#pragma once
// The content half of the safety scan: the fixed rule table, text scanning, environment files,
// LFS pointers, the content rules for one object and `ScanAccumulator`. It knows nothing of Git.
//
// A finding never carries the matched text: only its length in characters. Nothing the scan
// reads is logged or put into an error message.
//
// The rule table is compiled once per process (thread-safe static initialisation) and then only
// read; each scan owns its accumulator, so scans may run concurrently.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "models.hpp"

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
/// The finding for an environment file at `path`: pushed with the snapshot, or in the history.
[[nodiscard]] models::SecretFinding environment_finding(std::string path, FindingLocation where);

}  // namespace quillbox::secrets
