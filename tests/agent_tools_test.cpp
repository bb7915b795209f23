/*
 * Checks how a coding agent gets started in a terminal, from the text helpers up to launches that
 * run a fake terminal program. A request is turned into a session choice, the choice into command
 * words for one agent, and those words are merged with the arguments from the settings. The result
 * reaches a terminal either as a list of arguments or as one quoted shell line. Early tests call
 * the helpers directly and compare exact strings. Later ones place small scripts in scratch
 * folders, so that detection, argument order and working folder are observed in a real child
 * process.
 */
#include "agent_tools.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/fake_programs.hpp"
#include "support/files.hpp"

namespace quillbox::agent_tools {
namespace {

using Kind = AgentSessionLaunch::Kind;
// Shared by the tests as the session id. It holds just hex digits and hyphens, so it passes
// through quoting unchanged and can be pasted into expected command lines as it is.
const std::string ID = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(AgentLaunchWords, SessionWordsByKindAndAgent) {
  const AgentSessionLaunch fresh{Kind::New, ID, "My work"};
  const AgentSessionLaunch resume{Kind::Resume, ID, "My work"};
  // A value-initialised launch stands for the picker: it carries no id or name, and other tests
  // write it simply as {}.
  const AgentSessionLaunch picker{};
  using W = std::vector<std::string>;
  // Both agents take the same words for a new session. They differ on resume: copilot gets one
  // word joined by an equals sign, claude gets two separate words.
  EXPECT_EQ(session_words("claude", fresh), (W{"--session-id", ID, "--name", "My work"}));
  EXPECT_EQ(session_words("copilot", fresh), (W{"--session-id", ID, "--name", "My work"}));
  EXPECT_EQ(session_words("copilot", resume), (W{"--resume=" + ID}));
  EXPECT_EQ(session_words("claude", resume), (W{"--resume", ID}));
  // Without an id the flag stands alone, which leaves the choice of session to the agent's own
  // picker.
  EXPECT_EQ(session_words("claude", picker), (W{"--resume"}));
  EXPECT_EQ(session_words("copilot", picker), (W{"--resume"}));

  // Session words go in front of the first "--", because what follows that marker is no longer
  // read as options. The second "--" is an ordinary word by then and stays where it was.
  EXPECT_EQ(insert_session_words({"--model", "opus", "--", "extra", "--"}, {"--resume"}),
            (W{"--model", "opus", "--resume", "--", "extra", "--"}));
  // With no "--" in the configured arguments the session words are simply appended.
  EXPECT_EQ(insert_session_words({"--model", "opus"}, {"--resume", ID}), (W{"--model", "opus", "--resume", ID}));
}

TEST(AgentLaunchWords, Quoting) {
  // Each pair is a raw word and its shell form. Letters (accented ones too), digits, hyphens and
  // slashes stay bare, while a character the shell might interpret puts the whole word in single
  // quotes. A single quote cannot appear inside such quotes, so it's becomes 'it' then \' then
  // 's': close, escaped quote, reopen. An equals sign is enough to force quoting, as the joined
  // resume word shows.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "''"},
      {"--resume", "--resume"},
      {ID, ID},
      {"/opt/homebrew/bin/claude", "/opt/homebrew/bin/claude"},
      {"Ünïcødé", "Ünïcødé"},
      {"My work", "'My work'"},
      {"it's", "'it'\\''s'"},
      {"--resume=" + ID, "'--resume=" + ID + "'"},
      {"$(rm -rf ~)", "'$(rm -rf ~)'"},
      {"`id`", "'`id`'"},
      {"wow!", "'wow!'"},
      {"{a,b}", "'{a,b}'"},
      {"^x", "'^x'"},
      {"a;b&c|d", "'a;b&c|d'"},
      {"*.txt", "'*.txt'"},
      {"~user", "'~user'"},
      {"\"q\"", "'\"q\"'"},
      {"line\nbreak", "'line\nbreak'"},
  };
  for (const auto& [word, quoted] : cases) EXPECT_EQ(quote_word(word), quoted) << word;
}

TEST(AgentLaunchWords, CommandLine) {
  // The "--" after cd keeps a folder name from being read as an option, and && means the agent
  // starts only if the change of folder succeeded. Quoting is applied word by word, so only My
  // work gains quotes here.
  auto line = terminal_command_line("/Users/me/Builds/demo", "/opt/homebrew/bin/claude",
                                    session_words("claude", {Kind::New, ID, "My work"}));
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(*line, "cd -- /Users/me/Builds/demo && /opt/homebrew/bin/claude --session-id " + ID +
                       " --name 'My work'");

  // The folder goes through the same quoting as the words: the apostrophe in Bob's app closes the
  // quotes, is escaped, and the quotes open again.
  auto quoted_folder = terminal_command_line("/Users/me/Builds/Bob's app", "/usr/bin/claude", {"--resume", ""});
  ASSERT_TRUE(quoted_folder);
  EXPECT_EQ(*quoted_folder, "cd -- '/Users/me/Builds/Bob'\\''s app' && /usr/bin/claude --resume ''");

  // Tabs and line breaks in a folder's name stay inside its quotes.
  for (const auto& [folder, quoted] : std::vector<std::pair<std::string, std::string>>{
           {"/b/evil\nrm -rf ~", "'/b/evil\nrm -rf ~'"}, {"/b/tab\there", "'/b/tab\there'"}, {"/b/cr\r", "'/b/cr\r'"}}) {
    auto line = terminal_command_line(folder, "/usr/bin/claude", {});
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(*line, "cd -- " + quoted + " && /usr/bin/claude");
  }
  // The rules for words are stricter than for the folder: the line break in "a\nb" is refused
  // here, although one in a folder name is accepted above. The other cases are a byte that is not
  // UTF-8, an escape character, and U+009B, a control character that takes two bytes in UTF-8.
  for (const auto& [folder, word] : std::vector<std::pair<std::string, std::string>>{
           {"/b/bad\xff", "x"}, {"/b/ok", "a\x1b[2J"}, {"/b/ok", "c1\xc2\x9b"}, {"/b/ok", "a\nb"}}) {
    auto refused = terminal_command_line(folder, "/usr/bin/claude", {word});
    EXPECT_FALSE(refused) << folder << " " << word;
  }
  // A refusal names the folder, its control characters and stray bytes written out.
  for (const auto& [folder, shown] : std::vector<std::pair<std::string, std::string>>{
           {"/b/esc\x1b[2J\tx", "/b/esc\\x1b[2J\\x09x"}, {"/b/bad\xff\xc3\xa9", "/b/bad\\xff\xc3\xa9"},
           {"/b/c1\xc2\x85", "/b/c1\\xc2\\x85"}, {"/b/del\x7f", "/b/del\\x7f"}}) {
    // A tab alone is no reason to refuse a folder, yet once the escape character causes a refusal
    // the tab is written out too, as \x09. Escaping works byte by byte, so U+0085 shows as
    // \xc2\x85, while the valid two-byte letter after \xff is left readable.
    auto refused = terminal_command_line(folder, "/usr/bin/claude", {});
    ASSERT_FALSE(refused) << folder;
    EXPECT_EQ(refused.error(), "The project folder " + shown + " holds characters a terminal cannot be given safely");
  }
}

TEST(AgentLaunchScripts, TextsAndArguments) {
  ASSERT_TRUE(apple_script("terminal"));
  // The exact length guards the script text against stray whitespace. For Terminal the six lines
  // add up as 12 + 28 + 11 + 29 + 9 + 7 = 96, counting the line breaks.
  EXPECT_EQ(apple_script("terminal")->size(), 96u);
  EXPECT_EQ(*apple_script("terminal"),
            "on run argv\ntell application \"Terminal\"\n  activate\n  do script (item 1 of argv)\nend tell\nend run");
  ASSERT_TRUE(apple_script("iterm2"));
  EXPECT_EQ(apple_script("iterm2")->size(), 174u);
  // Terminal ids are matched with case, so the display name finds no script.
  EXPECT_FALSE(apple_script("Terminal"));
  // The command line travels as its own argument after "--" and the script reads it as item 1 of
  // argv. It is never pasted into the AppleScript source, so it needs no AppleScript escaping.
  EXPECT_EQ(osascript_arguments(TERMINAL_SCRIPT, "cd -- /x && y"),
            (std::vector<std::string>{"-e", std::string(TERMINAL_SCRIPT), "--", "cd -- /x && y"}));
}

TEST(AgentLaunchScripts, LauncherFailureAndResult) {
  platform::process::ExitStatus status;
  status.raw = 3 << 8;  // exit code 3, as wait(2) encodes it
  // When the launcher printed something, its trimmed text becomes the reason and the exit status
  // is left out.
  EXPECT_EQ(launcher_failure(status, "  execution error: no\n"), "Could not open the coding agent terminal: execution error: no");
  // Output of nothing but whitespace counts as no output, so the message falls back to the exit
  // status. The raw status is 3 * 256 = 768, which contains no digit 3; finding one below shows
  // that the decoded code was printed.
  const std::string bare = launcher_failure(status, " \n");
  EXPECT_TRUE(bare.starts_with("Could not open the coding agent terminal: launcher exited with ")) << bare;
  EXPECT_NE(bare.find('3'), std::string::npos) << bare;

  // The picker has no session to report, and its id and name are written as explicit nulls instead
  // of being dropped from the JSON.
  auto picker = launch_result("Claude", "Terminal", {});
  EXPECT_EQ(json::write_compact(picker),
            R"({"agentLabel":"Claude","terminalLabel":"Terminal","action":"picker","sessionId":null,"sessionName":null,"warning":null})");
  auto resumed = launch_result("GitHub Copilot", "Terminal", {Kind::Resume, ID, "Old"});
  EXPECT_EQ(resumed.action, "resume");
  EXPECT_EQ(resumed.sessionId, ID);
  EXPECT_EQ(resumed.sessionName, "Old");
  EXPECT_EQ(agent_label("copilot"), "GitHub Copilot");
  // Lookup takes the lower-case agent id, not the label shown to the user.
  EXPECT_FALSE(agent_label("Claude"));
}

TEST(AgentLaunchRecords, RequestReadsWithOptionalMembers) {
  // Absent optional members read as nullopt and the unknown member extra is ignored. A required
  // member is different: the second text lacks both agent and action, and the error names agent
  // first.
  auto request = json::read_text<LaunchProjectAgentRequest>(
      R"({"local": {"rootId": "main", "folder": "app"}, "agent": "claude", "action": "picker", "extra": 1})");
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->sessionId, std::nullopt);
  EXPECT_EQ(request->name, std::nullopt);
  auto missing = json::read_text<LaunchProjectAgentRequest>(R"({"local": {"rootId": "main", "folder": "app"}})");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("missing field `agent`")) << missing.error();
}

