/*
 * Tests the metadata document from JSON text to disk: reading and writing it, checking its rules,
 * and loading, upgrading and saving it as a file. One sample store runs through the writing,
 * validation and file tests, so a change to it reaches the golden text, the error messages and the
 * sizes they expect. The validation tables apply one change to a fresh copy of the sample and
 * compare the single message that comes back, which fixes both the limits and the order of the
 * checks. The file tests work in their own scratch directory and compare bytes on disk, so an
 * unwanted write shows up as well as a missing one.
 */
#include "metadata.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace quillbox::metadata {
namespace {

using testing::ScratchDir;

// Serves in both directions: the reader must accept it, and the compact writer must produce
// exactly this text for a store with nothing set but version 2. Member order and the lack of
// spaces therefore matter.
const std::string smallest = R"({"schemaVersion":2,"categories":[],"tags":[],"roles":[],"pillars":[],"projects":{}})";

// Splices the argument in as raw JSON, so a case can pass a wrong type or a repeated key that the
// C++ types could not express. The projects member comes last and the text stays on one line,
// which the column expected in the repeated-member test depends on.
std::string with_projects(const std::string& projects) {
  return R"({"schemaVersion":2,"categories":[],"tags":[],"roles":[],"pillars":[],"projects":)" + projects + "}";
}

// Supplies the members a resource cannot do without and leaves the defaulted ones out. Extra
// members are pasted straight after updatedAt, so a non-empty argument has to begin with its own
// comma, as in `,"pinned":null`.
std::string resource_json(const std::string& members) {
  return R"({"id":"r","label":"Site","url":"https://example.com","kind":"website","source":"manual",)"
         R"("createdAt":1,"updatedAt":2)" +
         members + "}";
}

// Reads the same text both ways; answers "" or the value message (the text message must be the
// value message with a position appended).
std::string read_both(const std::string& input) {
  // The value route parses the whole text first and converts afterwards, so the input must be
  // well-formed JSON here; syntax errors belong to the file tests.
  auto value = json::parse_value(input);
  EXPECT_TRUE(value) << input;
  auto from_value = json::read_value<MetadataStore>(*value);
  auto from_text = json::read_text<MetadataStore>(input);
  // Both routes have to agree on acceptance before their messages are compared, otherwise a rule
  // enforced on one side would go unnoticed.
  EXPECT_EQ(from_value.has_value(), from_text.has_value()) << input;
  if (!from_value) {
    if (!from_text) {
      EXPECT_EQ(from_text.error().rfind(from_value.error() + " at line 1 column ", 0), 0u) << from_text.error();
    }
    return from_value.error();
  }
  return "";
}

TEST(MetadataReading, ShapesDefaultsAndTypes) {
  // Each pair is an input and its expected message, with "" for success. Null is accepted for the
  // optional members (categoryId, roleId, priority, environment, sourceKey) but refused for lists,
  // strings and booleans, even where leaving the member out is fine. Priorities 0 and 9 pass
  // because reading checks only that the number fits a u8; the 1-5 range belongs to validate. An
  // empty array is accepted for a project, while the projects member itself must be a map.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {smallest, ""},
      {with_projects(R"({"k":{}})"), ""},
      {with_projects(R"({"k":{"color":"#fff","notes":"n"}})"), ""},
      {with_projects(R"({"k":{"tagIds":null}})"), "invalid type: null, expected a sequence"},
      {with_projects(R"({"k":{"notes":null}})"), "invalid type: null, expected a string"},
      {with_projects(R"({"k":{"categoryId":null,"roleId":null,"priority":null}})"), ""},
      {with_projects(R"({"k":{"priority":300}})"), "invalid value: integer `300`, expected u8"},
      {with_projects(R"({"k":{"priority":-1}})"), "invalid value: integer `-1`, expected u8"},
      {with_projects(R"({"k":{"priority":2.5}})"), "invalid type: floating point `2.5`, expected u8"},
      {with_projects(R"({"k":{"priority":0}})"), ""},
      {with_projects(R"({"k":{"priority":9}})"), ""},
      {with_projects(R"({"k":{"resources":[)" + resource_json("") + "]}}"), ""},
      {with_projects(R"({"k":{"resources":[)" + resource_json(R"(,"pinned":null)") + "]}}"),
       "invalid type: null, expected a boolean"},
      {with_projects(R"({"k":{"resources":[)" + resource_json(R"(,"environment":null,"sourceKey":null)") + "]}}"), ""},
      {with_projects(R"({"k":{"resources":[{"id":"r","label":"l","url":"u","kind":"k","source":"s","updatedAt":1}]}})"),
       "missing field `createdAt`"},
      {with_projects(R"({"k":[]})"), ""},
      {with_projects(R"({"k":"x"})"), "invalid type: string \"x\", expected struct ProjectMetadata"},
      {with_projects(R"([])"), "invalid type: sequence, expected a map"},
      {R"({"schemaVersion":2,"categories":[{"id":"a","label":"A","color":"#000000"}],"tags":[],"roles":[],"pillars":[],"projects":{}})",
       "missing field `order`"},
      {R"({"schemaVersion":2,"categories":[{"id":"a","label":"A","color":"#000000","order":1}],"tags":[],"roles":[],"pillars":[],"projects":{}})",
       ""},
      {R"({"schemaVersion":2,"categories":[7],"tags":[],"roles":[],"pillars":[],"projects":{}})",
       "invalid type: integer `7`, expected struct MetadataDefinition"},
      {R"({"schemaVersion":2,"categories":[],"tags":[],"roles":[],"pillars":[]})", "missing field `projects`"},
      {R"("doc")", "invalid type: string \"doc\", expected struct MetadataStore"},
  };
  for (const auto& [input, message] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(read_both(input), message);
  }
}

TEST(MetadataReading, DefaultsAreFilledAndEveryMemberIsWritten) {
  // Project k gives no members at all and j gives one resource with only its required members, so
  // whatever else appears below must come from defaults.
  auto store = json::read_text<MetadataStore>(with_projects(R"({"k":{},"j":{"resources":[)" + resource_json("") + "]}}"));
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(store->projects.at("k"), ProjectMetadata{});
  // Absent optionals are written as null and absent lists and strings as empty, rather than being
  // left out, so a stored document shows every member in a fixed order.
  EXPECT_EQ(json::write_compact(store->projects.at("k")),
            R"({"categoryId":null,"tagIds":[],"roleId":null,"priority":null,"pillarIds":[],"notes":"","resources":[]})");
  EXPECT_EQ(json::write_compact(store->projects.at("j").resources.at(0)),
            R"({"id":"r","label":"Site","url":"https://example.com","kind":"website","provider":"","environment":null,)"
            R"("notes":"","pinned":false,"source":"manual","sourceKey":null,"evidence":null,"createdAt":1,"updatedAt":2})");
  // The description is missing from the input but is written between color and order: output
  // follows the writer's member order, not that of the text read.
  auto definition = json::read_text<MetadataDefinition>(R"({"id":"a","label":"A","color":"#000000","order":3})");
  ASSERT_TRUE(definition);
  EXPECT_EQ(json::write_compact(*definition), R"({"id":"a","label":"A","color":"#000000","description":"","order":3})");
}

TEST(MetadataReading, ProjectKeysAreOrderedByBytesAndALaterRepeatWins) {
  // The keys are given out of order on purpose, with alpha twice, so that sorting and replacement
  // are both visible in one document.
  auto store = json::read_text<MetadataStore>(
      with_projects(R"({"alpha":{"notes":"a"},"Zeta":{"notes":"z"},"é":{},"alpha":{"notes":"again"}})"));
  ASSERT_TRUE(store) << store.error();
  std::vector<std::string> keys;
  for (const auto& [key, project] : store->projects) keys.push_back(key);
  // Byte order puts capitals before small letters and non-ASCII last: Z is 0x5A, a is 0x61, and é
  // starts with 0xC3 in UTF-8. An ordering by locale or without regard to case would give another
  // sequence.
  EXPECT_EQ(keys, (std::vector<std::string>{"Zeta", "alpha", "é"}));
  EXPECT_EQ(store->projects.at("alpha").notes, "again");
  // A repeated member inside a record is still refused.
  auto repeated = json::read_text<MetadataStore>(with_projects(R"({"k":{"notes":"a","notes":"b"}})"));
  ASSERT_FALSE(repeated);
  // The prefix up to `"projects":` is 80 characters and `{"k":{"notes":"a",` takes 18 more, so the
  // second `"notes"` covers columns 99 to 105. The reported position is thus the closing quote of
  // the repeated name.
  EXPECT_EQ(repeated.error(), "duplicate field `notes` at line 1 column 105");
}

// Builds a valid store that the tables below break one rule at a time. The references must keep
// resolving: the project uses category web, tag t1 and pillar p, while roles stays empty and
// roleId unset, so a test that replaces those definitions has to deal with the project too.
MetadataStore sample_store() {
  MetadataStore s;
  s.schemaVersion = 2;
  s.categories = {MetadataDefinition{"web", "Web", "#aabbcc", "Sites", 0}};
  s.tags = {MetadataDefinition{"t1", "Straße", "#000000", "", 1}};
  s.pillars = {MetadataDefinition{"p", "P", "#FFFFFF", "", 0}};
  // The values are matched to fields by position, so reordering the struct's members would
  // silently change their meaning wherever the types still fit. The times 10 and 20 matter later,
  // where an updatedAt of 9 must fall before createdAt.
  ProjectResource r{"r1", "Home", "https://example.com/a", "website", "host", "production", "", true, "detected",
                    "homepage", "package.json", 10, 20};
  s.projects["local:main:app"] = ProjectMetadata{"web", {"t1"}, std::nullopt, 3, {"p"}, "Notes ü", {r}};
  // A second project with nothing set gives the ordering something to sort and offers a place to
  // put a copy of the first project's resource.
  s.projects["Zeta"] = ProjectMetadata{};
  return s;
}

TEST(MetadataWriting, GoldenForms) {
  MetadataStore empty;
  empty.schemaVersion = 2;
  // Also proves that a default-constructed store has empty collections, since only the version was
  // set here.
  EXPECT_EQ(json::write_compact(empty), smallest);
  EXPECT_EQ(json::write_pretty(empty),
            "{\n  \"schemaVersion\": 2,\n  \"categories\": [],\n  \"tags\": [],\n  \"roles\": [],\n  \"pillars\": [],\n"
            "  \"projects\": {}\n}");
  const MetadataStore s = sample_store();
  EXPECT_EQ(json::write_compact(s),
            R"({"schemaVersion":2,"categories":[{"id":"web","label":"Web","color":"#aabbcc","description":"Sites","order":0}],)"
            R"("tags":[{"id":"t1","label":"Straße","color":"#000000","description":"","order":1}],"roles":[],)"
            R"("pillars":[{"id":"p","label":"P","color":"#FFFFFF","description":"","order":0}],"projects":{"Zeta":)"
            R"({"categoryId":null,"tagIds":[],"roleId":null,"priority":null,"pillarIds":[],"notes":"","resources":[]},)"
            R"("local:main:app":{"categoryId":"web","tagIds":["t1"],"roleId":null,"priority":3,"pillarIds":["p"],)"
            R"("notes":"Notes ü","resources":[{"id":"r1","label":"Home","url":"https://example.com/a","kind":"website",)"
            R"("provider":"host","environment":"production","notes":"","pinned":true,"source":"detected",)"
            R"("sourceKey":"homepage","evidence":"package.json","createdAt":10,"updatedAt":20}]}}})");
  const std::string pretty = json::write_pretty(s);
  // Samples of the layout are enough here: two spaces for each level and one array element per
  // line, with an empty array kept on its own line as `[]`.
  EXPECT_NE(pretty.find("\n  \"projects\": {\n    \"Zeta\": {\n      \"categoryId\": null,\n      \"tagIds\": [],\n"),
            std::string::npos)
      << pretty;
  EXPECT_NE(pretty.find("      \"resources\": [\n        {\n          \"id\": \"r1\",\n"), std::string::npos) << pretty;
  EXPECT_NE(pretty.find("\"notes\": \"Notes ü\""), std::string::npos);
  auto back = json::read_text<MetadataStore>(pretty);
  ASSERT_TRUE(back) << back.error();
  // Whole-store equality after a round trip catches a member that is written but not read back,
  // which the text comparisons alone would miss.
  EXPECT_EQ(*back, s);
}

// ---- validation --------------------------------------------------------------------------------

std::vector<MetadataDefinition> definitions(std::size_t n, std::string_view prefix = "d") {
  std::vector<MetadataDefinition> out;
  for (std::size_t i = 0; i < n; ++i) {
    // The number goes into both id and label, giving d0 with "Label d0", d1 with "Label d1" and so
    // on. Neither the duplicate id nor the duplicate label rule can fire, so a large list tests
    // the count limit alone.
    std::string id = std::string(prefix) + std::to_string(i);
    out.push_back(MetadataDefinition{id, "Label " + id, "#123abc", "", static_cast<std::uint32_t>(i)});
  }
  return out;
}

// Turns the result into a plain string, with "" meaning valid, so a table row needs only one
// expected value for either outcome.
std::string validation(const MetadataStore& s) {
  auto r = validate(s);
  return r ? "" : r.error();
}

TEST(MetadataValidation, SampleAndSeedAreValid) {
  EXPECT_EQ(validation(sample_store()), "");
  // The second argument is the name the document goes by in error messages. The seed goes through
  // the same parser as text read from disk, so a bad edit to it fails here.
  auto seed = parse_store_document(seed_text(), "the bundled portfolio seed");
  ASSERT_TRUE(seed) << seed.error();
  // The upgraded flag is set for a version 1 document, so false means the seed is already stored
  // at version 2.
  EXPECT_FALSE(seed->upgraded);
  EXPECT_EQ(seed->store.categories.size(), 10u);
  EXPECT_EQ(seed->store.tags.size(), 0u);
  EXPECT_EQ(seed->store.roles.size(), 7u);
  EXPECT_EQ(seed->store.pillars.size(), 5u);
  EXPECT_EQ(seed->store.projects.size(), 109u);
  EXPECT_EQ(seed->store.categories[1].label, "Finance & markets");
  EXPECT_EQ(seed->store.roles[6].id, "artifact-reference");
  for (const auto& [key, project] : seed->store.projects) {
    EXPECT_EQ(key.rfind("name:", 0), 0u);
    // The search starts at index 5, just past the five characters of `name:`, and so requires the
    // rest of the key to be small ASCII letters and digits.
    EXPECT_EQ(key.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789", 5), std::string::npos) << key;
    // These are optionals, so the test is for presence and not for the value; the allowed range
    // was already checked when the seed was parsed.
    EXPECT_TRUE(project.categoryId && project.roleId && project.priority);
    EXPECT_LE(project.pillarIds.size(), 1u);
    EXPECT_TRUE(project.tagIds.empty() && project.resources.empty());
    EXPECT_EQ(project.notes.find('\n'), std::string::npos);
  }
}

TEST(MetadataValidation, DefinitionRulesInOrder) {
  // Every case gets a newly built sample, so changes cannot pile up and the order of the table has
  // no effect on the results.
  auto with = [](auto change) {
    MetadataStore s = sample_store();
    change(s);
    return validation(s);
  };
  const std::string label80 = std::string(80, 'x');
  // 80 characters that take 240 bytes. Accepting them as a label shows that its limit counts
  // characters; a byte count would refuse it.
  const std::string wide80 = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "\xE2\x82\xAC";  // € is three bytes
    return s;
  }();
  struct Case {
    std::string name;
    std::string message;
    std::function<void(MetadataStore&)> change;
  };
  // Cases that swap in other definitions and expect success also clear the projects, because the
  // sample project would then refer to an id that is gone. The 201-category case leaves the
  // projects in place and still gets the count message, so counts are checked before references.
  // Ids are case-sensitive (web and Web may coexist), but labels are not.
  const std::vector<Case> cases = {
      {"version 3", "Unsupported project metadata schema version 3; expected 2", [](auto& s) { s.schemaVersion = 3; }},
      {"version 1", "Unsupported project metadata schema version 1; expected 2", [](auto& s) { s.schemaVersion = 1; }},
      {"200 categories", "", [](auto& s) { s.categories = definitions(200); s.projects.clear(); }},
      {"201 categories", "Project metadata contains too many category definitions",
       [](auto& s) { s.categories = definitions(201); }},
      {"1000 tags", "", [](auto& s) { s.tags = definitions(1000); s.projects.clear(); }},
      {"1001 tags", "Project metadata contains too many tag definitions", [](auto& s) { s.tags = definitions(1001); }},
      {"201 roles", "Project metadata contains too many role definitions", [](auto& s) { s.roles = definitions(201); }},
      {"201 pillars", "Project metadata contains too many pillar definitions",
       [](auto& s) { s.pillars = definitions(201); }},
      {"id with space", "Invalid category id a b", [](auto& s) { s.categories[0].id = "a b"; }},
      {"empty id", "Invalid category id ", [](auto& s) { s.categories[0].id = ""; }},
      {"id of 101", "Invalid category id " + std::string(101, 'i'), [](auto& s) { s.categories[0].id = std::string(101, 'i'); }},
      {"id of 100", "", [](auto& s) { s.categories[0].id = std::string(100, 'i'); s.projects.clear(); }},
      {"web and Web", "", [](auto& s) { s.categories.push_back({"Web", "Other", "#000000", "", 1}); }},
      {"same id", "Duplicate tag id t1", [](auto& s) { s.tags.push_back({"t1", "Other", "#000000", "", 1}); }},
      {"label of 80 with spaces", "", [&](auto& s) { s.tags[0].label = "  " + label80 + " \t"; }},
      {"label of 81", "tag labels must contain 1-80 characters", [&](auto& s) { s.tags[0].label = label80 + "x"; }},
      {"label of 80 three-byte characters", "", [&](auto& s) { s.tags[0].label = wide80; }},
      {"blank labels", "tag labels must contain 1-80 characters",
       [](auto& s) {
         // Both labels are empty once trimmed, the second one being an ideographic space (U+3000)
         // rather than ASCII. The length message is expected and not the duplicate one.
         s.tags[0].label = "   ";
         s.tags.push_back({"t2", "\xE3\x80\x80", "#000000", "", 1});
       }},
      {"Work and work", "Duplicate tag label work",
       [](auto& s) {
         // Labels are compared trimmed and in lower case, and the message quotes the later one
         // trimmed but otherwise as given. The match is by lower case and not by full case
         // folding, which is why Straße and STRASSE in the next case do not collide.
         s.tags[0].label = "Work";
         s.tags.push_back({"t2", " work ", "#000000", "", 1});
       }},
      {"sharp s and SS", "", [](auto& s) { s.tags.push_back({"t2", "STRASSE", "#000000", "", 1}); }},
      {"final sigma", "Duplicate tag label ΟΔΟΣ",
       [](auto& s) {
         // Lower-casing has to look at the position in the word: a capital sigma at the end
         // becomes ς, not σ. Mapping each letter on its own would leave the two labels different
         // and miss the duplicate.
         s.tags[0].label = "οδος";  // small final sigma
         s.tags.push_back({"t2", "ΟΔΟΣ", "#000000", "", 1});
       }},
      {"three-digit colour", "category Web has invalid color #abc; expected #RRGGBB",
       [](auto& s) { s.categories[0].color = "#abc"; }},
      {"colour without #", "category Web has invalid color aabbcc; expected #RRGGBB",
       [](auto& s) { s.categories[0].color = "aabbcc"; }},
      {"colour with a space", "category  Web has invalid color  #aabbcc; expected #RRGGBB",
       [](auto& s) {
         // The colour message prints label and colour as stored, hence the double spaces in the
         // expected text. The space also shows that a colour is not trimmed before it is checked,
         // unlike a label.
         s.categories[0].label = " Web";
         s.categories[0].color = " #aabbcc";
       }},
      {"description of 500", "", [](auto& s) { s.categories[0].description = std::string(500, 'd'); }},
      {"description of 501", "category Web description exceeds 500 characters",
       [](auto& s) { s.categories[0].description = std::string(501, 'd'); }},
      {"definitions before projects", "category Second has invalid color red; expected #RRGGBB",
       [](auto& s) {
         // Two faults are planted at once, a bad colour and a blank project key. Only the first
         // one found is reported, so the colour message proves that definitions are checked before
         // projects.
         s.categories.push_back({"second", "Second", "red", "", 1});
         s.projects["  "] = ProjectMetadata{};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(with(c.change), c.message);
  }
}

TEST(MetadataValidation, ProjectAndResourceRulesInOrder) {
  auto with = [](auto change) {
    MetadataStore s = sample_store();
    change(s);
    return validation(s);
  };
  // The reference return type is needed: a lambda returning plain auto would hand back a copy and
  // the change would be lost. The at call throws if the key is missing, so the sample must keep
  // this project.
  auto project = [](MetadataStore& s) -> ProjectMetadata& { return s.projects.at("local:main:app"); };
  auto resource = [&](MetadataStore& s) -> ProjectResource& { return project(s).resources.at(0); };
  const std::string key = "local:main:app";
  // Shared start of the messages about one resource. It contains the label Home, so a case that
  // changes the label has to spell out its own message.
  const std::string res = "Project " + key + " resource Home ";
  struct Case {
    std::string name;
    std::string message;
    std::function<void(MetadataStore&)> change;
  };
  // Project keys are limited in bytes: 499 letters plus a two-byte character are 500 characters
  // but 501 bytes, and are refused. References are looked up by kind, so web is an unknown role
  // although it is a category. List entries are checked one after another, so p, x, x reports the
  // first x as unknown before the second can count as repeated. The URL prefix is 20 characters
  // long, which makes 2028 more exactly 2048.
  const std::vector<Case> cases = {
      {"10000 projects", "",
       [](auto& s) {
         // The loop runs on the map's size because the sample already holds two projects; it adds
         // p0 to p9997 to reach 10000.
         for (int i = 0; s.projects.size() < 10000; ++i) s.projects["p" + std::to_string(i)] = {};
       }},
      {"10001 projects", "Project metadata contains too many project assignments",
       [](auto& s) {
         // One entry more than the case above, ending at p9998, which shows that the limit of
         // 10000 is inclusive.
         for (int i = 0; s.projects.size() < 10001; ++i) s.projects["p" + std::to_string(i)] = {};
       }},
      {"key of spaces", "Project metadata contains an invalid project key", [](auto& s) { s.projects[" \t"] = {}; }},
      {"key of 500 bytes", "", [](auto& s) { s.projects[std::string(500, 'k')] = {}; }},
      {"key of 501 bytes", "Project metadata contains an invalid project key",
       [](auto& s) { s.projects[std::string(501, 'k')] = {}; }},
      {"key of 501 bytes ending in a two-byte character", "Project metadata contains an invalid project key",
       [](auto& s) { s.projects[std::string(499, 'k') + "\xC3\xA9"] = {}; }},
      {"unknown category", "Project " + key + " refers to unknown category nope",
       [&](auto& s) { project(s).categoryId = "nope"; }},
      {"category with none defined", "Project " + key + " refers to unknown category web",
       [](auto& s) { s.categories.clear(); }},
      {"unknown role", "Project " + key + " refers to unknown role web", [&](auto& s) { project(s).roleId = "web"; }},
      {"unknown tag", "Project " + key + " refers to unknown tag t9", [&](auto& s) { project(s).tagIds = {"t1", "t9"}; }},
      {"repeated tag", "Project " + key + " repeats tag t1", [&](auto& s) { project(s).tagIds = {"t1", "t1"}; }},
      {"unknown and repeated", "Project " + key + " refers to unknown pillar x",
       [&](auto& s) { project(s).pillarIds = {"p", "x", "x"}; }},
      {"priority 0", "Project " + key + " has priority 0; expected 1-5", [&](auto& s) { project(s).priority = 0; }},
      {"priority 6", "Project " + key + " has priority 6; expected 1-5", [&](auto& s) { project(s).priority = 6; }},
      {"no priority", "", [&](auto& s) { project(s).priority.reset(); }},
      {"notes of 2000", "", [&](auto& s) { project(s).notes = std::string(2000, 'n'); }},
      {"notes of 2001", "Project " + key + " notes exceed 2,000 characters",
       [&](auto& s) { project(s).notes = std::string(2001, 'n'); }},
      {"100 resources", "",
       [&](auto& s) {
         auto& list = project(s).resources;
         while (list.size() < 100) {
           // Copies the first resource, then names the copy after the new list size: the second
           // entry becomes r2 and the last r100. With r1 already in place the ids stay unique, so
           // the duplicate rule is not involved.
           list.push_back(list[0]);
           list.back().id = "r" + std::to_string(list.size());
         }
       }},
      {"101 resources", "Project " + key + " contains too many resources",
       [&](auto& s) {
         auto& list = project(s).resources;
         while (list.size() < 101) {
           // The same filling up to r101. The ids are still unique and well formed, leaving the
           // count as the only rule broken.
           list.push_back(list[0]);
           list.back().id = "r" + std::to_string(list.size());
         }
       }},
      {"same resource id", "Project " + key + " contains an invalid or duplicate resource id",
       [&](auto& s) { project(s).resources.push_back(resource(s)); }},
      {"same resource id in another project", "",
       [&](auto& s) { s.projects["Zeta"].resources.push_back(resource(s)); }},
      {"resource id form", "Project " + key + " contains an invalid or duplicate resource id",
       [&](auto& s) { resource(s).id = "r.1"; }},
      {"resource label", "Project " + key + " resource labels must contain 1-80 characters",
       [&](auto& s) { resource(s).label = " "; }},
      {"kind", res + "has an invalid type", [&](auto& s) { resource(s).kind = "Website"; }},
      {"provider of 80", "", [&](auto& s) { resource(s).provider = std::string(80, 'p'); }},
      {"provider of 81", res + "provider exceeds 80 characters", [&](auto& s) { resource(s).provider = std::string(81, 'p'); }},
      {"empty environment", res + "has an invalid environment", [&](auto& s) { resource(s).environment = ""; }},
      {"no environment", "", [&](auto& s) { resource(s).environment.reset(); }},
      {"resource notes of 501", res + "notes exceed 500 characters",
       [&](auto& s) { resource(s).notes = std::string(501, 'n'); }},
      {"source", res + "has an invalid source", [&](auto& s) { resource(s).source = "scanner"; }},
      {"source key of 200", "", [&](auto& s) { resource(s).sourceKey = std::string(200, 's'); }},
      {"source key of 201", res + "source key is too long", [&](auto& s) { resource(s).sourceKey = std::string(201, 's'); }},
      {"empty source key and evidence", "",
       [&](auto& s) {
         // An empty string is a present value, not an absent one. It is allowed for these two
         // members, whereas an empty environment is refused and has to be left unset instead.
         resource(s).sourceKey = "";
         resource(s).evidence = "";
       }},
      {"evidence of 501", res + "evidence is too long", [&](auto& s) { resource(s).evidence = std::string(501, 'e'); }},
      {"url of 2048", "", [&](auto& s) { resource(s).url = "https://example.com/" + std::string(2028, 'a'); }},
      {"url of 2049", res + "URL is too long",
       [&](auto& s) { resource(s).url = "https://example.com/" + std::string(2029, 'a'); }},
      {"url with spaces around", "", [&](auto& s) { resource(s).url = "  https://example.com \n"; }},
      {"url without scheme", res + "has an invalid URL", [&](auto& s) { resource(s).url = "example.com"; }},
      {"ftp", res + "must use an HTTP(S) URL without embedded credentials",
       [&](auto& s) { resource(s).url = "ftp://example.com"; }},
      {"user name", res + "must use an HTTP(S) URL without embedded credentials",
       [&](auto& s) { resource(s).url = "https://me@example.com"; }},
      {"password", res + "must use an HTTP(S) URL without embedded credentials",
       [&](auto& s) { resource(s).url = "https://:secret@example.com"; }},
      {"capital scheme", "", [&](auto& s) { resource(s).url = "HTTPS://example.com"; }},
      {"mailto", res + "must use an HTTP(S) URL without embedded credentials",
       [&](auto& s) { resource(s).url = "mailto:me@example.com"; }},
      {"equal times", "", [&](auto& s) { resource(s).updatedAt = resource(s).createdAt; }},
      {"zero times", "",
       [&](auto& s) {
         // Both times have to be cleared together: an updatedAt of 0 with createdAt still at 10
         // would fail as updated before created.
         resource(s).createdAt = 0;
         resource(s).updatedAt = 0;
       }},
      {"updated before created", res + "has invalid timestamps", [&](auto& s) { resource(s).updatedAt = 9; }},
      {"label trimmed in messages", "Project " + key + " resource Home has an invalid source",
       [&](auto& s) {
         // The label is padded and the message still says Home, so resource messages use the
         // trimmed label, unlike the colour message for definitions.
         resource(s).label = "  Home ";
         resource(s).source = "";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(with(c.change), c.message);
  }
}

// ---- the file ----------------------------------------------------------------------------------

std::string valid_text() { return json::write_pretty(sample_store()) + "\n"; }

TEST(MetadataFile, LoadCreatesTheFileFromTheSeed) {
  ScratchDir dir;
  // Neither the file nor its data directory exists yet, so load has to create both.
  const std::string path = dir / "data/metadata.json";
  auto store = load(path);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(store->categories.size(), 10u);
  EXPECT_EQ(store->roles.size(), 7u);
  EXPECT_EQ(store->pillars.size(), 5u);
  // There was no earlier document to preserve, so creating the file must not leave a backup.
  EXPECT_FALSE(testing::exists(dir / "data/metadata.backup.json"));
  const std::string written = testing::read_file(path);
  EXPECT_EQ(written, json::write_pretty(*store) + "\n");
  // Written in key order, unlike the seed text.
  EXPECT_NE(written, std::string(seed_text()));
  // The second call finds the file and reads it, which shows that what was written from the seed
  // loads back to the same store.
  auto again = load(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *store);
}

TEST(MetadataFile, UpgradesVersionOneAndKeepsTheOldTextAsBackup) {
  ScratchDir dir;
  const std::string path = dir / "metadata.json";
  std::string v1 = valid_text();
  // 18 is the length of `"schemaVersion": 2` with the space that the pretty form puts after the
  // colon. Only the digit changes, so the upgraded file can be compared with valid_text below.
  v1.replace(v1.find("\"schemaVersion\": 2"), 18, "\"schemaVersion\": 1");
  testing::write_file(path, v1);
  auto existing = load_existing(path);
  // Two levels are checked: the outer result says whether reading failed, the inner optional
  // whether a document was there.
  ASSERT_TRUE(existing && *existing) << (existing ? "" : existing.error());
  EXPECT_TRUE((*existing)->upgraded);
  EXPECT_EQ(testing::read_file(path), v1);  // reading alone writes nothing
  // Unlike load_existing, load stores the upgraded document, so from here on the file and its
  // backup are expected to differ.
  auto store = load(path);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(store->schemaVersion, 2u);
  EXPECT_EQ(testing::read_file(path), valid_text());
  // The backup must equal the version 1 text byte for byte, not a rewritten form of it.
  EXPECT_EQ(testing::read_file(dir / "metadata.backup.json"), v1);
}

TEST(MetadataFile, UnreadableDocumentsFailAndStayUntouched) {
  ScratchDir dir;
  const std::string path = dir / "metadata.json";
  struct Case {
    std::string content;
    std::string message;
  };
  std::string v3 = valid_text();
  v3.replace(v3.find("\"schemaVersion\": 2"), 18, "\"schemaVersion\": 3");
  std::string v0 = valid_text();
  v0.replace(v0.find("\"schemaVersion\": 2"), 18, "\"schemaVersion\": 0");
  // A version other than 1 or 2 is refused, below as well as above. A leading byte order mark is
  // not skipped and fails as a parse error at column 1, while invalid UTF-8 is reported as a read
  // failure before any parsing position is given.
  const std::vector<Case> cases = {
      {v3, "Unsupported project metadata schema version 3; expected 2"},
      {v0, "Unsupported project metadata schema version 0; expected 2"},
      {"{", "Could not parse project metadata at " + path + ": EOF while parsing an object at line 1 column 1"},
      {"\xEF\xBB\xBF" + valid_text(), "Could not parse project metadata at " + path + ": expected value at line 1 column 1"},
      {"{\"schemaVersion\": \"\xFF\"}", "Could not read project metadata at " + path + ": stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    testing::write_file(path, c.content);
    auto r = load(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
    // Neither replacing the document with the seed nor moving it to a backup is acceptable on
    // failure; the user's bytes have to stay where they are.
    EXPECT_EQ(testing::read_file(path), c.content);
    EXPECT_FALSE(testing::exists(dir / "metadata.backup.json"));
  }
  // Passes the scratch directory itself as the document path, so the path exists but cannot be
  // read as a file.
  auto directory = load_existing(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "Could not read project metadata at " + dir.path() + ": Is a directory");
}

TEST(MetadataFile, AFifoInPlaceOfTheDocumentIsRefusedWithoutWaiting) {
  ScratchDir dir;
  const std::string path = dir / "metadata.json";
  testing::make_fifo(path);
  // Starts out as a failure with its own text, so if load were never run the message comparison
  // below would fail instead of passing by accident.
  Result<MetadataStore> loaded = fail(std::string("not run"));
  // An ordinary blocking open of a FIFO for reading waits until some process opens it for writing.
  // None does here, so load has to notice the file type without getting stuck.
  EXPECT_TRUE(testing::returns_without_a_writer(path, [&] { loaded = load(path); }));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Could not read project metadata at " + path + ": not a regular file");
}

TEST(MetadataFile, SizeLimitOnReading) {
  ScratchDir dir;
  const std::string path = dir / "metadata.json";
  std::string text = valid_text();
  // JSON allows trailing whitespace, so spaces bring the file to exactly size_limit bytes without
  // changing the document.
  text.append(size_limit - text.size(), ' ');
  testing::write_file(path, text);
  auto exact = load_existing(path);
  ASSERT_TRUE(exact && *exact) << (exact ? "" : exact.error());
  // One more space crosses the limit while the JSON stays valid, so size is the only possible
  // reason for the refusal.
  text += ' ';
  testing::write_file(path, text);
  auto over = load_existing(path);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Project metadata at " + path + " exceeds the 16777216-byte safety limit");
  // The parser enforces the limit for text that never came from a file, and names it by the
  // description passed in.
  auto parsed = parse_store_document(text, "the text");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), "the text exceeds the 16777216-byte safety limit");
}

TEST(MetadataFile, SizeLimitOnWriting) {
  // Projects with long notes fill the document; two more take up the rest to the exact limit.
  MetadataStore s;
  s.schemaVersion = 2;
  // These two exist before anything is measured, so that later each 'n' added to their notes grows
  // the output by exactly one byte.
  s.projects["y"] = ProjectMetadata{};
  s.projects["z"] = ProjectMetadata{};
  const std::size_t alone = materialized_contents(s)->size();
  // Notes of 2000 are the longest allowed. The growth measured next includes the separator between
  // entries, so it holds for each further project as long as the key length stays the same.
  s.projects["p10000"] = ProjectMetadata{{}, {}, {}, {}, {}, std::string(2000, 'n'), {}};
  const std::size_t per_project = materialized_contents(s)->size() - alone;
  // Each project takes more than 2000 bytes, so the count stays below 16777216 / 2000, about 8388.
  // That keeps the keys at five digits from p10000 on, and the store under the 10000-project
  // limit.
  const std::size_t count = (size_limit - alone) / per_project;
  // Starts at 1 because p10000 is already in the store and is part of the count.
  for (std::size_t i = 1; i < count; ++i) s.projects["p" + std::to_string(10000 + i)] = s.projects["p10000"];
  auto base = materialized_contents(s);
  ASSERT_TRUE(base) << base.error();
  const std::size_t rest = size_limit - base->size();
  // Two notes can hold 4000 characters between them, so a larger remainder could not be filled
  // without breaking the notes rule.
  ASSERT_LT(rest, 4000u);
  // y takes up to 2000 and z the remainder: a rest of 2100 would become 2000 and 100, a rest of
  // 500 would become 500 and 0.
  s.projects["y"].notes.assign(std::min<std::size_t>(rest, 2000), 'n');
  s.projects["z"].notes.assign(rest - s.projects["y"].notes.size(), 'n');
  auto exact = materialized_contents(s);
  ASSERT_TRUE(exact) << exact.error();
  // Reaching the limit exactly is allowed; only the next byte is refused.
  EXPECT_EQ(exact->size(), size_limit);
  (s.projects["z"].notes.size() < 2000 ? s.projects["z"] : s.projects["y"]).notes += 'n';
  // The extra character went into a note that still had room, so the document size is the only
  // limit crossed.
  auto over = materialized_contents(s);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Project metadata exceeds the 16777216-byte safety limit");

  ScratchDir dir;
  const std::string path = dir / "metadata.json";
  testing::write_file(path, valid_text());
  // The oversized store is tried against an existing valid file, to show that save gives up before
  // it touches the document or makes a backup.
  auto saved = save(path, s);
  ASSERT_FALSE(saved);
  EXPECT_EQ(testing::read_file(path), valid_text());
  EXPECT_FALSE(testing::exists(dir / "metadata.backup.json"));
}

TEST(MetadataFile, SaveWritesBackupFirstAndCreatesDirectories) {
  ScratchDir dir;
  const std::string path = dir / "a/b/metadata.json";
  MetadataStore first = sample_store();
  ASSERT_TRUE(save(path, first));
  EXPECT_FALSE(testing::exists(dir / "a/b/metadata.backup.json"));
  MetadataStore second = first;
  // Any small difference will do; it lets the checks tell which version ended up in the document
  // and which in the backup.
  second.projects["Zeta"].notes = "changed";
  ASSERT_TRUE(save(path, second));
  EXPECT_EQ(testing::read_file(dir / "a/b/metadata.backup.json"), json::write_pretty(first) + "\n");
  EXPECT_EQ(testing::read_file(path), json::write_pretty(second) + "\n");

  // An invalid document touches nothing.
  MetadataStore invalid = second;
  // Refusal must come before the backup step as well, or the good backup of the first version
  // would be replaced by a copy of the second.
  invalid.projects["Zeta"].priority = 7;
  auto refused = save(path, invalid);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Project Zeta has priority 7; expected 1-5");
  EXPECT_EQ(testing::read_file(path), json::write_pretty(second) + "\n");
  EXPECT_EQ(testing::read_file(dir / "a/b/metadata.backup.json"), json::write_pretty(first) + "\n");

  // A failed backup stops the save before the document is written.
  storage::Failpoint backup_fails = [](storage::Step step, const std::string& target) {
    return step == storage::Step::CreateTemp && target.ends_with("metadata.backup.json") ? EACCES : 0;
  };
  // Saves the first version while the second is on disk, so the document would visibly change if
  // the save went on after the failed backup.
  auto failed = save(path, first, backup_fails);
  ASSERT_FALSE(failed);
  // Only the start of the message is compared; the cause that follows it is left open.
  EXPECT_EQ(failed.error().rfind("Could not create a temporary project metadata backup file: ", 0), 0u) << failed.error();
  EXPECT_EQ(testing::read_file(path), json::write_pretty(second) + "\n");

  // An empty path has no directory part in which files could be created, and has to come back as
  // an error.
  auto no_parent = save("", first);
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error(), "The project metadata path has no parent directory");
}

}  // namespace
}  // namespace quillbox::metadata
