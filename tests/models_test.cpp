/*
 * Pins the exact JSON text and error messages of the model records, both when they are read and
 * when they are written. Reading has two routes: value_outcome parses the input into a JSON value
 * and fills the record from that, while text_outcome hands the raw text to the reader, whose
 * messages can carry a line and column. Tables of inputs and expected messages run through
 * expect_value_cases, which covers the value route; the text route is called by hand where
 * positions matter. Written output is compared as whole strings, so key order, nulls and number
 * forms are all held fixed. The tests share no mutable state and need no particular order.
 */
#include "models.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillbox::models {
namespace {

// "" when the page's argument reads, else the message.
template <class T>
std::string value_outcome(const std::string& input) {
  // Parsing and reading fail separately. The prefix on a parse error keeps a typo in a row's JSON
  // from passing for a message of the record reader.
  auto parsed = json::parse_value(input);
  if (!parsed) return "unparsable: " + parsed.error();
  auto r = json::read_value<T>(*parsed);
  return r ? "" : r.error();
}

// Gives the reader the text itself, so errors that depend on position, such as trailing
// characters, can be checked. The value route has no positions left to report.
template <class T>
std::string text_outcome(const std::string& input) {
  auto r = json::read_text<T>(input);
  return r ? "" : r.error();
}

// One row of a reading table: the JSON text and the exact message it must give. Messages are
// compared in full, so a change of wording or quoting breaks the row.
struct Case {
  std::string input;
  std::string message;  // "" to read
};

template <class T>
void expect_value_cases(const std::vector<Case>& cases) {
  // EXPECT_EQ does not stop the loop, so one run reports every failing row, and the trace adds the
  // input to each failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(value_outcome<T>(c.input), c.message);
  }
}

TEST(Models, LocalProjectRequestReading) {
  // A record reads from an object or from an array in field order. Unknown keys such as `extra`
  // are skipped, and key case matters: `RootId` counts as unknown, which leaves `rootId` missing.
  // When several fields are absent, the first in field order is named, as `{}` shows. Empty
  // strings are accepted here.
  expect_value_cases<LocalProjectRequest>({
      {R"({"rootId":"r","folder":"f","extra":{"any":[1]}})", ""},
      {R"({"folder":"f"})", "missing field `rootId`"},
      {R"({})", "missing field `rootId`"},
      {R"({"RootId":"r","folder":"f"})", "missing field `rootId`"},
      {R"(["r","f"])", ""},
      {R"(["r"])", "invalid length 1, expected struct LocalProjectRequest with 2 elements"},
      {R"([])", "invalid length 0, expected struct LocalProjectRequest with 2 elements"},
      {R"(["r","f","x"])", "invalid length 3, expected fewer elements in array"},
      {R"({"rootId":"","folder":""})", ""},
      {R"("r")", "invalid type: string \"r\", expected struct LocalProjectRequest"},
      {R"(7)", "invalid type: integer `7`, expected struct LocalProjectRequest"},
      {R"(true)", "invalid type: boolean `true`, expected struct LocalProjectRequest"},
      {R"(null)", "invalid type: null, expected struct LocalProjectRequest"},
  });
  // The same three-element array fails differently by route: the value reader counts 3 elements,
  // while the text reader stops after the second. Column 9 is the comma after "f", and column 10,
  // the opening quote of "x", is what gets reported.
  EXPECT_EQ(text_outcome<LocalProjectRequest>(R"(["r","f","x"])"), "trailing characters at line 1 column 10");
  // The surrounding spaces must survive, so reading does not trim. It also proves that array
  // position decides the field: the first element becomes rootId.
  auto two = json::read_value<LocalProjectRequest>(nlohmann::json::parse(R"([" a ","B"])"));
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (LocalProjectRequest{" a ", "B"}));
}

