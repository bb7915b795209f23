// The safety scan: the rule table and content rules on texts, then whole scans of repositories
// and folders made by the test with the real /usr/bin/git.
#include "secrets.hpp"

#include <signal.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ranges>
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git.hpp"
#include "platform/process.hpp"
#include "support/files.hpp"
#include "support/git_fixtures.hpp"

namespace quillbox::models {
// Readable failure output.
void PrintTo(const SecretFinding& f, std::ostream* out) {
  *out << "{" << f.file << ", " << (f.line ? std::to_string(*f.line) : "null") << ", " << f.rule << ", " << f.match
       << ", " << (f.severity == FindingSeverity::Critical ? "critical" : "warning") << ", "
       << (f.where == FindingLocation::Worktree ? "worktree" : "history") << ", " << f.canOverride << "}";
}
}  // namespace quillbox::models

namespace quillbox::secrets {
namespace {

namespace fs = std::filesystem;
using models::FindingLocation;
using models::FindingSeverity;
using models::SecretFinding;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using quillbox::testing::commit_file;
using quillbox::testing::git_in;
using quillbox::testing::import_commit;
using quillbox::testing::make_repo;

std::string repeat(char c, std::size_t n) { return std::string(n, c); }
std::string alnum(std::size_t n) {
  static constexpr std::string_view chars = "aB3dE5gH7jK9mN1pQ2sT4vW6yZ8";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += chars[i % chars.size()];
  return out;
}

// The (rule, match) pairs `scan_text` finds in one line.
std::vector<std::pair<std::string, std::string>> scan_line(const std::string& line) {
  ScanAccumulator accumulator;
  scan_text(line, "file", FindingLocation::Worktree, accumulator);
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& finding : accumulator.findings()) found.emplace_back(finding.rule, finding.match);
  return found;
}

std::string redacted(std::size_t characters) { return "[redacted: " + std::to_string(characters) + " characters]"; }

// ---- rules ----

TEST(SecretRules, TableIsFixed) {
  const auto& table = rules();
  ASSERT_EQ(table.size(), 11u);
  EXPECT_EQ(&table, &rules());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].severity, i == 10 ? FindingSeverity::Warning : FindingSeverity::Critical) << table[i].name;
  }
}

TEST(SecretRules, MatchesAndNearMisses) {
  struct Case {
    std::string line;
    std::string rule;  // "" when no rule may match
    std::size_t characters = 0;
  };
  const std::string gh36 = alnum(36);
  const std::vector<Case> cases = {
      {"-----BEGIN RSA PRIVATE KEY-----", "Private key block", 31},
      {"x-----BEGIN PRIVATE KEY-----x", "Private key block", 27},
      {"-----BEGIN PGP PRIVATE KEY BLOCK-----", "Private key block", 37},
      {"-----BEGIN PUBLIC KEY-----", ""},
      {"-----BEGIN rsa PRIVATE KEY-----", ""},
      {"token ghp_" + gh36, "GitHub token", 40},
      {"gho_" + alnum(50) + ".", "GitHub token", 54},
      {"ghp_" + alnum(35), ""},
      {"ghx_" + gh36, ""},
      {"xghp_" + gh36, ""},
      // A letter with an accent is a word character: no boundary before the prefix.
      {"\xC3\xA9ghp_" + gh36, ""},
      {"github_pat_" + alnum(22) + "_" + alnum(5), "GitHub token", 39},
      {"github_pat_" + alnum(21), ""},
      {"AKIA" + repeat('Q', 16), "AWS access key ID", 20},
      {"id=ASIA" + repeat('7', 16) + ";", "AWS access key ID", 20},
      {"AKIA" + repeat('Q', 17), ""},
      {"AKIA" + repeat('q', 16), ""},
      {"aws_secret_access_key = " + alnum(40), "AWS secret key assignment", 64},
      {"AWS_SECRET_ACCESS_KEY:" + alnum(30), "AWS secret key assignment", 52},
      // U+017F LATIN SMALL LETTER LONG S folds to s.
      {"aws_\xC5\xBF" "ecret_access_key=" + alnum(30), "AWS secret key assignment", 52},
      {"aws_secret_access_key = " + alnum(29), ""},
      {"xoxb-" + alnum(10), "Slack token", 15},
      {"xoxp-12345-abcde-fghij", "Slack token", 22},
      {"xoxc-" + alnum(12), ""},
      {"xoxb-" + alnum(9), ""},
      {"AIza" + repeat('x', 35), "Google API key", 39},
      {"AIza" + repeat('x', 34), ""},
      {"AIza" + repeat('x', 36), ""},
      {"sk-ant-" + alnum(20), "Anthropic API key", 27},
      {"sk-ant-" + alnum(19), ""},
      {"sk-" + alnum(40), "OpenAI API key", 43},
      {"sk-proj-" + alnum(40), "OpenAI API key", 48},
      {"sk-" + alnum(39), ""},
      {"sk_live_" + alnum(16), "Stripe live key", 24},
      {"rk_live_" + alnum(24), "Stripe live key", 32},
      {"pk_live_" + alnum(24), ""},
      {"sk_test_" + alnum(24), ""},
      {"npm_" + alnum(36), "npm token", 40},
      {"npm_" + alnum(37), ""},
      {"password = \"12345678\"", "Generic secret assignment", 21},
      {"PASSWORD:'12345678'", "Generic secret assignment", 19},
      {"client_secret: 'abcdefgh'", "Generic secret assignment", 18},
      {"\"api-key\": \"abcdefgh\"", "Generic secret assignment", 20},
      // U+212A KELVIN SIGN folds to k.
      {"api_\xE2\x84\xAA" "ey='abcdefgh'", "Generic secret assignment", 18},
      // White space as Unicode has it, wherever the rules allow it.
      {"password\xC2\xA0=\xE3\x80\x80'abcdefgh'", "Generic secret assignment", 21},
      {"api_key\xE1\xA0\x8E: \"abcdefgh\"", "Generic secret assignment", 20},
      {"aws_secret_access_key\xE2\x80\xA8=\xC2\x85" + alnum(30), "AWS secret key assignment", 54},
      // No boundary between a token and a letter with an accent after it.
      {"ghp_" + gh36 + "\xC3\xA9", ""},
      {"AIza" + repeat('x', 35) + "\xC3\xA9", ""},
      {"password = \"1234567\"", ""},
      {"password = 12345678", ""},
      // Characters, not bytes.
      {"secret='\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9'", "Generic secret assignment", 17},
  };
  for (const auto& c : cases) {
    auto found = scan_line(c.line);
    if (c.rule.empty()) {
      EXPECT_THAT(found, IsEmpty()) << c.line;
    } else {
      EXPECT_THAT(found, ElementsAre(std::make_pair(c.rule, redacted(c.characters)))) << c.line;
    }
  }
}

TEST(SecretRules, LongAnthropicKeyIsAlsoAnOpenAIKey) {
  auto found = scan_line("sk-ant-" + alnum(40));
  EXPECT_THAT(found, ElementsAre(std::make_pair(std::string("Anthropic API key"), redacted(47)),
                                 std::make_pair(std::string("OpenAI API key"), redacted(47))));
}

// ---- scan_text ----

TEST(SecretScanText, LinesLocationsAndOrder) {
  const std::string key = "AKIA" + repeat('Z', 16);
  const std::string token = "ghp_" + alnum(36);
  // Two keys on one line give one finding; CRLF lines count like LF lines; a bare CR stays in the line.
  const std::string text = key + " " + key + "\r\n\r\npassword='12345678' " + token + "\r" + key + "\n" + key;
  ScanAccumulator worktree;
  scan_text(text, "config.yml", FindingLocation::Worktree, worktree);
  std::vector<std::tuple<std::optional<std::uint64_t>, std::string>> seen;
  for (const auto& f : worktree.findings()) {
    EXPECT_EQ(f.file, "config.yml");
    EXPECT_EQ(f.where, FindingLocation::Worktree);
    EXPECT_TRUE(f.canOverride);
    seen.emplace_back(f.line, f.rule);
  }
  using Seen = std::tuple<std::optional<std::uint64_t>, std::string>;
  EXPECT_THAT(seen, ElementsAre(Seen{1, "AWS access key ID"}, Seen{3, "GitHub token"}, Seen{3, "AWS access key ID"},
                                Seen{3, "Generic secret assignment"}, Seen{4, "AWS access key ID"}));

  ScanAccumulator history;
  scan_text(text, "config.yml", FindingLocation::History, history);
  for (const auto& f : history.findings()) EXPECT_EQ(f.line, std::nullopt);
  auto result = std::move(history).finish(true, "commit:x");
  ASSERT_EQ(result.findings.size(), 3u);
  EXPECT_EQ(result.findings[0].rule, "AWS access key ID");
  EXPECT_EQ(result.findings[1].rule, "GitHub token");
  EXPECT_EQ(result.findings[2].rule, "Generic secret assignment");
}