TEST(AgentLaunchCommand, ChoosesTheSession) {
  catalog::ProjectCatalog catalog;
  const models::LocalProjectRequest app{"main", "app"};
  // Registers one session for the claude agent in main/app. The resume cases below succeed or fail
  // by how closely they match this entry.
  ASSERT_TRUE(catalog::register_agent_session(catalog, app, "claude", ID, "Stored", [] { return 5; }));
  // A fixed id source makes the id of a new session predictable, so the whole launch value can be
  // compared.
  auto id = []() -> Result<std::string> { return std::string("11111111-2222-4333-8444-555555555555"); };
  // The defaults for agent and folder match the registered session, so a case spells out only what
  // it wants to differ.
  auto request = [&](std::string action, std::optional<std::string> session_id, std::optional<std::string> name,
                     std::string agent = "claude", models::LocalProjectRequest local = {"main", "app"}) {
    return LaunchProjectAgentRequest{std::move(local), std::move(agent), std::move(action), std::move(session_id),
                                     std::move(name)};
  };

  // The name is trimmed before it is used: two leading spaces and one trailing space disappear.
  auto fresh = choose_session(request("new", std::nullopt, std::string("  My work ")), catalog, id);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(*fresh, (AgentSessionLaunch{Kind::New, "11111111-2222-4333-8444-555555555555", "My work"}));
  // The request carries no name, so the resumed launch takes Stored from the catalog entry.
  auto resumed = choose_session(request("resume", ID, std::nullopt), catalog, id);
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(*resumed, (AgentSessionLaunch{Kind::Resume, ID, "Stored"}));
  EXPECT_EQ(*choose_session(request("picker", std::nullopt, std::nullopt), catalog, id), AgentSessionLaunch{});

  // A blank name and an absent one get the same message. Resuming needs the id, the agent and the
  // folder to match together: the right id under copilot, or under App instead of app, counts as
  // unavailable. Action names are matched with case, so New is not new.
  const std::vector<std::pair<LaunchProjectAgentRequest, std::string>> refused = {
      {request("new", std::nullopt, std::string("   ")), "Enter a name for the new coding-agent session"},
      {request("new", std::nullopt, std::nullopt), "Enter a name for the new coding-agent session"},
      {request("resume", std::nullopt, std::nullopt), "Choose a managed coding-agent session to resume"},
      {request("resume", ID, std::nullopt, "copilot"), "The selected coding-agent session is no longer available"},
      {request("resume", ID, std::nullopt, "claude", {"main", "App"}),
       "The selected coding-agent session is no longer available"},
      {request("New", std::nullopt, std::string("x")), "Choose a new, managed, or external coding-agent session"},
  };
  for (const auto& [r, message] : refused) {
    auto chosen = choose_session(r, catalog, id);
    ASSERT_FALSE(chosen) << r.action;
    EXPECT_EQ(chosen.error(), message);
  }
}