TEST(Models, WorkspaceSettingsReading) {
  // Four spellings of the same settings: object and array, each with `warning` left out or null.
  // All must give an empty optional on both routes. The three-element array is accepted here,
  // unlike the short arrays of ProjectLinkMutation and ProjectProtectionMutation further down,
  // where a trailing optional still has to be present.
  const std::string roots = R"([{"id":"a","label":"A","path":"/a"}])";
  for (const std::string& input :
       {R"({"schemaVersion":1,"defaultRootId":"a","roots":)" + roots + "}",
        R"({"schemaVersion":1,"defaultRootId":"a","roots":)" + roots + R"(,"warning":null})",
        R"([1,"a",)" + roots + "]", R"([1,"a",)" + roots + ",null]"}) {
    SCOPED_TRACE(input);
    auto from_text = json::read_text<WorkspaceSettings>(input);
    // A fatal check, because the next line dereferences the result.
    ASSERT_TRUE(from_text) << from_text.error();
    EXPECT_EQ(*from_text, (WorkspaceSettings{1, "a", {WorkspaceRoot{"a", "A", "/a"}}, std::nullopt}));
    EXPECT_EQ(value_outcome<WorkspaceSettings>(input), "");
  }
  auto warned = json::read_text<WorkspaceSettings>(R"([1,"a",[],"w"])");
  ASSERT_TRUE(warned);
  EXPECT_EQ(warned->warning, "w");

  // Splices the argument in as raw JSON, so the caller picks the type: `version("\"1\"")` yields a
  // JSON string, `version("1")` would yield a number.
  auto version = [](const std::string& v) { return R"({"schemaVersion":)" + v + R"(,"defaultRootId":"a","roots":[]})"; };
  // The version must fit an unsigned 32-bit integer: 4294967295 is the largest that reads and
  // 4294967296 is one too many. `1.0` is refused despite being whole, since it is written as a
  // floating point number. Errors inside `roots` come out with the inner record's message and no
  // path, so `["b"]` reports WorkspaceRoot and its length 1.
  expect_value_cases<WorkspaceSettings>({
      {version("4294967295"), ""},
      {version("0"), ""},
      {version("1.0"), "invalid type: floating point `1.0`, expected u32"},
      {version("-1"), "invalid value: integer `-1`, expected u32"},
      {version("\"1\""), "invalid type: string \"1\", expected u32"},
      {version("4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {version("null"), "invalid type: null, expected u32"},
      {R"([1,"a"])", "invalid length 2, expected struct WorkspaceSettings with 4 elements"},
      {R"([1,"a",[],null,5])", "invalid length 5, expected fewer elements in array"},
      {R"({"schemaVersion":1,"defaultRootId":"a","roots":{}})", "invalid type: map, expected a sequence"},
      {R"({"schemaVersion":1,"defaultRootId":"a","roots":[{"id":"a","label":"A"}]})", "missing field `path`"},
      {R"({"schemaVersion":1,"defaultRootId":"a","roots":[["a","A","/a"],["b"]]})",
       "invalid length 1, expected struct WorkspaceRoot with 3 elements"},
      {R"({"schemaVersion":1,"defaultRootId":"a","roots":[],"warning":3})",
       "invalid type: integer `3`, expected a string"},
      {R"({"defaultRootId":"a"})", "missing field `schemaVersion`"},
  });
  EXPECT_EQ(text_outcome<WorkspaceSettings>("{\n  \"schemaVersion\": 1,\n  \"roots\": [],\n  \"defaultRootId\": \"a\",\n"
                                            "  \"roots\": []\n}\n"),
            "duplicate field `roots` at line 5 column 9");
  // Spaces after the value are allowed but other text is not. The object takes 50 columns and the
  // spaces three more, so `x` stands at column 54.
  EXPECT_EQ(text_outcome<WorkspaceSettings>(R"({"schemaVersion":1,"defaultRootId":"a","roots":[]}   x)"),
            "trailing characters at line 1 column 54");
}

TEST(Models, WorkspaceSettingsGoldenForms) {
  // A default record still writes every key: an empty optional becomes null instead of being
  // dropped, and an empty list stays `[]` on one line even in the pretty form.
  WorkspaceSettings empty;
  EXPECT_EQ(json::write_compact(empty), R"({"schemaVersion":0,"defaultRootId":"","roots":[],"warning":null})");
  EXPECT_EQ(json::write_pretty(empty),
            "{\n  \"schemaVersion\": 0,\n  \"defaultRootId\": \"\",\n  \"roots\": [],\n  \"warning\": null\n}");
  WorkspaceSettings full{1, "main", {WorkspaceRoot{"main", "Code \"here\"", "/home/u/Code"}, WorkspaceRoot{"b", "Ünï", "/b"}},
                         "Recovered"};
  EXPECT_EQ(json::write_compact(full),
            R"({"schemaVersion":1,"defaultRootId":"main","roots":[{"id":"main","label":"Code \"here\"","path":"/home/u/Code"},)"
            R"({"id":"b","label":"Ünï","path":"/b"}],"warning":"Recovered"})");
  EXPECT_EQ(json::write_pretty(full),
            "{\n"
            "  \"schemaVersion\": 1,\n"
            "  \"defaultRootId\": \"main\",\n"
            "  \"roots\": [\n"
            "    {\n"
            "      \"id\": \"main\",\n"
            "      \"label\": \"Code \\\"here\\\"\",\n"
            "      \"path\": \"/home/u/Code\"\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"b\",\n"
            "      \"label\": \"Ünï\",\n"
            "      \"path\": \"/b\"\n"
            "    }\n"
            "  ],\n"
            "  \"warning\": \"Recovered\"\n"
            "}");
  // Closes the loop: the pretty text must read back to an equal record, including the escaped
  // quotes and the non-ASCII label.
  auto back = json::read_text<WorkspaceSettings>(json::write_pretty(full));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);
}