TEST(SecretScanText, MatchesNeverSpanLines) {
  // The whole text matches rule 11 across the first line break; only the third line matches alone.
  ScanAccumulator accumulator;
  scan_text("password:\n'12345678'\nx password = '12345678'\n", "f", FindingLocation::Worktree, accumulator);
  ASSERT_EQ(accumulator.findings().size(), 1u);
  EXPECT_EQ(accumulator.findings()[0].line, 3u);
  ScanAccumulator none;
  scan_text("", "f", FindingLocation::Worktree, none);
  scan_text("aws_secret_access_key =\n" + alnum(40), "f", FindingLocation::Worktree, none);
  EXPECT_THAT(none.findings(), IsEmpty());
}

// ---- environment files, LFS pointers, content rules ----

TEST(SecretContent, EnvironmentFileNames) {
  const std::pair<std::string, bool> cases[] = {
      {".env", true},          {".env.production", true}, {".env.", true},       {"config/.env", true},
      {"a/b/.env.local", true}, {".env.example", false},   {".envrc", false},     {"env", false},
      {".ENV", false},          {"app.env", false},        {"", false},           {"/", false},
      {"x/..", false},          {".env/", true},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(is_environment_file(path), expected) << path;
}

TEST(SecretContent, LfsPointers) {
  const std::string pointer = "version https://git-lfs.github.com/spec/v1\noid sha256:" + repeat('a', 64) +
                              "\nsize 12345\npassword='12345678'\n";
  EXPECT_TRUE(is_lfs_pointer(pointer));
  ScanAccumulator accumulator;
  examine_object({"1234567890abcdef", {"big.bin"}, pointer.size(), ObjectKind::Blob}, pointer,
                 FindingLocation::History, accumulator);
  EXPECT_THAT(accumulator.findings(),
              ElementsAre(SecretFinding{"big.bin", std::nullopt, "Git LFS content was not inspected",
                                        "[LFS pointer redacted]", FindingSeverity::Critical, FindingLocation::History,
                                        false}));
  // Without its size line, or with a CRLF version line, it is ordinary text.
  const std::string no_size = "version https://git-lfs.github.com/spec/v1\noid sha256:abc\npassword='12345678'\n";
  const std::string crlf = "version https://git-lfs.github.com/spec/v1\r\noid sha256:abc\r\nsize 1\r\n";
  EXPECT_FALSE(is_lfs_pointer(no_size));
  EXPECT_FALSE(is_lfs_pointer(crlf));
  ScanAccumulator text;
  examine_object({"1234567890abcdef", {}, no_size.size(), ObjectKind::Blob}, no_size, FindingLocation::Worktree, text);
  ASSERT_EQ(text.findings().size(), 1u);
  EXPECT_EQ(text.findings()[0].rule, "Generic secret assignment");
  EXPECT_EQ(text.findings()[0].file, "blob 1234567890ab");
  EXPECT_EQ(text.findings()[0].line, 3u);
}

TEST(SecretContent, ObjectRules) {
  const std::string token = "ghp_" + alnum(36);
  ScanAccumulator acc;
  // A binary blob named .env: the name finding, counted, nothing more.
  const std::string binary = token + std::string(1, '\0');
  examine_object({"aa", {".env", "z/.env.local"}, binary.size(), ObjectKind::Blob}, binary, FindingLocation::Worktree,
                 acc);
  // Exactly the limit: examined whole (the token is at the very end).
  const std::string at_limit = repeat('x', kWholeObjectLimit - token.size() - 1) + " " + token;
  examine_object({"bb", {"limit.txt"}, at_limit.size(), ObjectKind::Blob}, at_limit, FindingLocation::Worktree, acc);
  // One byte more: judged by its first bytes; text goes to the skipped list, binary does not.
  examine_object({"cc", {"Large.txt"}, kWholeObjectLimit + 1, ObjectKind::Blob}, repeat('y', kLargeBlobPrefix),
                 FindingLocation::Worktree, acc);
  examine_object({"dd", {"large.bin"}, kWholeObjectLimit + 1, ObjectKind::Blob},
                 repeat('y', 100) + std::string(1, '\0') + repeat('y', kLargeBlobPrefix - 101), FindingLocation::Worktree,
                 acc);
  // Invalid UTF-8 text is not inspected; recorded twice, listed once.
  examine_object({"ee", {"latin1.txt"}, 4, ObjectKind::Blob}, "caf\xE9", FindingLocation::Worktree, acc);
  examine_object({"ef", {"latin1.txt"}, 4, ObjectKind::Blob}, "caf\xE8", FindingLocation::Worktree, acc);
  // Commit messages: after the first blank line, invalid bytes replaced; none without a blank line.
  const std::string commit = "tree 1\nauthor a\n\nsubject \xFF " + token + "\n";
  examine_object({"0123456789abcdef", {}, commit.size(), ObjectKind::Commit}, commit, FindingLocation::History, acc);
  const std::string headless = "tree 1\nauthor " + token + "\n";
  examine_object({"0123456789abcdee", {}, headless.size(), ObjectKind::Commit}, headless, FindingLocation::History, acc);
  examine_object({"0123456789abcded", {}, kWholeObjectLimit + 1, ObjectKind::Commit}, "", FindingLocation::History, acc);

  EXPECT_EQ(acc.files(), 6u);
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& f : acc.findings()) seen.emplace_back(f.file, f.rule);
  using Seen = std::pair<std::string, std::string>;
  EXPECT_THAT(seen, ElementsAre(Seen{".env", "Environment file would be pushed"},
                                Seen{"z/.env.local", "Environment file would be pushed"},
                                Seen{"limit.txt", "GitHub token"}, Seen{"commit 0123456789ab message", "GitHub token"}));
  auto result = std::move(acc).finish(false, "tree:t");
  EXPECT_THAT(result.skippedFiles, ElementsAre("Large.txt", "commit 0123456789ab message", "latin1.txt"));
  EXPECT_EQ(result.skipped, 3u);
}

// A commit uploads all of its headers: beside its ids and identities, every other header (a
// merged tag's whole message, a signature, its encoding, anything else, continuation lines
// included) is read as its message is, under the message's label. Signature armour gives nothing.
TEST(SecretContent, CommitHeadersBeyondIdsAndIdentities) {
  const std::string key = "AKIA" + repeat('H', 16);
  const std::string tree = "tree " + repeat('a', 40) + "\n";
  const std::string who = "author A <a@example.com> 1700000000 +0000\ncommitter C <c@example.com> 1700000000 +0000\n";
  const std::string armour = " -----BEGIN PGP SIGNATURE-----\n \n iQEzBAABCAAdFiEE+abc/def0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZab==\n"
                             " =abcd\n -----END PGP SIGNATURE-----\n";
  const struct {
    std::string name;
    std::string commit;
    bool found;
  } cases[] = {
      {"merged tag", tree + "parent " + repeat('b', 40) + "\n" + who + "mergetag object " + repeat('c', 40) +
                         "\n type commit\n tag v1\n tagger T <t@example.com> 1700000000 +0000\n \n release " + key + "\n" +
                         armour + "\nmerge\n",
       true},
      {"merged signed tag", tree + who + "mergetag object " + repeat('c', 40) + "\n type commit\n tag v1\n \n release\n" + armour +
                                "\nmerge\n",
       false},
      {"signature", tree + who + "gpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEzBAABCAAd+/xyz==\n =abcd\n -----END PGP SIGNATURE-----\n\nsigned\n",
       false},
      {"other header", tree + who + "x-note " + key + "\n\nplain\n", true},
      {"continuation line", tree + who + "x-note first\n " + key + "\n\nplain\n", true},
      {"tree naming no id", "tree " + key + "\n" + who + "\nplain\n", true},
      {"no blank line", tree + who + "x-note " + key + "\n", true},
      {"identities", tree + "author " + key + " <a@example.com> 1700000000 +0000\n" + who + "\nplain\n", false},
      {"encoding", tree + who + "encoding " + key + "\n\nplain\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanAccumulator acc;
    examine_object({"0123456789abcdef", {}, c.commit.size(), ObjectKind::Commit}, c.commit, FindingLocation::History, acc);
    std::vector<SecretFinding> expected;
    if (c.found) {
      expected.push_back(SecretFinding{"commit 0123456789ab message", std::nullopt, "AWS access key ID", redacted(20),
                                       FindingSeverity::Critical, FindingLocation::History, true});
    }
    EXPECT_EQ(acc.findings(), expected);
    EXPECT_EQ(acc.files(), 0u);
  }
}

TEST(SecretContent, EmptyAccumulatorFinishes) {
  auto result = ScanAccumulator().finish(true, "commit:abc");
  EXPECT_EQ(result, (models::PublishScanResult{0, 0, {}, true, {}, "commit:abc"}));
}

}  // namespace
}  // namespace quillbox::secrets