TEST(AgentLaunchCommand, ActivityAndRestoreMessages) {
  EXPECT_EQ(open_agent_message(launch_result("GitHub Copilot", "Terminal", {Kind::New, ID, "My work"})),
            "Opened new GitHub Copilot session My work in Terminal");
  EXPECT_EQ(open_agent_message(launch_result("Claude", "Terminal", {Kind::Resume, ID, "Old"})),
            "Resumed Claude session Old in Terminal");
  EXPECT_EQ(open_agent_message(launch_result("Claude", "Terminal", {})), "Opened the Claude session picker in Terminal");
  // The launch error stays in front, since it is what the user asked about, and the failed restore
  // is added as a second sentence.
  EXPECT_EQ(with_restore_failure("Could not open the coding agent terminal: no", "The project catalog lock is unavailable"),
            "Could not open the coding agent terminal: no. Quillbox also could not restore the session registry: The "
            "project catalog lock is unavailable");
}

TEST(AgentLaunch, OpensTheTerminalInTheFolderWithTheAgentsWords) {
  testing::ScratchDir dir;
  const std::string project = dir / "demo app";
  std::filesystem::create_directories(project);
  const std::string out = dir / "out.txt";
  // The fake terminal writes its working folder and then each argument on a line of its own. The
  // .done file is created last, so once it exists out.txt is complete.
  testing::write_file(dir / "xterm", "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > '" + out + "'\ntouch '" + out + ".done'\n");
  std::filesystem::permissions(dir / "xterm", std::filesystem::perms::owner_all);
  // The search path is just the scratch folder, so the fake xterm is the one terminal that can be
  // detected, whatever the machine has installed.
  auto terminals = platform::launcher::detect_terminals(platform::launcher::Desktop{dir.path(), false});
  ASSERT_EQ(terminals.size(), 1u);

  const AgentSessionLaunch session{Kind::New, ID, "My work"};
  PreparedAgentLaunch prepared{"/usr/bin/claude", insert_session_words({"--model", "opus", "--", "x"}, session_words("claude", session)),
                               terminals[0], "Terminal", "Claude"};
  auto launched = launch_prepared(prepared, project, session);
  ASSERT_TRUE(launched) << launched.error();
  EXPECT_EQ(*launched, launch_result("Claude", "Terminal", session));
  // The launch can return before the script has finished, so this polls for the marker, for at
  // most 500 * 10 ms, about five seconds.
  for (int i = 0; i < 500 && !testing::exists(out + ".done"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // My work arrives as a single argument without quotes, because this terminal takes the program
  // as a list and no shell line is built. The session words sit before the configured "--".
  EXPECT_EQ(testing::read_file(out), project + "\n-e\n/usr/bin/claude\n--model\nopus\n--session-id\n" + ID +
                                         "\n--name\nMy work\n--\nx\n");

  // A folder name that could not be typed safely never reaches a terminal.
  auto refused = launch_prepared(prepared, dir / "evil\x15name", session);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The project folder " + (dir / "evil\\x15name") +
                                 " holds characters a terminal cannot be given safely");

  // Points an otherwise valid launch at a program that does not exist. Only the fixed prefix is
  // compared, as the rest of the text describes the failed start.
  prepared.terminal.program_path = dir / "missing";
  auto failed = launch_prepared(prepared, project, session);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Could not open the coding agent terminal: ")) << failed.error();
}

// ---- preparing a launch from the settings --------------------------------------------------------

class PrepareLaunch : public ::testing::Test {
 protected:
  // These two must stay declared above host, whose initialiser reads their paths; members are
  // initialised in order of declaration.
  testing::FakePrograms programs;
  testing::ScratchDir home;
  Host host{programs.path(), home.path(), false, std::nullopt};
  std::string claude;
  std::string copilot;

  void SetUp() override {
    programs.add("xterm");
    programs.add("x-terminal-emulator");
    // Expected paths are canonical, so that a temporary folder reached through a symbolic link
    // does not break the comparison with the prepared program.
    claude = std::filesystem::canonical(programs.add("claude")).string();
    copilot = std::filesystem::canonical(programs.add("copilot")).string();
  }
  // The arguments for copilot come first and those for claude second, the same order as in the
  // settings record. Swapping them would still compile.
  static AgentToolSettings settings(std::string copilot_args = "", std::string claude_args = "",
                                    std::string terminal = "xterm") {
    return AgentToolSettings{1, std::move(terminal), "system", std::move(copilot_args), std::move(claude_args), {}};
  }
};

TEST_F(PrepareLaunch, BuildsTheProgramWordsAndTerminal) {
  const struct {
    AgentToolSettings settings;
    std::string agent;
    AgentSessionLaunch session;
    // The complete list expected after the program: the configured text split like shell words,
    // with the session words merged in.
    std::vector<std::string> words;
  } cases[] = {
      {settings(), "claude", {Kind::New, ID, "My work"}, {"--session-id", ID, "--name", "My work"}},
      {settings(), "copilot", {Kind::Resume, ID, "x"}, {"--resume=" + ID}},
      {settings("", "--model opus -- extra"), "claude", {}, {"--model", "opus", "--resume", "--", "extra"}},
      // Session flags in the other agent's text do not concern this one.
      {settings("--model 'a b' ''", "--resume"), "copilot", {}, {"--model", "a b", "", "--resume"}},
  };
  for (const auto& c : cases) {
    auto prepared = prepare_launch(c.settings, c.agent, c.session, host);
    ASSERT_TRUE(prepared) << c.agent << ": " << prepared.error();
    EXPECT_EQ(prepared->program, c.agent == "claude" ? claude : copilot);
    EXPECT_EQ(prepared->words, c.words);
    EXPECT_EQ(prepared->terminal.terminal->id, "xterm");
    EXPECT_EQ(prepared->terminal_label, "XTerm");
    EXPECT_EQ(prepared->agent_label, c.agent == "claude" ? "Claude" : "GitHub Copilot");
    // The check without a launch must accept the same input that prepare_launch accepts.
    EXPECT_TRUE(validate_launch(c.settings, c.agent, c.session, host));
  }
}

TEST_F(PrepareLaunch, RefusesInTheOrderOfItsChecks) {
  // The folder of the fakes as seen from the current directory. It is used in a search path to
  // show that a relative entry is skipped even though it leads to real programs.
  const std::filesystem::path relative = std::filesystem::relative(programs.path());
  const Host without_claude{home.path(), home.path(), false, std::nullopt};
  // Some rows pin down precedence. Broken quoting in claude's text stops a copilot launch, so both
  // texts are parsed, unlike session flags, which matter only for the chosen agent. The row with
  // "--resume" and no claude has two faults, and the missing program is the one reported.
  const struct {
    AgentToolSettings settings;
    std::string agent;
    Host host;
    std::string error;
  } cases[] = {
      {AgentToolSettings{2, "xterm", "system", "", "", {}}, "claude", host,
       "Unsupported agent tool settings schema version 2; expected 1"},
      {settings("", "'open"), "copilot", host, "Agent parameters contain invalid quoting: missing closing quote"},
      {settings(), "Claude", host, "Choose GitHub Copilot or Claude"},
      {settings("", "--resume"), "claude", without_claude, "Claude is not installed or available"},
      // PATH entries that are not absolute never supply a program, even when they name its folder.
      {settings(), "copilot", Host{":" + relative.string(), home.path(), false, std::nullopt},
       "GitHub Copilot is not installed or available"},
      {settings("-r"), "copilot", host,
       "Remove the session-selection argument -r from Settings; choose New or Resume from Quillbox's Open Agent menu"},
      {settings(std::string(1001, 'a')), "copilot", host, "Each agent argument must contain at most 1000 characters"},
      {settings("", "", "gnome-terminal"), "claude", host, "The configured terminal is not available on this computer"},
      {settings("", "", "terminal"), "claude", host, "The configured terminal is not available on this computer"},
      // The system's default that is no emulator known to take a program as a list.
      {settings("", "", "x-terminal-emulator"), "claude", host, "The configured terminal is unsupported"},
  };
  for (const auto& c : cases) {
    auto prepared = prepare_launch(c.settings, c.agent, {}, c.host);
    ASSERT_FALSE(prepared) << c.error;
    EXPECT_EQ(prepared.error(), c.error);
    // Validation must give the same message as preparation, so a problem reads the same wherever
    // it is noticed.
    auto dry = validate_launch(c.settings, c.agent, {}, c.host);
    ASSERT_FALSE(dry);
    EXPECT_EQ(dry.error(), c.error);
  }
  // None of these refusals may have started a terminal.
  EXPECT_FALSE(programs.ran("xterm"));
}

TEST_F(PrepareLaunch, LaunchOpensTheTerminalInTheFolder) {
  // Spaces and an apostrophe in the name show that the folder is handed over as a working
  // directory, not as shell text.
  const std::string project = home / "it's a project";
  std::filesystem::create_directories(project);
  const AgentSessionLaunch session{Kind::Resume, ID, "Old"};
  auto launched = launch(settings(), project, "claude", session, host);
  ASSERT_TRUE(launched) << launched.error();
  EXPECT_EQ(*launched, launch_result("Claude", "XTerm", session));
  auto ran = programs.record("xterm");
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->cwd, project);
  EXPECT_EQ(ran->args, (std::vector<std::string>{"-e", claude, "--resume", ID}));

  // Drops the record of the first launch; otherwise the final check would see that run instead of
  // the refused one.
  programs.forget("xterm");
  auto refused = launch(settings(), project, "claude", session, Host{home.path(), home.path(), false, std::nullopt});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Claude is not installed or available");
  EXPECT_FALSE(programs.ran("xterm"));
}

}  // namespace
}  // namespace quillbox::agent_tools