TEST(Models, RepoRequestAndWorkspaceRootReadTheirKeys) {
  // The input puts `name` first on purpose: keys are matched by name when read, while writing
  // below always uses the fixed order, owner and then name.
  auto repo = json::read_value<RepoRequest>(nlohmann::json::parse(R"({"name":"n","owner":"o"})"));
  ASSERT_TRUE(repo);
  EXPECT_EQ(*repo, (RepoRequest{"o", "n"}));
  EXPECT_EQ(value_outcome<RepoRequest>(R"({"owner":"o"})"), "missing field `name`");
  EXPECT_EQ(value_outcome<WorkspaceRoot>(R"(["i","l"])"), "invalid length 2, expected struct WorkspaceRoot with 3 elements");
  EXPECT_EQ(json::write_compact(RepoRequest{"o", "n"}), R"({"owner":"o","name":"n"})");
}

// Base entry for the golden forms. It fills folderCreatedAt and folderIdentity, which must not be
// written, so that a leak of either would show in the output.
ScanEntry plain_entry() {
  ScanEntry e;
  e.rootId = "r";
  e.rootLabel = "R";
  e.folder = "notes";
  e.folderCreatedAt = 1700000000000ULL;
  e.folderIdentity = "abc";
  return e;
}

TEST(Models, ScanEntryGoldenForms) {
  EXPECT_EQ(json::write_compact(plain_entry()),
            R"({"rootId":"r","rootLabel":"R","folder":"notes","isGit":false,"remote":null,"gitHealth":null,)"
            R"("hasReadme":false,"language":null,"languageColor":null,"sourceSizeBytes":0,"sizeIncomplete":false,)"
            R"("resourceSuggestions":[],"discoveredAt":null,"discoverySource":null})");

  ScanEntry e = plain_entry();
  e.isGit = true;
  e.remote = "github.com/o/n";
  // `behind` carries the largest unsigned 32-bit value and sourceSizeBytes below exceeds 32 bits,
  // so a narrower or signed conversion would change the text.
  e.gitHealth = GitHealth{"main", "origin/main", 2, 4294967295u, true, false, false, std::nullopt};
  e.hasReadme = true;
  e.language = "C++";
  e.languageColor = "#f34b7d";
  e.sourceSizeBytes = 5000000000ULL;
  e.sizeIncomplete = true;
  e.resourceSuggestions = {ProjectResourceSuggestion{"site", "Site", std::nullopt, "website", "netlify", "production",
                                                     "detected", "netlify.toml"}};
  // One more than folderCreatedAt in plain_entry, so writing the wrong one of the two would change
  // the expected number.
  e.discoveredAt = 1700000000001ULL;
  e.discoverySource = "first-seen";
  EXPECT_EQ(json::write_compact(e),
            R"({"rootId":"r","rootLabel":"R","folder":"notes","isGit":true,"remote":"github.com/o/n",)"
            R"("gitHealth":{"branch":"main","upstream":"origin/main","ahead":2,"behind":4294967295,"dirty":true,)"
            R"("detached":false,"unborn":false,"error":null},"hasReadme":true,"language":"C++","languageColor":"#f34b7d",)"
            R"("sourceSizeBytes":5000000000,"sizeIncomplete":true,"resourceSuggestions":[{"key":"site","label":"Site",)"
            R"("url":null,"kind":"website","provider":"netlify","environment":"production","source":"detected",)"
            R"("evidence":"netlify.toml"}],"discoveredAt":1700000000001,"discoverySource":"first-seen"})");
  // The in-memory values never leave.
  EXPECT_EQ(json::write_compact(e).find("folderCreatedAt"), std::string::npos);
  // Searches for the value of folderIdentity, not its key, so it would be found under another name
  // too. Keep "abc" out of the other fields of this entry, or the check fails for the wrong
  // reason.
  EXPECT_EQ(json::write_compact(e).find("abc"), std::string::npos);
}