// ---- whole scans ----

namespace quillbox::secrets {
namespace {

struct TempDir : quillbox::testing::ScratchDir {
  fs::path path() const { return ScratchDir::path(); }
  fs::path operator/(std::string_view name) const { return path() / name; }
};

void write_at(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  quillbox::testing::write_file(path.string(), content);
}

// Every file under `folder` (the .git directory included) with its bytes and permission bits.
std::map<std::string, std::string> snapshot_of(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    const auto status = entry.symlink_status();
    std::string description = std::to_string(static_cast<int>(status.permissions())) + ":";
    if (fs::is_regular_file(status)) description += quillbox::testing::read_file(entry.path().string());
    files[name] = description;
  }
  return files;
}

SecretFinding finding(std::string file, std::optional<std::uint64_t> line, std::string rule, std::string match,
                      FindingLocation where, FindingSeverity severity = FindingSeverity::Critical,
                      bool can_override = true) {
  return SecretFinding{std::move(file), line, std::move(rule), std::move(match), severity, where, can_override};
}

const std::string kToken = "ghp_" + alnum(36);

TEST(SecretScanPublish, HistoryOfARepository) {
  TempDir dir;
  fs::path repo = make_repo(dir / "repo");
  commit_file(repo, "old.txt", "token " + kToken + "\n", "add");
  write_at(repo / "old.txt", "clean\n");
  commit_file(repo, "old.txt", "clean\n", "remove the token");
  commit_file(repo, "gone.txt", "xoxb-" + alnum(12) + "\n", "add gone");
  git_in(repo, {"rm", "-q", "gone.txt"});
  commit_file(repo, ".env", "A=1\n", "env");
  git_in(repo, {"rm", "-q", ".env"});
  git_in(repo, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "drop env"});
  git_in(repo, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "--allow-empty", "-m",
                "subject\n\nkey AKIA" + repeat('K', 16)});
  const std::string pointer = "version https://git-lfs.github.com/spec/v1\noid sha256:" + repeat('b', 64) + "\nsize 9\n";
  commit_file(repo, "model.bin", pointer, "lfs");
  commit_file(repo, "big.txt", repeat('z', kWholeObjectLimit + 1), "big");
  write_at(repo / "ignored.txt", "password = '12345678'\n");
  write_at(repo / ".git/info/exclude", "ignored.txt\n");
  const std::string head = git_in(repo, {"rev-parse", "HEAD"});
  const std::string message_commit = git_in(repo, {"rev-parse", "HEAD~2"});
  const auto before = snapshot_of(repo);

  auto result = scan_publish(repo);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->historyScanned);
  EXPECT_EQ(result->snapshot, "commit:" + head);
  // file.txt, old.txt twice, gone.txt, .env, model.bin, big.txt
  EXPECT_EQ(result->files, 7u);
  EXPECT_THAT(result->skippedFiles, ElementsAre("big.txt"));
  const auto history = FindingLocation::History;
  EXPECT_THAT(result->findings,
              ::testing::UnorderedElementsAre(
                  finding(".env", std::nullopt, "Environment file appears in Git history", "[filename redacted]", history),
                  finding("old.txt", std::nullopt, "GitHub token", redacted(40), history),
                  finding("gone.txt", std::nullopt, "Slack token", redacted(17), history),
                  finding("commit " + message_commit.substr(0, 12) + " message", std::nullopt, "AWS access key ID",
                          redacted(20), history),
                  finding("model.bin", std::nullopt, "Git LFS content was not inspected", "[LFS pointer redacted]",
                          history, FindingSeverity::Critical, false)));
  // The history listing's environment finding comes first.
  EXPECT_EQ(result->findings.front().file, ".env");
  EXPECT_EQ(snapshot_of(repo), before);

  // Unchanged content gives the same answer, also when the objects are read by several processes.
  auto again = scan_publish(repo);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *result);
  auto spread = scan_publish(repo, ScanOptions{4, 1});
  ASSERT_TRUE(spread) << spread.error();
  EXPECT_EQ(*spread, *result);
  commit_file(repo, "more.txt", "more\n", "more");
  auto changed = scan_publish(repo);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_NE(changed->snapshot, result->snapshot);
}

// A repository of a few MB of one-line files under 40 nested folders with 250-character names:
// `rev-list --objects` prints some 10 KB of path for each file, the environment file last.
std::string make_deep_repo(const fs::path& repo, int files) {
  std::string folder;
  for (int depth = 0; depth < 40; ++depth) {
    std::string name = "level-" + std::to_string(depth) + "-";
    name.resize(250, 'n');
    folder += name + "/";
  }
  import_commit(repo, [&](const auto& put) {
    for (int f = 0; f < files; ++f) {
      const std::string line = "line " + std::to_string(f) + "\n";
      put("M 100644 inline " + folder + "part-" + std::to_string(f / 1000) + "/file-" + std::to_string(f) +
          ".txt\ndata " + std::to_string(line.size()) + "\n" + line);
    }
    put("M 100644 inline " + folder + "zzz/.env.local\ndata 2\nx\n");
  });
  return folder + "zzz/.env.local";
}

// The review keeps only the objects on their way, each with its label: with ten times the files,
// and ten times the listing (20 MB, then 200 MB), the host's peak stays where it was.
TEST(SecretScanPublish, TheReviewsMemoryDoesNotFollowItsListing) {
  TempDir dir;
  std::uint64_t rise[2] = {};
  const int files[2] = {2'000, 20'000};
  for (int i = 0; i < 2; ++i) {
    const fs::path repo = dir / ("deep-" + std::to_string(i));
    const std::string environment_file = make_deep_repo(repo, files[i]);
    Result<models::PublishScanResult> result = fail("not run");
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's quarantine keeps what the scan frees, so its peak says nothing of the listing.
    result = scan_publish(repo);
#else
    rise[i] = quillbox::testing::peak_memory_rise([&] { result = scan_publish(repo); });
#endif
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->files, static_cast<std::uint64_t>(files[i]) + 1);
    EXPECT_THAT(result->findings, ElementsAre(finding(environment_file, std::nullopt, "Environment file appears in Git history",
                                                      "[filename redacted]", FindingLocation::History)));
  }
  // Holding the listing's paths would add at least the 180 MB it grew by.
  EXPECT_LT(rise[1], rise[0] + (48u << 20)) << rise[0] << " then " << rise[1];
}

