/*
 * Exercises the whole life of the agent tool settings: splitting argument strings into words,
 * refusing session flags, loading with recovery from a backup, saving, and building the answer
 * with its notices. The plain tests call the parsing and validation functions directly, while the
 * fixture tests work on real files in scratch directories and search a PATH filled with fake
 * programs. Three sibling files carry the state: the primary, its backup, and a copy of whatever
 * text failed validation. Load falls back from the primary to the backup to platform defaults and
 * reports this through the warning field. Save validates first and then writes the backup ahead of
 * the primary, so a failed write leaves one usable document.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent_tools.hpp"
#include "json/record.hpp"
#include "support/fake_programs.hpp"
#include "support/files.hpp"

namespace quillbox::agent_tools {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

TEST(ParseArguments, SplitsLikeAShellWithoutExpanding) {
  // Quotes and backslashes are resolved, but `$`, backticks and `~` stay literal, so `$(rm -rf ~)`
  // becomes the three words `$(rm`, `-rf` and `~)`. A `#` opens a comment only at the start of a
  // word and runs to the newline: `a#b #c\nd` gives `a#b` and `d`. Inside double quotes a
  // backslash escapes quote, dollar and backslash, yet stays in place before other letters, as in
  // `\w`.
  const struct {
    std::string text;
    Words words;
  } cases[] = {
      {"--model 'a b'", {"--model", "a b"}},
      {"# note", {}},
      {"", {}},
      {"a#b #c\nd", {"a#b", "d"}},
      {"a\\ b \t\nc", {"a b", "c"}},
      {R"("x\"y\$z\\w\q`")", {"x\"y$z\\w\\q`"}},
      {"'' x", {"", "x"}},
      {"a\\\nb", {"ab"}},
      {"a\\", {"a\\"}},
      {"\"a\\\nb\"", {"ab"}},
      {"$(rm -rf ~) `id` ${HOME}", {"$(rm", "-rf", "~)", "`id`", "${HOME}"}},
      {"pre'mid dle'\"post\"", {"premid dlepost"}},
  };
  for (const auto& c : cases) {
    auto words = parse_arguments(c.text);
    // The streamed `error()` is evaluated only when the assertion fails, so it is not called on a
    // successful result.
    ASSERT_TRUE(words) << c.text << ": " << words.error();
    EXPECT_EQ(*words, c.words) << c.text;
  }
  // An open quote is an error even when the text ends in a backslash, whereas a lone trailing
  // backslash outside quotes is kept as a literal character in the table above.
  for (const char* text : {"'abc", "\"abc", "\"abc\\"}) {
    EXPECT_EQ(parse_arguments(text).error(), "Agent parameters contain invalid quoting: missing closing quote") << text;
  }
}

TEST(ParseArguments, Limits) {
  const std::string e_acute = "\xC3\xA9";
  std::string words_64, chars_2000;
  for (int i = 0; i < 64; ++i) words_64 += "w ";
  // Each round adds one two-byte letter, 98 `x` and a space: 100 characters but 101 bytes. Twenty
  // rounds make exactly 2000 characters in 2020 bytes, so accepting this text proves that the
  // limit counts characters, not bytes.
  for (int i = 0; i < 20; ++i) chars_2000 += e_acute + std::string(98, 'x') + " ";
  // The limits are inclusive: 64 words pass and 65 fail. The same character counting holds per
  // word, where 999 `a` plus the accented letter is 1000 characters in 1001 bytes and passes. The
  // explicit length 3 keeps the embedded NUL in the string; such a word is refused with the same
  // message as one that is too long.
  const struct {
    std::string text;
    const char* error;  // null: accepted
  } cases[] = {
      {chars_2000, nullptr},
      {chars_2000 + "x", "Agent parameters cannot exceed 2000 characters"},
      {words_64, nullptr},
      {words_64 + "w", "Agent parameters cannot contain more than 64 arguments"},
      {std::string(999, 'a') + e_acute, nullptr},
      {std::string(1001, 'a'), "Each agent argument must contain at most 1000 characters"},
      {std::string("a\0b", 3), "Each agent argument must contain at most 1000 characters"},
  };
  for (const auto& c : cases) {
    auto words = parse_arguments(c.text);
    if (c.error) {
      ASSERT_FALSE(words) << c.text.size();
      EXPECT_EQ(words.error(), c.error);
    } else {
      EXPECT_TRUE(words) << c.text.size() << ": " << words.error();
    }
  }
}

TEST(ValidateConfiguredArguments, RefusesSessionSelection) {
  // Long flags match regardless of case and with any `=value` cut off, but only as whole names, so
  // `--resumed` passes. Short flags are case-sensitive and also match with a value attached: `-n1`
  // is refused while `-R` is not. Some flags are refused for just one of the two agents, which is
  // why each row has two expectations.
  const struct {
    const char* word;
    bool copilot_refused;
    bool claude_refused;
  } cases[] = {
      {"--Session-Id=abc", true, true}, {"--resume", true, true},      {"--continue=1", true, true},
      {"--NAME", true, true},           {"--resumed", false, false},   {"-R", false, false},
      {"-c", false, true},              {"-cx", false, true},          {"-r", true, true},
      {"-n1", true, true},              {"--connect", true, false},    {"--connect=x", true, false},
      {"--from-pr=12", false, true},    {"--fork-session", false, true}, {"--", false, false},
      {"--model", false, false},
  };
  for (const auto& c : cases) {
    // The message repeats the word exactly as typed, including its case and value, for example
    // `--Session-Id=abc`.
    const std::string refusal = std::string("Remove the session-selection argument ") + c.word +
                                " from Settings; choose New or Resume from Quillbox's Open Agent menu";
    for (const auto& [agent, refused] : {std::pair{"copilot", c.copilot_refused}, std::pair{"claude", c.claude_refused}}) {
      // The tested word comes last, behind a harmless flag and its value, so the check has to look
      // past the first argument.
      auto checked = validate_configured_arguments(agent, {"--model", "x", c.word});
      EXPECT_EQ(!checked, refused) << agent << " " << c.word;
      if (!checked) {
        EXPECT_EQ(checked.error(), refusal);
      }
    }
  }
  EXPECT_TRUE(validate_configured_arguments("claude", {}));
}

/// A data directory and a session whose PATH holds fake terminals and editors.
class AgentToolFiles : public ::testing::Test {
 protected:
  // Declaration order matters here: members are initialised from top to bottom, and `host` and the
  // three file paths are built from the directories declared before them.
  testing::ScratchDir data;
  testing::FakePrograms programs;
  testing::ScratchDir home;
  Host host{programs.path(), home.path(), false, std::nullopt};
  fs::path primary{data / "quillbox/agent-tools.json"};
  std::string backup{data / "quillbox/agent-tools.backup.json"};
  std::string invalid{data / "quillbox/agent-tools.invalid.json"};

  void SetUp() override {
    // `host` already holds the PATH by now; programs added later, here or in a test, are still
    // found because the directory is searched at lookup time.
    programs.add("xterm");
    programs.add("code");
  }
  // The defaults match what this fixture's host yields on a first start with `xterm`, so
  // `settings("xterm")` doubles as the expected platform defaults. The last member, the warning,
  // starts empty.
  static AgentToolSettings settings(std::string terminal, std::string editor = "vscode", std::string copilot = "",
                                    std::string claude = "") {
    return AgentToolSettings{1, std::move(terminal), std::move(editor), std::move(copilot), std::move(claude), {}};
  }
  void write_primary_text(const std::string& text) {
    fs::create_directories(primary.parent_path());
    testing::write_file(primary, text);
  }
};

// The exact bytes of a saved file, including key order and the final newline. The warning is not
// among the keys, as it is never stored.
constexpr const char* kXtermFile =
    "{\n  \"schemaVersion\": 1,\n  \"terminalId\": \"xterm\",\n  \"todoEditorId\": \"vscode\",\n"
    "  \"copilotArgs\": \"\",\n  \"claudeArgs\": \"\"\n}\n";

TEST_F(AgentToolFiles, AFirstStartSavesTheDefaults) {
  auto loaded = load(primary, host);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, settings("xterm"));
  EXPECT_EQ(testing::read_file(primary), kXtermFile);
  EXPECT_EQ(testing::read_file(backup), kXtermFile);
}

TEST_F(AgentToolFiles, WithoutATerminalTheDefaultsAreNotSaved) {
  // With no PATH nothing can be detected, so the terminal id is empty and the editor falls back to
  // `system`. Such settings could not pass `save`, which refuses an empty terminal.
  Host bare{std::nullopt, home.path(), false, std::nullopt};
  auto loaded = load(primary, bare);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, settings("", "system"));
  EXPECT_FALSE(testing::exists(primary));
}

TEST_F(AgentToolFiles, LoadingAndRecovery) {
  const std::string v2 = R"({"schemaVersion": 2, "terminalId": "xterm"})";
  const std::string version_error = "Unsupported agent tool settings schema version 2; expected 1";
  const std::string preserved = ". The invalid file was preserved at " + invalid;
  // A file that parses is left as written, even when it has extra keys, lacks optional ones or
  // uses the array form with fields in declaration order. Loading does not demand an installed
  // terminal either: `kitty` is accepted although only `xterm` exists on this host. After a
  // recovery the primary is rewritten in the standard form.
  const struct {
    const char* name;
    std::string primary;
    std::optional<std::string> backup;
    AgentToolSettings expected;
    std::string file_after;  // empty: the primary as written
  } cases[] = {
      {"minimal file", R"({"schemaVersion": 1, "terminalId": "terminal", "extra": true})", std::nullopt,
       settings("terminal"), ""},
      {"array form", R"([1, "kitty", "zed", "--x", ""])", std::nullopt, settings("kitty", "zed", "--x"), ""},
      {"unsupported version with a backup", v2, std::string(kXtermFile),
       [&] {
         auto s = settings("xterm");
         s.warning = "Recovered coding agent settings from backup after the primary file failed validation: " +
                     version_error + preserved;
         return s;
       }(),
       kXtermFile},
      {"unsupported version without a backup", v2, std::nullopt,
       [&] {
         auto s = settings("xterm");
         s.warning = "Coding agent settings were invalid and Quillbox restored platform defaults: " + version_error +
                     preserved;
         return s;
       }(),
       kXtermFile},
      {"not UTF-8 and an unusable backup", "{\"terminalId\": \"\xff\"}", std::string("{"),
       [&] {
         // Both documents are unusable here, yet the warning reports only why the primary failed.
         // The byte `\xff` can never occur in UTF-8, so decoding fails before any JSON is parsed.
         auto s = settings("xterm");
         s.warning = "Coding agent settings were invalid and Quillbox restored platform defaults: Could not decode "
                     "agent tool settings at " +
                     primary.string() + ": stream did not contain valid UTF-8" + preserved;
         return s;
       }(),
       kXtermFile},
  };
  for (const auto& c : cases) {
    // The cases share one directory; without this, a backup or preserved file from an earlier case
    // would change the outcome of the next.
    fs::remove_all(primary.parent_path());
    write_primary_text(c.primary);
    if (c.backup) testing::write_file(backup, *c.backup);
    auto loaded = load(primary, host);
    ASSERT_TRUE(loaded) << c.name << ": " << loaded.error();
    EXPECT_EQ(*loaded, c.expected) << c.name << "\n" << loaded->warning.value_or("");
    EXPECT_EQ(testing::read_file(primary), c.file_after.empty() ? c.primary : c.file_after) << c.name;
    if (c.expected.warning) {
      // The preserved copy must equal the original text byte for byte, including the one that is
      // not UTF-8.
      EXPECT_EQ(testing::read_file(invalid), c.primary) << c.name;
    } else {
      EXPECT_FALSE(testing::exists(invalid)) << c.name;
    }
  }
}

TEST_F(AgentToolFiles, NoStateOfPrimaryAndBackupLosesAReadableDocument) {
  // All nine combinations of the two files are run. The trace prints the numeric values: 0 for
  // missing, 1 for valid, 2 for invalid.
  enum class Doc { Missing, Valid, Invalid };
  // The differing argument strings act as markers that tell which document a load returned; the
  // defaults have an empty one.
  const auto mine = settings("xterm", "vscode", "--primary"), older = settings("xterm", "vscode", "--backup");
  const std::string broken_primary = "{broken primary", broken_backup = "{broken backup";
  for (Doc primary_state : {Doc::Missing, Doc::Valid, Doc::Invalid}) {
    for (Doc backup_state : {Doc::Missing, Doc::Valid, Doc::Invalid}) {
      SCOPED_TRACE("primary " + std::to_string(static_cast<int>(primary_state)) + ", backup " +
                   std::to_string(static_cast<int>(backup_state)));
      fs::remove_all(primary.parent_path());
      fs::create_directories(primary.parent_path());
      if (primary_state != Doc::Missing) {
        write_primary_text(primary_state == Doc::Valid ? json::write_pretty(mine) + "\n" : broken_primary);
      }
      if (backup_state != Doc::Missing) {
        testing::write_file(backup, backup_state == Doc::Valid ? json::write_pretty(older) + "\n" : broken_backup);
      }
      auto loaded = load(primary, host);
      ASSERT_TRUE(loaded) << loaded.error();
      // Mixing named objects with a freshly built one makes the conditional yield a temporary, and
      // binding it to this reference keeps it alive until the end of the iteration.
      const auto& expected = primary_state == Doc::Valid  ? mine
                             : backup_state == Doc::Valid ? older
                                                          : settings("xterm");
      EXPECT_EQ(loaded->copilotArgs, expected.copilotArgs);
      const bool first_start = primary_state == Doc::Missing && backup_state == Doc::Missing;
      // A missing primary with a valid backup still warns, because something was lost; only two
      // missing files count as an ordinary first start.
      EXPECT_EQ(loaded->warning.has_value(), primary_state != Doc::Valid && !first_start);
      // There is one place for preserved text, and the primary has the first claim to it: when
      // both files are broken, the primary's text is kept. A broken backup is preserved only when
      // the primary is missing, and is left out when the primary is valid.
      if (primary_state == Doc::Invalid) {
        EXPECT_EQ(testing::read_file(invalid), broken_primary);
      } else if (primary_state == Doc::Missing && backup_state == Doc::Invalid) {
        EXPECT_EQ(testing::read_file(invalid), broken_backup);
      } else {
        EXPECT_FALSE(testing::exists(invalid));
      }
      // Saving what was loaded keeps it.
      AgentToolSettings stored = *loaded;
      // The warning is not written to disk, so it has to be cleared for the comparison with the
      // reloaded settings to hold.
      stored.warning.reset();
      ASSERT_TRUE(save(primary, stored, host));
      auto reloaded = load(primary, host);
      ASSERT_TRUE(reloaded) << reloaded.error();
      EXPECT_EQ(*reloaded, stored);
    }
  }
}

TEST_F(AgentToolFiles, AnInvalidFileThatCannotBeKeptIsNotReplaced) {
  write_primary_text("{broken");
  fs::create_directories(invalid);  // preservation fails: a directory holds the name
  auto loaded = load(primary, host);
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(loaded->warning);
  EXPECT_NE(loaded->warning->find(". The invalid settings file could not be preserved: "), std::string::npos)
      << *loaded->warning;
  // Loading still succeeds with a warning, but the broken text stays in the primary, since
  // overwriting it would destroy the only copy.
  EXPECT_EQ(testing::read_file(primary), "{broken");
}

TEST_F(AgentToolFiles, AFifoInPlaceOfTheFileIsRefusedWithoutWaiting) {
  fs::create_directories(primary.parent_path());
  testing::make_fifo(primary);
  // The placeholder error differs from the expected one, so the test fails if the lambda never
  // assigns a result.
  Result<AgentToolSettings> loaded = fail(std::string("not run"));
  // Opening a FIFO for reading normally blocks until a writer appears, which would hang start-up;
  // the load has to return with no writer present.
  EXPECT_TRUE(testing::returns_without_a_writer(primary, [&] { loaded = load(primary, host); }));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Could not read agent tool settings at " + primary.string() + ": not a regular file");
}

TEST_F(AgentToolFiles, AFileThatCannotBeReadStopsStartUp) {
  // A directory under the primary's name makes reading fail. Unlike invalid content, a read
  // failure returns an error instead of falling back to the backup or defaults.
  fs::create_directories(primary);
  EXPECT_EQ(load(primary, host).error(),
            "Could not read agent tool settings at " + primary.string() + ": Is a directory");
}

TEST_F(AgentToolFiles, SavingValidatesStrictlyAndWritesTheBackupFirst) {
  // A known terminal that is not installed and an empty id share one message, while an unknown id
  // gets another. Both argument strings are parsed and checked for session flags, so a bad quote
  // in the second is caught as well.
  const struct {
    AgentToolSettings settings;
    const char* error;
  } refused[] = {
      {settings("kitty"), "Choose an available terminal"},
      {settings(""), "Choose an available terminal"},
      {settings("tilix"), "The agent tool settings contain an unknown terminal"},
      {settings("xterm", "cursor"), "The agent tool settings contain an unknown TODO editor"},
      {settings("xterm", "vscode", "--resume"),
       "Remove the session-selection argument --resume from Settings; choose New or Resume from Quillbox's Open "
       "Agent menu"},
      {settings("xterm", "vscode", "", "'open"), "Agent parameters contain invalid quoting: missing closing quote"},
      {AgentToolSettings{2, "xterm", "vscode", "", "", {}},
       "Unsupported agent tool settings schema version 2; expected 1"},
  };
  for (const auto& c : refused) {
    auto saved = save(primary, c.settings, host);
    ASSERT_FALSE(saved) << c.error;
    EXPECT_EQ(saved.error(), c.error);
  }
  // Validation comes before any file work: after all these refusals not even the settings
  // directory exists.
  EXPECT_FALSE(testing::exists(primary.parent_path()));

  // An editor that is not installed may still be chosen.
  ASSERT_TRUE(save(primary, settings("xterm", "zed", "--model 'a b'"), host));
  const std::string zed_file = testing::read_file(primary);
  EXPECT_EQ(zed_file,
            "{\n  \"schemaVersion\": 1,\n  \"terminalId\": \"xterm\",\n  \"todoEditorId\": \"zed\",\n"
            "  \"copilotArgs\": \"--model 'a b'\",\n  \"claudeArgs\": \"\"\n}\n");
  // The backup holds the same new text as the primary, not the previous version.
  EXPECT_EQ(testing::read_file(backup), zed_file);

  // A backup that cannot be written leaves the primary alone.
  fs::remove(backup);
  // A directory with something in it can neither be overwritten by a file nor removed as if it
  // were empty, so writing the backup is sure to fail.
  fs::create_directories(fs::path(backup) / "blocker");
  EXPECT_FALSE(save(primary, settings("xterm"), host));
  EXPECT_EQ(testing::read_file(primary), zed_file);
}

TEST_F(AgentToolFiles, TheAnswerJoinsItsNotices) {
  // Only detected terminals and editors are listed, while both agents appear with an availability
  // flag. With nothing to report, the warning is null.
  auto answer = response(settings("xterm"), host);
  EXPECT_EQ(answer.warning, std::nullopt);
  EXPECT_EQ(json::write_compact(answer),
            R"({"settings":{"schemaVersion":1,"terminalId":"xterm","todoEditorId":"vscode","copilotArgs":"","claudeArgs":""},)"
            R"("terminals":[{"id":"xterm","label":"XTerm"}],)"
            R"("agents":[{"id":"copilot","label":"GitHub Copilot","available":false},{"id":"claude","label":"Claude","available":false}],)"
            R"("todoEditors":[{"id":"vscode","label":"Visual Studio Code"}],"platform":"Linux","warning":null})");

  auto loaded = settings("kitty", "zed", "-r");
  loaded.warning = "Recovered.";
  answer = response(loaded, host);
  // The notices are joined by single spaces in a fixed order: load warning, terminal, editor, then
  // the blocked session flag with the validator's own message.
  EXPECT_EQ(answer.warning,
            "Recovered. The configured terminal is unavailable. Choose an installed terminal and save the settings. "
            "The configured TODO editor is unavailable. Choose an installed editor and save the settings. Existing "
            "coding-agent settings were preserved, but Open Agent is blocked until the conflicting session flags are "
            "removed. Remove the session-selection argument -r from Settings; choose New or Resume from Quillbox's "
            "Open Agent menu");
  // The load warning has moved into the answer's own field and is cleared from the nested
  // settings, so it is not reported twice.
  EXPECT_EQ(answer.settings.warning, std::nullopt);

  // When nothing at all is detected, these notices replace the ones about a configured choice
  // being unavailable, although `xterm` is still configured.
  answer = response(settings("xterm"), Host{std::nullopt, std::nullopt, false, std::nullopt});
  EXPECT_EQ(answer.warning,
            "No supported terminal was detected on Linux. Install one before using Open Agent. No supported TODO "
            "editor was detected on Linux.");
}

TEST_F(AgentToolFiles, AgentProgramsAreFoundExecutableAndCanonical) {
  EXPECT_EQ(resolve_agent("copilot", host), std::nullopt);
  // A file of the right name on PATH without execute permission is passed over, and the search
  // goes on to the location under the home directory set up below.
  programs.add_file("claude", 0644);  // not executable
  EXPECT_EQ(resolve_agent("claude", host), std::nullopt);
  fs::create_directories(home / ".claude/local");
  testing::write_file(home / ".claude/local/real-claude", "#!/bin/sh\n");
  ::chmod((home / ".claude/local/real-claude").c_str(), 0700);
  fs::create_symlink(home / ".claude/local/real-claude", home / ".claude/local/claude");
  // The result is the target of the symbolic link, not the link's own path.
  EXPECT_EQ(resolve_agent("claude", host), fs::canonical(home / ".claude/local/real-claude").string());
  // The empty entry, `.` and `relative` all depend on the current directory, and none of them
  // yields a program.
  EXPECT_EQ(resolve_agent("copilot", Host{":.:relative", home.path(), false, std::nullopt}), std::nullopt);
  const std::string copilot = programs.add("copilot");
  EXPECT_EQ(resolve_agent("copilot", host), fs::canonical(copilot).string());
  EXPECT_TRUE(response(settings("xterm"), host).agents[0].available);
}

TEST(ReadSettings, AMissingTodoEditorTakesTheDefaultNow) {
  testing::FakePrograms programs;
  Host host{programs.path(), std::nullopt, false, std::nullopt};
  auto value = json::parse_value(R"({"schemaVersion":1,"terminalId":"xterm","warning":"ignored"})");
  ASSERT_TRUE(value);
  // The default is worked out at each call from what is installed then: the same parsed value
  // gives `system` first and `zed` once that program exists.
  EXPECT_EQ(read_settings(*value, host)->todoEditorId, "system");
  programs.add("zed");
  EXPECT_EQ(read_settings(*value, host)->todoEditorId, "zed");
  // A `warning` key in the input is ignored, so a stored file cannot inject a notice.
  EXPECT_EQ(read_settings(*value, host)->warning, std::nullopt);
  // The terminal id has no default when a document is read, so leaving it out is an error, unlike
  // the editor id.
  auto missing = json::parse_value(R"({"schemaVersion":1})");
  EXPECT_EQ(read_settings(*missing, host).error(), "missing field `terminalId`");
}

}  // namespace
}  // namespace quillbox::agent_tools