TEST(Models, ScanAnswersAndEvent) {
  ScanResult result{{WorkspaceRoot{"r", "R", "/r"}}, "0123456789abcdef", {}, {WorkspaceRootError{"r", "R", "gone"}}};
  EXPECT_EQ(json::write_compact(result),
            R"({"roots":[{"id":"r","label":"R","path":"/r"}],"revision":"0123456789abcdef","entries":[],)"
            R"("rootErrors":[{"rootId":"r","label":"R","message":"gone"}]})");
  ScanDelta delta{{}, {LocalProjectRequest{"r", "old"}}, "x"};
  EXPECT_EQ(json::write_compact(delta), R"({"upserts":[],"removed":[{"rootId":"r","folder":"old"}],"revision":"x"})");
  // The largest unsigned 64-bit value. Passing through a signed integer would print -1, and a
  // double cannot hold all its digits.
  LocalFsChanged event{18446744073709551615ULL, {LocalProjectRequest{"r", "f"}}, false};
  EXPECT_EQ(json::write_compact(event),
            R"({"generation":18446744073709551615,"changes":[{"rootId":"r","folder":"f"}],"fullRescan":false})");

  // A record with one field still has its own array level. In `[[["r","f"]]]` the outer array is
  // the request, the middle one the list of changes and the inner one a single
  // LocalProjectRequest.
  expect_value_cases<ScanDeltaRequest>({
      {R"({"changes":[]})", ""},
      {R"([[["r","f"]]])", ""},
      {R"({})", "missing field `changes`"},
      {R"({"changes":{"rootId":"r"}})", "invalid type: map, expected a sequence"},
      {R"({"changes":[{"rootId":"r"}]})", "missing field `folder`"},
      {R"([])", "invalid length 0, expected struct ScanDeltaRequest with 1 element"},
  });
}