// Objects are read in the order Git lists them, which is not the order of their ids; the answer
// is still the one of a reading in id order: the history's environment files first, then the
// findings object by object in id order, skipped labels sorted. Alike with several readers.
TEST(SecretScanPublish, FindingsComeInObjectIdOrderWhateverTheListingOrder) {
  TempDir dir;
  const fs::path repo = make_repo(dir / "repo");
  commit_file(repo, "a.txt", "caf\xE9\n", "latin1");
  commit_file(repo, ".env", "A=1\n", "env");
  git_in(repo, {"rm", "-q", "a.txt", ".env"});
  git_in(repo, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m",
                "subject\n\nkey AKIA" + repeat('K', 16)});
  for (int i = 0; i < 8; ++i) {
    // Small files and larger ones, which the reader hands on to be examined beside its reading.
    const std::string filler = i % 2 == 0 ? "" : repeat('.', 5000) + "\n";
    commit_file(repo, "f" + std::to_string(i) + ".txt",
                "one xoxb-" + alnum(10 + i) + "\n" + filler + "two xoxp-" + alnum(20 + i) + "\n", "add " + std::to_string(i));
  }
  commit_file(repo, "b.txt", repeat('z', kWholeObjectLimit + 1), "big");

  // The object findings, each with its object's id.
  const auto history = FindingLocation::History;
  std::vector<std::pair<std::string, std::vector<SecretFinding>>> by_object;
  const std::string message = git_in(repo, {"rev-parse", "HEAD~9"});
  by_object.push_back({message, {finding("commit " + message.substr(0, 12) + " message", std::nullopt, "AWS access key ID",
                                         redacted(20), history)}});
  for (int i = 0; i < 8; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    by_object.push_back({git_in(repo, {"rev-parse", "HEAD:" + name}),
                         {finding(name, std::nullopt, "Slack token", redacted(15 + i), history),
                          finding(name, std::nullopt, "Slack token", redacted(25 + i), history)}});
  }
  std::vector<std::string> listed;
  for (const auto& line : git_in(repo, {"rev-list", "--objects", "HEAD"}) | std::views::split('\n')) {
    listed.emplace_back(std::string_view(line).substr(0, 40));
  }
  auto position = [&](const std::string& oid) { return std::find(listed.begin(), listed.end(), oid) - listed.begin(); };
  std::ranges::sort(by_object, {}, [&](const auto& entry) { return position(entry.first); });
  std::vector<std::string> in_listing_order;
  for (const auto& entry : by_object) in_listing_order.push_back(entry.first);
  ASSERT_FALSE(std::ranges::is_sorted(in_listing_order)) << "the fixture must be listed out of id order";
  std::ranges::sort(by_object, {}, [](const auto& entry) { return entry.first; });
  std::vector<SecretFinding> expected = {
      finding(".env", std::nullopt, "Environment file appears in Git history", "[filename redacted]", history)};
  for (const auto& entry : by_object) expected.insert(expected.end(), entry.second.begin(), entry.second.end());

  for (const ScanOptions& options : {ScanOptions{}, ScanOptions{4, 1}, ScanOptions{3, 2}}) {
    auto result = scan_publish(repo, options);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->findings, expected) << options.max_processes;
    // b.txt is listed before a.txt, which only older commits hold.
    EXPECT_THAT(result->skippedFiles, ElementsAre("a.txt", "b.txt"));
    EXPECT_EQ(result->skipped, 2u);
    EXPECT_EQ(result->files, 12u);
  }
}

// The history's environment files are those of the whole path listing, in its order, also where
// merges bring in branches that added and removed them.
TEST(SecretScanPublish, EnvironmentFilesOfMergedBranches) {
  TempDir dir;
  const fs::path repo = make_repo(dir / "repo");
  auto commit_all = [&](const std::string& message) {
    git_in(repo, {"add", "-A"});
    git_in(repo, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", message});
  };
  git_in(repo, {"checkout", "-q", "-b", "side"});
  write_at(repo / "d/.env.local", "s\n");
  write_at(repo / ".env", "s\n");
  write_at(repo / ".env.example", "x\n");
  commit_all("side");
  git_in(repo, {"rm", "-q", "d/.env.local", ".env"});
  commit_all("side again");
  git_in(repo, {"checkout", "-q", "main"});
  write_at(repo / "g", "b\n");
  commit_all("main");
  git_in(repo, {"-c", "user.name=T", "-c", "user.email=t@example.com", "merge", "-q", "--no-ff", "side", "-m", "merge"});
  git_in(repo, {"checkout", "-q", "-b", "other", "HEAD~1"});
  write_at(repo / "e/.env.prod", "e\n");
  commit_all("other");
  git_in(repo, {"checkout", "-q", "main"});
  git_in(repo, {"-c", "user.name=T", "-c", "user.email=t@example.com", "merge", "-q", "-s", "ours", "other", "-m", "ours"});

  // Every path an environment file had, each once, before the objects' findings: the side
  // branch's, named by its own commits, and the other branch's, which the last merge dropped.
  auto history = [](const std::string& path) {
    return finding(path, std::nullopt, "Environment file appears in Git history", "[filename redacted]",
                   FindingLocation::History);
  };
  auto result = scan_publish(repo);
  ASSERT_TRUE(result) << result.error();
  ASSERT_GE(result->findings.size(), 3u);
  EXPECT_THAT(std::vector<SecretFinding>(result->findings.begin(), result->findings.begin() + 3),
              ::testing::UnorderedElementsAre(history("d/.env.local"), history(".env"), history("e/.env.prod")));
  EXPECT_EQ(result->findings.size(), 3u);
}

// The path listing names every path an environment file had, and runs once the trees show one
// (each tree is looked at once, under its first path): a folder taken whole to two places, a
// submodule named as one, one in a tree too large to be held. None for a history of look-alikes.
TEST(SecretScanPublish, EnvironmentFilesTheTreesHold) {
  TempDir dir;
  auto commit_all = [](const fs::path& repo) {
    git_in(repo, {"add", "-A"});
    git_in(repo, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "files"});
  };
  const struct {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::vector<std::string> found;
  } cases[] = {
      {"twice",
       [&](const fs::path& repo) {
         make_repo(repo);
         for (const char* folder : {"a", "b"}) write_at(repo / folder / "conf/.env", "A=1\n");
         commit_all(repo);
         ASSERT_EQ(git_in(repo, {"rev-parse", "HEAD:a/conf"}), git_in(repo, {"rev-parse", "HEAD:b/conf"}));
       },
       {"a/conf/.env", "b/conf/.env"}},
      {"submodule",
       [&](const fs::path& repo) {
         make_repo(repo);
         git_in(repo, {"update-index", "--add", "--cacheinfo", "160000," + git_in(repo, {"rev-parse", "HEAD"}) + ",sub/.env"});
         // Staged as it is: there is no folder to add.
         git_in(repo, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "submodule"});
       },
       {"sub/.env"}},
      {"submodule the work tree says to ignore",
       [&](const fs::path& repo) {
         make_repo(repo);
         git_in(repo, {"update-index", "--add", "--cacheinfo", "160000," + git_in(repo, {"rev-parse", "HEAD"}) + ",sub/.env"});
         git_in(repo, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "submodule"});
         write_at(repo / ".gitmodules", "[submodule \"s\"]\n\tpath = sub/.env\n\turl = ./s\n\tignore = all\n");
       },
       {"sub/.env"}},
      {"names holding slashes",
       [&](const fs::path& repo) {
         // Git's own commands make no such entry; a tree written as bytes has them, and Git checks
         // "a/.env" out as the file .env in a folder a.
         quillbox::testing::init_repo(repo);
         auto hashed = [&](std::initializer_list<std::string_view> args, std::string_view input) {
           auto out = git::checked_output_with_input(quillbox::testing::git_command(repo, args), input, "hash");
           EXPECT_TRUE(out) << out.error();
           return git::trimmed(out.value_or(""));
         };
         const std::string blob = hashed({"hash-object", "-w", "--stdin"}, "A=1\n");
         const std::string id = quillbox::testing::id_bytes(blob);
         std::string tree;
         for (const char* name : {"./.env", "a/.env"}) tree += "100644 " + std::string(name) + std::string(1, '\0') + id;
         const std::string tree_id = hashed({"hash-object", "-t", "tree", "--literally", "-w", "--stdin"}, tree);
         const std::string commit =
             git_in(repo, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit-tree", tree_id, "-m", "slashes"});
         git_in(repo, {"update-ref", "refs/heads/main", commit});
       },
       {"./.env", "a/.env"}},
      {"look-alikes",
       [&](const fs::path& repo) {
         make_repo(repo);
         for (const char* name : {".env.example", ".envrc", "a .env", ".env/config", "x.env"}) write_at(repo / name, "A=1\n");
         commit_all(repo);
       },
       {}},
      {"large",
       [&](const fs::path& repo) {
         // Names that sort before ".env", so it comes after a megabyte of entries; its content is
         // theirs, so the listing labels the blob with another name.
         import_commit(repo, [](const auto& put) {
           for (int f = 0; f < 30'000; ++f) put("M 100644 inline big/+" + std::to_string(100'000 + f) + "\ndata 2\nx\n");
           put("M 100644 inline big/.env\ndata 2\nx\n");
         });
         ASSERT_GT(std::stoull(git_in(repo, {"cat-file", "-s", "main:big"})), kWholeObjectLimit);
       },
       {"big/.env"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path repo = dir / c.name;
    c.make(repo);
    std::vector<SecretFinding> expected;
    for (const auto& path : c.found) {
      expected.push_back(finding(path, std::nullopt, "Environment file appears in Git history", "[filename redacted]",
                                 FindingLocation::History));
    }
    for (const ScanOptions& options : {ScanOptions{}, ScanOptions{4, 1}}) {
      auto result = scan_publish(repo, options);
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->findings, expected) << options.max_processes;
    }
  }
}

// The history's paths are read with plumbing: a setting of the folder or of the user that shapes
// what porcelain prints changes nothing of the answer. The first commit adds `.env` and a file `-a`
// of the same content, which the object listing names the blob after; a later one renames it.
TEST(SecretScanPublish, SettingsOfTheFolderOrTheUserDoNotShapeTheReview) {
  TempDir dir;
  const fs::path repo = quillbox::testing::make_repo(dir / "repo");
  git_in(repo, {"checkout", "-q", "--orphan", "fresh"});
  git_in(repo, {"rm", "-q", "-r", "--cached", "."});
  fs::remove(repo / "file.txt");
  write_at(repo / ".env", "A=1\n");
  write_at(repo / "-a", "A=1\n");
  write_at(repo / ".env.local", "B=2\n");
  git_in(repo, {"add", "-A"});
  git_in(repo, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "first"});
  git_in(repo, {"mv", ".env.local", "moved.txt"});
  git_in(repo, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "rename"});
  git_in(repo, {"branch", "-q", "-D", "main"});
  write_at(dir / "order", ".env.local\n");
  auto history = [](const std::string& path) {
    return finding(path, std::nullopt, "Environment file appears in Git history", "[filename redacted]",
                   FindingLocation::History);
  };
  const auto plain = scan_publish(repo);
  ASSERT_TRUE(plain) << plain.error();
  ASSERT_THAT(plain->findings, ElementsAre(history(".env.local"), history(".env")));

  const fs::path home = dir / "home";
  fs::create_directories(home);
  quillbox::testing::ScopedEnv env;
  env.set("HOME", home.string());
  env.set("XDG_CONFIG_HOME", (home / ".config").string());
  const std::pair<std::string, std::string> settings[] = {
      {"log.showRoot", "false"},
      {"diff.orderFile", (dir / "order").string()},
  };
  for (const auto& [key, value] : settings) {
    for (const fs::path& file : {repo / ".git/config", home / ".gitconfig"}) {
      SCOPED_TRACE(key + " in " + file.string());
      git_in(repo, {"config", "--file", file.string(), key, value});
      // The setting reaches Git as the review runs it, and changes what porcelain prints.
      EXPECT_NE(git_in(repo, {"log", "-m", "--format=", "--name-only", "-z", "--no-renames", "HEAD", "--"}),
                git_in(repo, {"-c", key + "=" + (key == "log.showRoot" ? "true" : "/dev/null"), "log", "-m",
                              "--format=", "--name-only", "-z", "--no-renames", "HEAD", "--"}));
      auto result = scan_publish(repo);
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, *plain);
      git_in(repo, {"config", "--file", file.string(), "--unset", key});
    }
  }
}

// A repository with a linked work tree elsewhere is reviewed: the per-worktree settings are read
// only where Git reads them, and there they still count.
TEST(SecretScanPublish, RepositoryWithALinkedWorkTree) {
  TempDir dir;
  const fs::path repo = make_repo(dir / "repo");
  git_in(repo, {"worktree", "add", "-q", "-b", "other", (dir / "other").string()});
  auto result = scan_publish(repo);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->historyScanned);

  git_in(repo, {"config", "extensions.worktreeConfig", "true"});
  git_in(repo, {"config", "--worktree", "core.hooksPath", "/tmp/hooks"});
  result = scan_publish(repo);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Automatic publishing is disabled because this repository configures executable or redirecting Git settings: "
            "core.hookspath");

  // Git's own words never come alone: the folder and how Git ended come with them.
  write_at(repo / ".git/config.worktree", "[broken\n");
  auto keys = local_config_keys(repo, "^core\\.");
  ASSERT_FALSE(keys);
  EXPECT_THAT(keys.error(), ::testing::StartsWith("Could not inspect --local Git configuration: Git could not read "
                                                  "the configuration of " + repo.string() + " (exit status: 128): fatal: "));
}

// A new repository in `repo` whose one commit holds `files` one-line files in folders of 100.
void import_files(const fs::path& repo, int files) {
  import_commit(repo, [&](const auto& put) {
    for (int f = 0; f < files; ++f) {
      const std::string line = "line " + std::to_string(f) + "\n";
      put("M 100644 inline d" + std::to_string(f / 100) + "/f" + std::to_string(f) + "\ndata " +
          std::to_string(line.size()) + "\n" + line);
    }
  });
}

// The Git processes running `command` (`cat-file`, ...) in `repo`.
std::vector<int> git_running_in(const fs::path& repo, std::string_view command) {
  std::vector<int> found;
  for (int pid : quillbox::testing::git_processes_in(repo)) {
    const std::string words = quillbox::testing::read_proc_file("/proc/" + std::to_string(pid) + "/cmdline");
    if (words.find(command) != std::string::npos) found.push_back(pid);
  }
  return found;
}

// A folder deleted, or replaced by a file, while its review runs says so.
TEST(SecretScanPublish, AFolderGoneMidReviewSaysSo) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced by a file" : "deleted");
    TempDir dir;
    const fs::path repo = dir / "repo";
    // 1,000 loose objects, as a repository that was never packed: each read opens a file.
    ASSERT_NO_FATAL_FAILURE(import_files(repo, 1'000));
    ASSERT_EQ(std::system(("cd '" + repo.string() + "' && mv .git/objects/pack/*.pack ../pack && rm .git/objects/pack/*.idx && "
                           "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null /usr/bin/git unpack-objects -q < ../pack").c_str()),
              0);
    std::thread remover([&] {
      // Once the objects are being read.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (git_running_in(repo, "cat-file").empty() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      // Gone at once, as a move to the Trash takes it, and its objects with it.
      fs::rename(repo, dir / "away");
      if (replaced) write_at(repo, "a file now\n");
      fs::rename(dir / "away/.git/objects", dir / "objects");
    });
    auto result = scan_publish(repo);
    remover.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not review the project: " + repo.string() + " no longer exists");
  }
}