TEST(Models, RequestRecordsReading) {
  // `repository` may be missing or null in an object, but an array needs all three places, so null
  // has to fill the last one. Each level picks its form independently: the final row has an array
  // for `local` inside an object.
  expect_value_cases<ProjectLinkMutation>({
      {R"({"owner":"o","local":{"rootId":"r","folder":"f"}})", ""},
      {R"({"owner":"o","local":{"rootId":"r","folder":"f"},"repository":null})", ""},
      {R"({"local":{"rootId":"r","folder":"f"}})", "missing field `owner`"},
      {R"({"repository":"n"})", "missing field `owner`"},
      {R"(["o",{"rootId":"r","folder":"f"},null])", ""},
      {R"(["o",{"rootId":"r","folder":"f"}])", "invalid length 2, expected struct ProjectLinkMutation with 3 elements"},
      {R"(["o",{"rootId":"r","folder":"f"},null,1])", "invalid length 4, expected fewer elements in array"},
      {R"({"owner":"o","local":["r","f"]})", ""},
  });
  auto unlinked = json::read_value<ProjectLinkMutation>(*json::parse_value(R"({"owner":"o","local":["r","f"]})"));
  ASSERT_TRUE(unlinked);
  EXPECT_EQ(*unlinked, (ProjectLinkMutation{"o", LocalProjectRequest{"r", "f"}, std::nullopt}));

  // Only `isProtected` is required, and null does not count as a boolean. An optional record that
  // is present gets checked in full, so `github` without `name` fails with the inner record's
  // message.
  expect_value_cases<ProjectProtectionMutation>({
      {R"({"isProtected":true})", ""},
      {R"({"isProtected":null})", "invalid type: null, expected a boolean"},
      {R"({"isProtected":true,"local":"r/f"})", "invalid type: string \"r/f\", expected struct LocalProjectRequest"},
      {R"({"isProtected":false,"github":{"owner":"o"}})", "missing field `name`"},
      {R"([null,null,true])", "invalid length 3, expected struct ProjectProtectionMutation with 4 elements"},
  });
  // Absent keys become empty optionals. The flag is the third member of the record, which is why
  // the expected value and the array row above both place it there.
  auto bare = json::read_value<ProjectProtectionMutation>(nlohmann::json::parse(R"({"isProtected":true})"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, (ProjectProtectionMutation{std::nullopt, std::nullopt, true, std::nullopt}));

  // The accepted baseline, with `description` and `scanSnapshot` empty: empty text is fine,
  // whereas the rows below show that a missing or null description is not.
  const std::string publish =
      R"({"rootId":"r","folder":"f","name":"n","description":"","isPrivate":true,"useExistingRepository":false,)"
      R"("overrideRisks":false,"scanSnapshot":""})";
  // The row with `"folder":5` also lacks `name`, yet the type error is what gets reported: a bad
  // value that is present wins over a field that is absent.
  expect_value_cases<PublishRequest>({
      {publish, ""},
      {R"({"rootId":"r","folder":"f","name":"n","isPrivate":true,"useExistingRepository":false,"overrideRisks":false,"scanSnapshot":""})",
       "missing field `description`"},
      {R"({"rootId":"r","folder":"f","name":"n","description":null,"isPrivate":true,"useExistingRepository":false,"overrideRisks":false,"scanSnapshot":""})",
       "invalid type: null, expected a string"},
      {R"({"rootId":"r","folder":5,"description":"","isPrivate":true,"useExistingRepository":false,"overrideRisks":false,"scanSnapshot":""})",
       "invalid type: integer `5`, expected a string"},
      {R"({"RootId":"r","folder":"f","name":"n","description":"","isPrivate":true,"useExistingRepository":false,"overrideRisks":false,"scanSnapshot":""})",
       "missing field `rootId`"},
      {R"("r")", "invalid type: string \"r\", expected struct PublishRequest"},
      {R"(["r","f","n","",true,false,false])", "invalid length 7, expected struct PublishRequest with 8 elements"},
  });

  // The remaining small requests get one accepted input and one refused input each, varying
  // between object and array forms.
  expect_value_cases<ExternalUrlRequest>({{R"({"url":"https://x"})", ""},
                                          {R"([])", "invalid length 0, expected struct ExternalUrlRequest with 1 element"}});
  expect_value_cases<ProjectEditorRequest>({{R"({"local":["r","f"],"editor":"zed"})", ""},
                                            {R"({"local":["r","f"]})", "missing field `editor`"}});
  expect_value_cases<ProjectTodoRequest>({{R"([["r","f"],"zed"])", ""},
                                          {R"([["r","f"]])", "invalid length 1, expected struct ProjectTodoRequest with 2 elements"}});
  expect_value_cases<AppUpdateInstallRequest>({{R"({"expectedVersion":"1.2.3"})", ""},
                                               {R"({"expectedversion":"1.2.3"})", "missing field `expectedVersion`"}});
  expect_value_cases<ArchiveRequest>({{R"({"owner":"o","name":"n","archived":false})", ""},
                                      {R"({"owner":"o","name":"n","archived":"yes"})",
                                       "invalid type: string \"yes\", expected a boolean"}});
  expect_value_cases<VisibilityRequest>({{R"(["o","n",true])", ""},
                                         {R"(["o","n"])", "invalid length 2, expected struct VisibilityRequest with 3 elements"}});
}

TEST(Models, AnswerRecordsGoldenForms) {
  // Positional initialisation depends on the member order: the three booleans are private,
  // archived and fork, and only the last is true, so a swap with either of the others would show
  // in the text.
  Repo bare{"n", std::nullopt, false, false, true, 12, 3, "2025-01-01T00:00:00Z", "https://github.com/o/n",
            std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(json::write_compact(RepoList{"o", {bare}}),
            R"({"login":"o","repos":[{"name":"n","description":null,"isPrivate":false,"isArchived":false,"isFork":true,)"
            R"("diskUsage":12,"stargazerCount":3,"pushedAt":"2025-01-01T00:00:00Z","url":"https://github.com/o/n",)"
            R"("homepageUrl":null,"language":null,"languageColor":null}]})");

  // The enums have two spellings: JSON uses lower-case words such as "history", while debug_name
  // returns the enumerator's own name, "History".
  SecretFinding finding{".env", std::nullopt, "env-file", "[redacted: 12 characters]", FindingSeverity::Warning,
                        FindingLocation::History, true};
  EXPECT_EQ(json::write_compact(finding),
            R"({"file":".env","line":null,"rule":"env-file","match":"[redacted: 12 characters]","severity":"warning",)"
            R"("where":"history","canOverride":true})");
  EXPECT_EQ(debug_name(FindingLocation::History), "History");
  EXPECT_EQ(debug_name(FindingLocation::Worktree), "Worktree");

  EXPECT_EQ(json::write_compact(PublishScanResult{}),
            R"({"files":0,"skipped":0,"skippedFiles":[],"historyScanned":false,"findings":[],"snapshot":""})");
  EXPECT_EQ(json::write_compact(PublishResult{true, "u", {"a", "b"}}), R"({"ok":true,"url":"u","steps":["a","b"]})");
  EXPECT_EQ(json::write_compact(GitInitResult{true}), R"({"initialized":true})");
  EXPECT_EQ(json::write_compact(TodoOpenResult{false, "Zed"}), R"({"created":false,"editorLabel":"Zed"})");
  EXPECT_EQ(json::write_compact(std::vector<EditorOption>{{"zed", "Zed"}}), R"([{"id":"zed","label":"Zed"}])");
  // Channel states of more than one word are written in camel case, so NotPublished becomes
  // "notPublished".
  EXPECT_EQ(json::write_compact(AppUpdateCheckResult{AppUpdateChannelStatus::NotPublished, std::nullopt}),
            R"({"channelStatus":"notPublished","update":null})");
  EXPECT_EQ(json::write_compact(AppUpdateProgress{10, std::nullopt, false}),
            R"({"downloaded":10,"total":null,"finished":false})");

  // Nanoseconds and offset are both zero, which the expected text below still spells out as `.0`
  // and `+00:00:00`.
  AppUpdateInfo info{"0.4.0", "0.5.0", std::nullopt, OffsetDateTime{2025, 6, 1, 9, 30, 0, 0, 0}};
  EXPECT_EQ(json::write_compact(AppUpdateCheckResult{AppUpdateChannelStatus::PermissionRequired, info}),
            R"({"channelStatus":"permissionRequired","update":{"currentVersion":"0.4.0","version":"0.5.0",)"
            R"("body":null,"date":"2025-06-01 9:30:00.0 +00:00:00"}})");
  // Reads the written text back, so the date has to survive the trip through its text form as well
  // as the nested optional record.
  auto back = json::read_text<AppUpdateCheckResult>(json::write_pretty(AppUpdateCheckResult{AppUpdateChannelStatus::Published, info}));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->update, info);
}

TEST(Models, DateText) {
  // The hour has no padding, the year has at least four digits, and the fraction drops trailing
  // zeros but keeps one digit: 120000000 ns gives `.12` and 0 gives `.0`. Offsets are in seconds:
  // 3600 * 5 + 1800 = 19800 gives `+05:30:00`, and -25261 gives `-07:01:01`. Year 12344 is a leap
  // year, so 29 February is valid there.
  const std::vector<std::pair<OffsetDateTime, std::string>> cases = {
      {{2025, 1, 2, 3, 4, 5, 120000000, 0}, "2025-01-02 3:04:05.12 +00:00:00"},
      {{2025, 1, 2, 3, 4, 5, 0, 0}, "2025-01-02 3:04:05.0 +00:00:00"},
      {{2025, 12, 31, 23, 59, 59, 999999999, 3600 * 5 + 1800}, "2025-12-31 23:59:59.999999999 +05:30:00"},
      {{2025, 6, 1, 0, 0, 0, 1, -(3600 * 7 + 60 + 1)}, "2025-06-01 0:00:00.000000001 -07:01:01"},
      {{987, 2, 28, 10, 0, 0, 500000000, 0}, "0987-02-28 10:00:00.5 +00:00:00"},
      {{12344, 2, 29, 1, 0, 0, 0, 0}, "12344-02-29 1:00:00.0 +00:00:00"},
  };
  // Both directions are checked, so each time has one text and that text gives back the same time.
  for (const auto& [time, text] : cases) {
    EXPECT_EQ(format_date_text(time), text);
    EXPECT_EQ(parse_date_text(text), time) << text;
  }
  // The parser takes only the form the formatter writes. Refused are a padded hour, a trailing
  // zero in the fraction, a missing fraction, 30 February, a negative zero offset, an offset
  // without seconds, a `T` separator, hour 24, a trailing space and empty text.
  for (std::string bad : {"2025-01-02 03:04:05.0 +00:00:00", "2025-01-02 3:04:05.10 +00:00:00",
                          "2025-01-02 3:04:05 +00:00:00", "2025-02-30 3:04:05.0 +00:00:00",
                          "2025-01-02 3:04:05.0 -00:00:00", "2025-01-02 3:04:05.0 +00:00", "2025-01-02T3:04:05.0 +00:00:00",
                          "2025-01-02 24:04:05.0 +00:00:00", "2025-01-02 3:04:05.0 +00:00:00 ", ""}) {
    EXPECT_FALSE(parse_date_text(bad)) << bad;
  }
  // Inside a record, a string that is no date text is reported as an invalid value, not an invalid
  // type, because the JSON type itself was right.
  EXPECT_EQ(value_outcome<AppUpdateInfo>(R"(["1","2",null,"soon"])"),
            "invalid value: string \"soon\", expected a date text");
}

}  // namespace
}  // namespace quillbox::models