// A Git that stops answering while the review reads it (the objects' readers, the path history)
// is given up once the command's time without progress is used up, with the folder named, and
// ended. Ending a reader cuts short the requests being written to it, which must not end the
// program with SIGPIPE.
TEST(SecretScanPublish, AGitThatStopsAnsweringIsGivenUp) {
  const struct {
    std::string_view command;
    std::string_view message;
  } cases[] = {
      {"cat-file", "Could not read a Git object header: git did not answer within "},
      {"diff-tree", "Could not enumerate historical Git paths: git did not answer within "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    TempDir dir;
    const fs::path repo = dir / "repo";
    // 5,000 files, then 2,000 commits of 5 changes each: the environment file has the path
    // history read.
    import_commit(repo, [&](const auto& put) {
      put("M 100644 inline .env\ndata 4\nA=1\n");
      for (int f = 0; f < 5'000; ++f) {
        const std::string line = "line " + std::to_string(f) + "\n";
        put("M 100644 inline d" + std::to_string(f / 100) + "/f" + std::to_string(f) + "\ndata " +
            std::to_string(line.size()) + "\n" + line);
      }
      for (int commit = 0; commit < 2'000; ++commit) {
        put("commit refs/heads/main\ncommitter T <t@example.com> 1700000000 +0000\ndata 1\n\n");
        for (int f = 0; f < 5; ++f) {
          const int file = (commit * 5 + f) % 5'000;
          put("M 100644 inline d" + std::to_string(file / 100) + "/f" + std::to_string(file) + "\ndata 2\n" +
              std::to_string(commit % 10) + "\n");
        }
      }
    });
    const platform::process::BoundsScope bounds(
        platform::process::Bounds{{}, std::chrono::milliseconds(500), nullptr}.starting_now());
    std::atomic<bool> reviewed = false;
    std::atomic<int> stopped = 0;
    std::thread freezer([&] {
      while (!reviewed) {
        for (int pid : git_running_in(repo, c.command)) {
          if (::kill(pid, SIGSTOP) == 0) ++stopped;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
    auto result = scan_publish(repo);
    reviewed = true;
    freezer.join();
    ASSERT_GT(stopped, 0);
    ASSERT_FALSE(result);
    // The limit is the command's, shared by its runs: this one may have waited less of it.
    EXPECT_THAT(result.error(), ::testing::AllOf(::testing::StartsWith(std::string(c.message)),
                                                 ::testing::EndsWith(" milliseconds in " + repo.string())));
    EXPECT_THAT(quillbox::testing::git_processes_in(repo), IsEmpty());
  }
}

// An object Git cannot give ends the review: a missing one with the listing's failure, which comes
// first; a loose one that is unreadable, or whose content is not what its id names, with its id,
// from the walk of the store that reads every loose object before the listing. Alike however many
// readers were reading, and every one of them is ended.
TEST(SecretScanPublish, AnObjectGitCannotGiveEndsTheReview) {
  TempDir dir;
  const fs::path repo = make_repo(dir / "repo");
  for (int i = 0; i < 20; ++i) commit_file(repo, "f" + std::to_string(i) + ".txt", "content " + std::to_string(i) + "\n");
  const std::string blob = git_in(repo, {"rev-parse", "HEAD~10:f5.txt"});
  const fs::path file = repo / ".git/objects" / blob.substr(0, 2) / blob.substr(2);
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  const std::string other = git_in(repo, {"rev-parse", "HEAD~10:f4.txt"});
  const fs::path other_file = repo / ".git/objects" / other.substr(0, 2) / other.substr(2);
  const std::pair<std::function<void()>, std::string> cases[] = {
      // Another object's copy under this id: Git hands it out as this one without a look.
      {[&] { write_at(file, quillbox::testing::read_file(other_file.string())); },
       "The Git repository of " + repo.string() + " is corrupt: what it stores as object " + blob +
           " does not match that id"},
      {[&] { write_at(file, "not a Git object"); },
       "The Git repository of " + repo.string() + " is corrupt: the loose object " + blob + " is damaged"},
      {[&] { fs::remove(file); },
       "Could not enumerate the reachable Git objects: fatal: missing blob object '" + blob + "'"},
  };
  for (const auto& [damage, message] : cases) {
    damage();
    for (const ScanOptions& options : {ScanOptions{}, ScanOptions{4, 1}}) {
      auto result = scan_publish(repo, options);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), message) << options.max_processes;
      EXPECT_THAT(quillbox::testing::git_processes_in(repo), IsEmpty());
    }
  }
}

// Git's walk takes a tree's entry for what its mode says and never reads a file's blob: a tag, a
// commit or a tree under a file's mode is listed as that file, and a push would send it so, its
// message unread. Each is refused as a corrupt repository, loose or packed, however many readers
// read the history; so is a branch naming a tag, and a commit's tree with a name the listing
// cannot show. Folders, links, programs and submodules of the same shape pass.
TEST(SecretScanPublish, AnObjectOfAnotherTypeThanItsPlaceIsRefused) {
  TempDir dir;
  const std::string key = "AKIA" + repeat('Q', 16);
  auto hashed = [](const fs::path& repo, std::initializer_list<std::string_view> args, std::string_view input) {
    auto out = git::checked_output_with_input(quillbox::testing::git_command(repo, args), input, "hash");
    EXPECT_TRUE(out) << out.error();
    return git::trimmed(out.value_or(""));
  };
  // A commit on main after the first whose tree is the first's with `entries` (mode, name, id) added.
  auto commit_with = [&](const fs::path& repo, const std::vector<std::array<std::string, 3>>& entries) {
    std::vector<std::array<std::string, 3>> all = entries;
    all.push_back({"100644", "file.txt", git_in(repo, {"rev-parse", "HEAD:file.txt"})});
    std::ranges::sort(all, [](const auto& a, const auto& b) { return a[1] < b[1]; });
    std::string tree;
    for (const auto& [mode, name, id] : all) tree += mode + " " + name + std::string(1, '\0') + quillbox::testing::id_bytes(id);
    const std::string tree_id = hashed(repo, {"hash-object", "-t", "tree", "--literally", "-w", "--stdin"}, tree);
    git_in(repo, {"update-ref", "refs/heads/main",
                  git_in(repo, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit-tree", tree_id, "-p", "HEAD",
                                "-m", "second"})});
  };
  auto secret_tag = [&](const fs::path& repo) {
    return hashed(repo, {"mktag"},
                  "object " + git_in(repo, {"rev-parse", "HEAD"}) +
                      "\ntype commit\ntag t\ntagger T <t@example.com> 1700000000 +0000\n\nrelease " + key + "\n");
  };
  auto secret_tree = [&](const fs::path& repo) {
    return hashed(repo, {"mktree"}, "100644 blob " + hashed(repo, {"hash-object", "-w", "--stdin"}, key + "\n") + "\tkey.txt\n");
  };
  const struct {
    std::string name;
    std::function<std::string(const fs::path&)> make;  ///< answers the object refused
    std::string refusal;  ///< after the object's id; empty: none
  } cases[] = {
      {"tag under a file's mode", [&](const fs::path& repo) {
         const std::string tag = secret_tag(repo);
         commit_with(repo, {{"100644", "notes.txt", tag}});
         return tag;
       }, " is a tag, but its history names it as a file"},
      {"commit under a file's mode", [&](const fs::path& repo) {
         const std::string commit = git_in(repo, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit-tree",
                                                  git_in(repo, {"rev-parse", "HEAD^{tree}"}), "-m", "key " + key});
         commit_with(repo, {{"100755", "run.sh", commit}});
         return commit;
       }, " is a commit, but its history names it as a file"},
      {"tree under a link's mode", [&](const fs::path& repo) {
         const std::string tree = secret_tree(repo);
         commit_with(repo, {{"120000", "link", tree}});
         return tree;
       }, " is a tree, but its history names it as a file"},
      {"name the listing cannot show", [&](const fs::path& repo) {
         commit_with(repo, {{"100644", "\nnotes.txt", git_in(repo, {"rev-parse", "HEAD:file.txt"})}});
         return git_in(repo, {"rev-parse", "HEAD^{tree}"});
       }, " names a file or folder by an empty name, or one that begins with a line break, which Git's listing of the history leaves out"},
      {"folders, links, programs and submodules", [&](const fs::path& repo) {
         const std::string blob = git_in(repo, {"rev-parse", "HEAD:file.txt"});
         commit_with(repo, {{"40000", "folder", secret_tree(repo)}, {"120000", "link", blob}, {"100755", "run.sh", blob},
                            {"160000", "module", git_in(repo, {"rev-parse", "HEAD"})}});
         return std::string();
       }, ""},
  };
  for (const auto& c : cases) {
    for (const bool packed : {false, true}) {
      SCOPED_TRACE(c.name + (packed ? ", packed" : ", loose"));
      const fs::path repo = make_repo(dir / (c.name + (packed ? "-packed" : "")));
      const std::string object = c.make(repo);
      if (packed) git_in(repo, {"repack", "-q", "-a", "-d"});
      for (const ScanOptions& options : {ScanOptions{}, ScanOptions{4, 1}}) {
        auto result = scan_publish(repo, options);
        if (c.refusal.empty()) {
          ASSERT_TRUE(result) << result.error();
          EXPECT_THAT(result->findings, ::testing::Contains(::testing::Field(&SecretFinding::rule, "AWS access key ID")));
          continue;
        }
        ASSERT_FALSE(result) << options.max_processes;
        const std::string prefix = c.refusal.starts_with(" names") ? " cannot be reviewed: tree " : " is corrupt: object ";
        EXPECT_EQ(result.error(), "The Git repository of " + repo.string() + prefix + object + c.refusal)
            << options.max_processes;
      }
    }
  }
}

TEST(SecretScanPublish, ReachableObjectListingForms) {
  const std::string a = repeat('a', 40), b = repeat('b', 40), c = repeat('C', 64);
  const std::string zero = a + std::string(1, '\0') + "path=x y.txt" + std::string(1, '\0') + b + std::string(2, '\0') +
                           c + std::string(1, '\0') + "path=dir/f" + std::string(1, '\0') + a + std::string(1, '\0') +
                           "path=again" + std::string(1, '\0');
  const std::string lines = a + " x y.txt\n" + b + "\n\n" + c + " dir/f\r\n" + a + " again\n";
  auto from_zero = parse_reachable_objects(zero);
  auto from_lines = parse_reachable_objects(lines);
  ASSERT_TRUE(from_zero) << from_zero.error();
  ASSERT_TRUE(from_lines) << from_lines.error();
  EXPECT_EQ(*from_zero, *from_lines);
  EXPECT_EQ(*from_zero, (ObjectMap{{c, {"dir/f"}}, {a, {"again", "x y.txt"}}, {b, {}}}));
  // As the listing arrives from Git, in pieces cut anywhere, its form told by its first record.
  for (const std::string& output : {zero, lines}) {
    for (std::size_t piece : {1u, 7u, 64u}) {
      std::vector<ListedObject> records;
      ReachableObjectsParser parser([&](ListedObject&& listed) -> Result<void> {
        records.push_back(std::move(listed));
        return {};
      });
      for (std::size_t at = 0; at < output.size(); at += piece) {
        ASSERT_TRUE(parser.feed(std::string_view(output).substr(at, piece)));
      }
      auto finished = std::move(parser).finish();
      ASSERT_TRUE(finished) << finished.error();
      // One record per listed id, in listing order, each with its own paths.
      ASSERT_EQ(records.size(), 4u) << piece;
      EXPECT_EQ(records[0].oid, a);
      EXPECT_THAT(records[0].paths, ElementsAre("x y.txt"));
      EXPECT_EQ(records[1].oid, b);
      EXPECT_THAT(records[1].paths, ElementsAre());
      EXPECT_EQ(records[2].oid, c);
      EXPECT_THAT(records[2].paths, ElementsAre("dir/f"));
      EXPECT_EQ(records[3].oid, a);
      EXPECT_THAT(records[3].paths, ElementsAre("again"));
    }
  }
  for (const std::string& bad : std::vector<std::string>{"xyz\n", a + "0 p\n", std::string("path=p") + std::string(1, '\0') + "zz"}) {
    auto refused = parse_reachable_objects(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "Git returned an invalid object identifier");
  }
}

// A tree's entries, whole or in pieces cut anywhere: files, links and submodules named as
// environment files count, folders and look-alikes do not, ids are as long as the repository's
// hash makes them (their bytes never read as names), and what is not a tree counts.
TEST(SecretScanPublish, TreeEntriesNamedAsEnvironmentFiles) {
  for (const std::size_t id_bytes : {20u, 32u}) {
    const std::string id(id_bytes, '\x01');
    auto entry = [&](std::string_view mode, std::string_view name, std::string_view with = {}) {
      return std::string(mode) + " " + std::string(name) + std::string(1, '\0') + std::string(with.empty() ? id : with);
    };
    // An id whose bytes read as an entry named .env when ids are taken as 20 bytes; cut to 20,
    // one that leaves an entry unfinished when ids are taken as 32.
    std::string tricky = std::string(20, 'x') + "0 .env" + std::string(1, '\0') + std::string(5, 'y');
    tricky.resize(id_bytes, '\0');
    const std::pair<std::string, bool> cases[] = {
        {entry("100644", ".env"), true},
        {entry("100644", "a") + entry("100755", ".env.local"), true},
        {entry("120000", ".env.production"), true},
        {entry("160000", ".env"), true},
        {entry("40000", ".env"), false},
        {entry("100644", ".env.example") + entry("100644", "a .env") + entry("100644", ".envrc") + entry("40000", "z"), false},
        {entry("100644", "a", tricky) + entry("100644", "b"), false},
        {"", false},
        {entry("12x4", ".env.example"), true},
        {entry("100644", ".env").substr(0, 12 + id_bytes / 2), true},
    };
    for (const auto& [tree, named] : cases) {
      EXPECT_EQ(tree_names_environment_file(tree, id_bytes), named) << id_bytes << " " << tree;
      for (std::size_t piece : {1u, 7u}) {
        TreeEnvironmentEntries entries(id_bytes);
        for (std::size_t at = 0; at < tree.size(); at += piece) entries.feed(std::string_view(tree).substr(at, piece));
        EXPECT_EQ(entries.found(), named) << id_bytes << " " << piece << " " << tree;
      }
    }
  }
}

TEST(SecretScanPublish, FolderWithoutCommits) {
  TempDir dir;
  const fs::path folder = dir / "plain";
  write_at(folder / "src/app.js", "const a = 1;\nconst key = 'sk_live_" + alnum(20) + "';\n");
  write_at(folder / ".env", "SECRET=1\n");
  write_at(folder / "node_modules/dep/index.js", "password = '12345678'\n");
  const auto before = snapshot_of(folder);

  auto result = scan_publish(folder);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->historyScanned);
  ASSERT_TRUE(result->snapshot.starts_with("tree:"));
  EXPECT_EQ(result->snapshot.size(), 45u);
  // app.js and the default .gitignore; .env and node_modules are ignored by it.
  EXPECT_EQ(result->files, 2u);
  EXPECT_THAT(result->findings, ElementsAre(finding("src/app.js", 2, "Stripe live key", redacted(28),
                                                    FindingLocation::Worktree)));
  EXPECT_EQ(snapshot_of(folder), before);
  EXPECT_FALSE(fs::exists(folder / ".git"));
  EXPECT_FALSE(fs::exists(folder / ".gitignore"));

  auto spread = scan_publish(folder, ScanOptions{3, 1});
  ASSERT_TRUE(spread) << spread.error();
  EXPECT_EQ(*spread, *result);
  // Changed content, and only changed content, changes the snapshot.
  write_at(folder / "src/app.js", "const a = 2;\n");
  auto edited = scan_publish(folder);
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_NE(edited->snapshot, result->snapshot);
  write_at(folder / "src/app.js", "const a = 1;\nconst key = 'sk_live_" + alnum(20) + "';\n");
  EXPECT_EQ(scan_publish(folder)->snapshot, result->snapshot);

  // With a .gitignore of its own that does not ignore .env, the .env is reported.
  write_at(folder / ".gitignore", "node_modules/\n");
  auto own = scan_publish(folder);
  ASSERT_TRUE(own) << own.error();
  EXPECT_NE(own->snapshot, result->snapshot);
  EXPECT_EQ(own->files, 3u);
  EXPECT_THAT(own->findings,
              ::testing::UnorderedElementsAre(finding(".env", std::nullopt, "Environment file would be pushed", "[filename redacted]",
                                  FindingLocation::Worktree),
                          finding("src/app.js", 2, "Stripe live key", redacted(28), FindingLocation::Worktree)));

  // An empty folder holds only the default .gitignore.
  fs::create_directories(dir / "empty");
  auto empty = scan_publish(dir / "empty");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->files, 1u);
  EXPECT_THAT(empty->findings, IsEmpty());
}

TEST(SecretScanPublish, DefaultIgnoreBlobIsExact) {
  TempDir dir;
  fs::create_directories(dir / "empty");
  auto result = scan_publish(dir / "empty");
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(DEFAULT_GITIGNORE.size(), 146u);
  // The tree's only entry is .gitignore with the blob of exactly those bytes.
  fs::path probe = make_repo(dir / "probe");
  git::Command hash = git::command(probe);
  hash.arg("hash-object").arg("-w").arg("--stdin");
  auto id = git::checked_output_with_input(std::move(hash), DEFAULT_GITIGNORE, "hash");
  ASSERT_TRUE(id) << id.error();
  git::Command tree = git::command(probe);
  tree.arg("mktree");
  auto expected = git::checked_output_with_input(std::move(tree), "100644 blob " + git::trimmed(*id) + "\t.gitignore\n",
                                                 "mktree");
  ASSERT_TRUE(expected) << expected.error();
  EXPECT_EQ(result->snapshot, "tree:" + git::trimmed(*expected));
}

TEST(SecretScanPublish, UnbornRepositoryBorrowsItsObjects) {
  TempDir dir;
  // A path with a colon and a line break, which an alternates list must quote.
  const fs::path repo = dir / "odd:name\nrepo";
  fs::create_directories(repo);
  git_in(repo, {"init", "-q", "-b", "main"});
  write_at(repo / "a.txt", "npm_" + alnum(36) + "\n");
  git_in(repo, {"add", "a.txt"});  // its blob now exists only in the project's object store
  write_at(repo / ".gitignore", "*.log\n");
  write_at(repo / "debug.log", "password = '12345678'\n");
  const auto before = snapshot_of(repo);

  auto result = scan_publish(repo);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->historyScanned);
  EXPECT_EQ(result->files, 2u);
  EXPECT_THAT(result->findings,
              ElementsAre(finding("a.txt", 1, "npm token", redacted(40), FindingLocation::Worktree)));
  EXPECT_EQ(snapshot_of(repo), before);
}

// The user's own ignore rules apply. An excludes file the folder's configuration names is never
// read, and the user's own is read only up to a limit, so a 2 GB one costs no memory.
TEST(SecretScanPublish, ExcludesFileIsTheUsersOwnAndBounded) {
  TempDir dir;
  quillbox::testing::ScopedEnv env;
  env.set("HOME", (dir / "home").string());
  env.set("XDG_CONFIG_HOME", (dir / "home/.config").string());
  write_at(dir / "home/.gitconfig", "[core]\n\texcludesFile = ~/user-ignore\n");
  write_at(dir / "home/user-ignore", "user-ignored.txt");  // no final line feed
  const fs::path repo = dir / "repo";
  quillbox::testing::init_repo(repo);
  write_at(repo / "a.txt", "a\n");
  // Different bytes: the scan counts and labels objects, and equal files are one object.
  write_at(repo / "user-ignored.txt", kToken + "\n");
  write_at(repo / "folder-ignored.txt", kToken + "\n\n");
  write_at(dir / "folder-ignore", "folder-ignored.txt\n");
  git_in(repo, {"config", "core.excludesFile", (dir / "folder-ignore").string()});
  const auto token_in = [](std::string file) {
    return finding(std::move(file), 1, "GitHub token", redacted(40), FindingLocation::Worktree);
  };
  constexpr std::uint64_t huge = 2ull << 30;
  constexpr std::uint64_t allowance = 100u << 20;

  auto result = scan_publish(repo);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->files, 3u);  // a.txt, folder-ignored.txt and the default .gitignore
  EXPECT_THAT(result->findings, ElementsAre(token_in("folder-ignored.txt")));

  quillbox::testing::make_sparse((dir / "folder-ignore").string(), huge);
  Result<models::PublishScanResult> named_by_folder = fail("not run");
  EXPECT_LT(quillbox::testing::peak_memory_rise([&] { named_by_folder = scan_publish(repo); }), allowance);
  ASSERT_TRUE(named_by_folder) << named_by_folder.error();
  EXPECT_EQ(*named_by_folder, *result);

  quillbox::testing::make_sparse((dir / "home/user-ignore").string(), huge);
  Result<models::PublishScanResult> oversized = fail("not run");
  EXPECT_LT(quillbox::testing::peak_memory_rise([&] { oversized = scan_publish(repo); }), allowance);
  ASSERT_TRUE(oversized) << oversized.error();
  EXPECT_EQ(oversized->files, 4u);  // as with an unreadable file: no rules of it
  EXPECT_THAT(oversized->findings,
              ::testing::UnorderedElementsAre(token_in("folder-ignored.txt"), token_in("user-ignored.txt")));
}

// An index no real project has fails the scan before any of it is read.
TEST(SecretScanPublish, OversizedIndexIsRefusedUnread) {
  TempDir dir;
  const fs::path repo = dir / "repo";
  quillbox::testing::init_repo(repo);
  quillbox::testing::make_sparse((repo / ".git/index").string(), 2ull << 30);
  Result<models::PublishScanResult> result = fail("not run");
  EXPECT_LT(quillbox::testing::peak_memory_rise([&] { result = scan_publish(repo); }), 100u << 20);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not copy the Git index into the safety snapshot: larger than the 268435456-byte limit");
}

TEST(SecretScanPublish, AlternateEntriesAreReadBackByGit) {
  TempDir dir;
  const fs::path repo = dir / "a:b\nc\"d";
  make_repo(repo);
  const std::string blob = git_in(repo, {"rev-parse", "HEAD:file.txt"});
  write_at(dir / "borrow/objects/info/alternates", git::alternate_entry(fs::canonical(repo / ".git/objects")) + "\n");
  fs::path other = make_repo(dir / "other");
  git::Command probe = git::command(other);
  probe.set_env("GIT_OBJECT_DIRECTORY", (dir / "borrow/objects").string());
  probe.arg("cat-file").arg("-p").arg(blob);
  auto content = git::checked_output(std::move(probe), "probe");
  ASSERT_TRUE(content) << content.error();
  EXPECT_EQ(*content, "file.txt\n");
  EXPECT_EQ(git::alternate_entry("/plain/path"), "/plain/path");
}

TEST(SecretScanPublish, Refusals) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
    std::string expected;
  };
  const Case cases[] = {
      {"graft file", [](const fs::path& r) { write_at(r / ".git/info/grafts", "x\n"); },
       "Git graft files are not supported because they can hide history from the safety scan"},
      {"hooks path",
       [](const fs::path& r) { git_in(r, {"config", "core.hooksPath", "/tmp/hooks"}); },
       "Automatic publishing is disabled because this repository configures executable or redirecting Git settings: "
       "core.hookspath"},
      {"filter and include",
       [](const fs::path& r) {
         write_at(r / ".git/extra.config", "[core]\n\tbare = false\n");
         git_in(r, {"config", "filter.x.clean", "cat"});
         git_in(r, {"config", "include.path", "extra.config"});
       },
       "Automatic publishing is disabled because this repository configures executable or redirecting Git settings: "
       "filter.x.clean, include.path"},
      {"signature check and program",
       [](const fs::path& r) {
         git_in(r, {"config", "log.showSignature", "true"});
         git_in(r, {"config", "gpg.x509.program", "/tmp/verify"});
         git_in(r, {"config", "alias.st", "!/tmp/st"});
       },
       "Automatic publishing is disabled because this repository configures executable or redirecting Git settings: "
       "gpg.x509.program"},
      {"helper and signature program under other names",
       [](const fs::path& r) {
         git_in(r, {"config", "credential.https://example.com.helper", "!/tmp/helper"});
         git_in(r, {"config", "gpg.openpgp.program", "/tmp/verify"});
         git_in(r, {"config", "core.editor", "/tmp/edit"});
       },
       "Automatic publishing is disabled because this repository configures executable or redirecting Git settings: "
       "credential.https://example.com.helper, gpg.openpgp.program"},
      {"promisor remote",
       [](const fs::path& r) { git_in(r, {"config", "remote.origin.promisor", "true"}); },
       "Automatic publishing is disabled for partial-clone or promisor repositories because all reviewed objects "
       "must already exist locally: remote.origin.promisor"},
      {"shallow clone",
       [](const fs::path& r) { write_at(r / ".git/shallow", git_in(r, {"rev-parse", "HEAD"}) + "\n"); },
       "The folder contains an invalid or unsupported Git repository: Shallow Git repositories cannot be published "
       "because their hidden history was not reviewed"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::path repo = make_repo(dir / "repo");
    c.change(repo);
    auto result = scan_publish(repo);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
  }
  // An empty graft file is accepted.
  TempDir dir;
  fs::path repo = make_repo(dir / "repo");
  write_at(repo / ".git/info/grafts", "");
  EXPECT_TRUE(scan_publish(repo));
}

}  // namespace
}  // namespace quillbox::secrets
