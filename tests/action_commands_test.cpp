/*
 * Runs the project commands against scratch folders, mostly through the dispatcher's call and in
 * one fixture straight through commands::launch_project_agent. A typical test checks the answer or
 * error text, then the effect on disk or on a fake program, then the catalog's activity log and
 * sessions. Folders, fake programs and inputs_ are prepared before start(), so the state begins
 * with them in place. Refusals are checked for what they leave behind as well as for their
 * message. The Trash location is the one thing all tests share, set through the process
 * environment before the first of them runs.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "action_commands.hpp"
#include "app.hpp"
#include "catalog.hpp"
#include "support/backend_fixture.hpp"
#include "support/fake_programs.hpp"
#include "support/files.hpp"
#include "support/git_fixtures.hpp"

namespace quillbox {
namespace {

namespace fs = std::filesystem;

// GIO reads the Trash's place once per process, so every test of this program shares one.
class TrashHome : public ::testing::Environment {
 public:
  // googletest runs this before the first test, hence before GIO can look up the Trash. The final
  // 1 replaces any inherited value, which keeps the tests out of the real home directory.
  void SetUp() override {
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "xdg").c_str(), 1);
  }
  // Usable only after SetUp has set the variable. Trashed items lie in the "files" folder below
  // this path.
  static fs::path trash() { return fs::path(std::getenv("XDG_DATA_HOME")) / "Trash"; }

 private:
  // Lives as long as the environment object, so the folder outlasts every test.
  testing::ScratchDir dir_;
};
// Registered during static initialization, before RUN_ALL_TESTS. googletest takes ownership of the
// object, so nothing here deletes it.
const auto* const trash_home = ::testing::AddGlobalTestEnvironment(new TrashHome);

// Common base of the fixtures below; it adds catalog access, request building and a full session
// list to the backend fixture.
class ActionCommands : public testing::BackendTest {
 protected:
  // Returns a copy, so a value kept from before an action can be compared with a fresh call after
  // it.
  catalog::ProjectCatalog catalog() { return state_->project_catalog().value(); }
  // Wraps the folder in the "request" envelope that the commands taking only a project expect,
  // under the default root's id.
  static nlohmann::json local(const std::string& folder) {
    return {{"request", {{"rootId", "tembrook-builds"}, {"folder", folder}}}};
  }

  // Twenty Claude sessions of the project, "Old 0" opened least recently.
  void seed_twenty_sessions() {
    ASSERT_TRUE(state_->update_catalog([](catalog::ProjectCatalog& c) -> Result<void> {
      for (std::uint64_t i = 0; i < 20; ++i) {
        // Adding 10 keeps the suffix at two digits, from 10 to 29, so each id has the full twelve
        // digits in its last group. The last value runs from 100 for "Old 0" to 119 for "Old 19",
        // which makes "Old 0" the one to evict.
        c.agentSessions.push_back({"10000000-0000-4000-8000-0000000000" + std::to_string(10 + i),
                                   {"tembrook-builds", "app"}, "claude", "Old " + std::to_string(i), 1, 100 + i});
      }
      // Puts the list in the catalog's own order, since tests later compare it as a whole.
      catalog::sort_agent_sessions(c.agentSessions);
      return {};
    }));
  }
};

// Runs the command twice on one folder. The second run finds the repository, answers false and
// must leave the log at one entry.
TEST_F(ActionCommands, InitializeGitRecordsOnlyWhenItCreatedARepository) {
  fs::create_directories(builds_ / "Plain");
  start();
  auto first = call("initialize_git_repo", local("Plain"));
  ASSERT_TRUE(first) << first.error();
  // Compared as raw text, which pins the exact JSON and not just its meaning.
  EXPECT_EQ(*first, R"({"initialized":true})");
  auto log = catalog().activity;
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].action, "git-init");
  EXPECT_EQ(log[0].target, "tembrook-builds:Plain");
  EXPECT_EQ(log[0].message, "Initialized a local Git repository on branch main without committing or pushing");

  auto second = call("initialize_git_repo", local("Plain"));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, R"({"initialized":false})");
  EXPECT_EQ(catalog().activity.size(), 1u);

  // While another operation holds the folder, nothing runs.
  fs::create_directories(builds_ / "Busy");
  // Held until the test ends, so the command's own attempt to take the folder has to fail.
  auto lease = state_->acquire_operation(builds_ / "Busy");
  ASSERT_TRUE(lease);
  auto busy = call("initialize_git_repo", local("Busy"));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "Another operation is already using this project folder");
  // Shows that the refusal came before Git touched the folder.
  EXPECT_FALSE(fs::exists(builds_ / "Busy/.git"));
}

// Covers both wordings of the protection refusal, a real move to the Trash and the refusal of a
// symbolic link.
TEST_F(ActionCommands, TrashRefusesProtectedProjectsAndMovesOthers) {
  fs::create_directories(builds_ / "Keep");
  fs::create_directories(builds_ / "Blank");
  fs::create_directories(builds_ / "Gone");
  testing::write_file((builds_ / "Gone/a.txt").string(), "a");
  start();
  ASSERT_TRUE(state_->update_catalog([](catalog::ProjectCatalog& c) -> Result<void> {
    // The folder is "Keep" but the protection names "keep", so the refusal below also shows that
    // the match ignores case. The padded reason comes back trimmed in the message.
    QB_TRY(catalog::set_protection(c, models::LocalProjectRequest{"tembrook-builds", "keep"}, std::nullopt, true,
                                   std::string("  release branch  ")));
    // A reason of spaces only counts as none, which selects the general message for "Blank".
    return catalog::set_protection(c, models::LocalProjectRequest{"tembrook-builds", "Blank"}, std::nullopt, true,
                                   std::string("   "));
  }));
  auto keep = call("trash_local_project", local("Keep"));
  ASSERT_FALSE(keep);
  EXPECT_EQ(keep.error(), "This local project is protected: release branch");
  auto blank = call("trash_local_project", local("Blank"));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "This local project is protected from destructive actions");
  EXPECT_TRUE(fs::exists(builds_ / "Keep"));

  // Taken after the protections were set, so whatever they logged does not disturb the count.
  const std::size_t before = catalog().activity.size();
  auto gone = call("trash_local_project", local("Gone"));
  ASSERT_TRUE(gone) << gone.error();
  // A command with no result answers JSON null.
  EXPECT_EQ(*gone, "null");
  EXPECT_FALSE(fs::exists(builds_ / "Gone"));
  bool found = false;
  for (const auto& entry : fs::directory_iterator(TrashHome::trash() / "files")) {
    // Matched by prefix because the Trash may rename an item whose name is taken; the content of
    // a.txt then confirms that it is this folder.
    if (entry.path().filename().string().starts_with("Gone") &&
        testing::read_file((entry.path() / "a.txt").string()) == "a") {
      found = true;
    }
  }
  EXPECT_TRUE(found);
  auto log = catalog().activity;
  ASSERT_EQ(log.size(), before + 1);
  // The newest entry comes first in the log.
  EXPECT_EQ(log[0].action, "trash-local");
  EXPECT_EQ(log[0].target, "tembrook-builds:Gone");

  // A symbolic link to a folder is refused by the validation and not moved.
  fs::create_directory_symlink(builds_ / "Keep", builds_ / "Link");
  EXPECT_FALSE(call("trash_local_project", local("Link")));
  // is_symlink looks at the link itself, so this proves that the link stayed and not merely that
  // its target exists.
  EXPECT_TRUE(fs::is_symlink(builds_ / "Link"));
}

TEST_F(ActionCommands, OpenTodoCreatesOpensAndRecordsUnderTheLease) {
  testing::FakePrograms programs;
  programs.add("code");
  // PATH holds nothing but the fake "code", so the test does not depend on installed editors and
  // "zed" is refused further down.
  inputs_.path_env = programs.path();
  fs::create_directories(builds_ / "Notes");
  start();
  // This command nests the project under "local" beside the editor, so the helper local() does not
  // fit.
  auto todo = [](const std::string& folder, const std::string& editor) {
    return nlohmann::json{{"request", {{"local", {{"rootId", "tembrook-builds"}, {"folder", folder}}}, {"editor", editor}}}};
  };
  const std::string path = (builds_ / "Notes" / "TODO.md").string();

  auto created = call("open_project_todo", todo("Notes", "vscode"));
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(nlohmann::json::parse(*created), (nlohmann::json{{"created", true}, {"editorLabel", "Visual Studio Code"}}));
  EXPECT_EQ(testing::read_file(path), "# TODO\n\n");
  ASSERT_TRUE(programs.record("code"));
  // The editor receives the file's full path as its one argument.
  EXPECT_EQ(programs.record("code")->args, std::vector<std::string>{path});
  ASSERT_FALSE(catalog().activity.empty());
  EXPECT_EQ(catalog().activity.front().action, "open-todo");
  EXPECT_EQ(catalog().activity.front().target, "tembrook-builds:Notes");
  EXPECT_EQ(catalog().activity.front().message, "Created TODO.md and opened it in Visual Studio Code");

  auto reopened = call("open_project_todo", todo("Notes", "vscode"));
  ASSERT_TRUE(reopened) << reopened.error();
  // The file already exists this time, so the message no longer says that it was created.
  EXPECT_EQ(catalog().activity.front().message, "Opened TODO.md in Visual Studio Code");
  const auto entries = catalog().activity.size();

  // A refused editor and a folder under another operation record nothing.
  EXPECT_EQ(call("open_project_todo", todo("Notes", "zed")).error(), "Choose an available TODO editor");
  // Locks the folder under its canonical path, the form that names the same folder whatever links
  // lead to it.
  auto lease = state_->acquire_operation(fs::canonical(builds_ / "Notes"));
  ASSERT_TRUE(lease);
  EXPECT_EQ(call("open_project_todo", todo("Notes", "vscode")).error(),
            "Another operation is already using this project folder");
  EXPECT_EQ(catalog().activity.size(), entries);
}

// Clones with the real Git but without a network: a shell script takes the place of ssh and serves
// a local bare repository.
TEST_F(ActionCommands, CheckoutClonesThroughTheSshStandInAndRecordsIt) {
  const fs::path bares = fs::path(home_.path()) / "bares";
  fs::create_directories(bares / "octo");
  const fs::path work = testing::make_repo(fs::path(home_.path()) / "work");
  // The clone address ends in octo/Demo.git, so the bare repository has to lie at that path below
  // bares.
  testing::git_in(home_.path(), {"clone", "-q", "--bare", work.string(), (bares / "octo/Demo.git").string()});
  const fs::path ssh = fs::path(home_.path()) / "ssh";
  // The empty loop leaves the last argument in $last, which is the remote command git-upload-pack
  // '/octo/Demo.git'. sed reduces it to /octo/Demo.git, and the script then serves that path below
  // bares over its own standard input and output.
  testing::write_file(ssh.string(), "#!/bin/sh\nfor last; do :; done\n"
                                    "repo=$(printf '%s' \"$last\" | sed \"s/^git-upload-pack '\\(.*\\)'$/\\1/\")\n"
                                    "exec git-upload-pack '" + bares.string() + "'\"$repo\"\n");
  // Without the execute bit Git could not start the script.
  fs::permissions(ssh, fs::perms::owner_all);
  inputs_.ssh_program = ssh.string();
  start();

  auto cloned = call("checkout_repo", {{"request", {{"owner", "octo"}, {"name", "Demo"}}}});
  ASSERT_TRUE(cloned) << cloned.error();
  EXPECT_EQ(*cloned, "\"Demo\"");
  // A checked-out file shows that the working tree was filled, not just a .git folder created.
  EXPECT_TRUE(fs::exists(builds_ / "Demo/file.txt"));
  auto log = catalog().activity;
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].action, "checkout");
  EXPECT_EQ(log[0].target, "octo/Demo");
  EXPECT_EQ(log[0].message, "Checked out into the configured workspace");

  // "demo" collides with the existing "Demo" because names are compared without regard to case;
  // the message repeats the requested spelling.
  auto again = call("checkout_repo", {{"request", {{"owner", "octo"}, {"name", "demo"}}}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "A local project named demo already exists");
  // The owner starts with a hyphen, which the coordinate rule forbids, while the name "x" is
  // valid.
  auto invalid = call("checkout_repo", {{"request", {{"owner", "-octo"}, {"name", "x"}}}});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "Invalid GitHub repository coordinate");
  EXPECT_EQ(catalog().activity.size(), 1u);
  // One success and two refusals later, no temporary clone folder may remain in the root.
  for (const auto& name : testing::list_dir(builds_.string())) EXPECT_FALSE(name.starts_with(".quillbox-checkout-"));
}

// ---- coding-agent launch ----------------------------------------------------------------------

class AgentLaunch : public ActionCommands {
 protected:
  // The base SetUp has to run first, since the paths below build on its folders.
  void SetUp() override {
    ActionCommands::SetUp();
    fs::create_directories(builds_ / "app");
    bin_ = fs::path(home_.path()) / "bin";
    fs::create_directories(bin_);
    out_ = (fs::path(home_.path()) / "terminal.out").string();
    // The fake emulator writes its working folder and then each argument on a line of its own. It
    // touches the .done file last, so a reader that sees the marker knows the output is complete.
    testing::write_file((bin_ / "xterm").string(), "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > '" + out_ +
                                                      "'\ntouch '" + out_ + ".done'\n");
    fs::permissions(bin_ / "xterm", fs::perms::owner_all);
    // Installed before start() but consults the flag at each step, so a test can let start-up save
    // normally and make later saves fail with EIO.
    inputs_.catalog_io.failpoint = [this](storage::Step, const std::string&) { return fail_saves_ ? EIO : 0; };
  }

  // Stands in for the developer-tool settings: Claude or Copilot at a fixed path, the emulator on `bin_`.
  commands::PrepareAgentLaunch prepare() {
    return [this](std::string_view agent, const agent_tools::AgentSessionLaunch& session)
               -> Result<agent_tools::PreparedAgentLaunch> {
      // Lets a test count how often the launch asked for its preparation.
      ++prepared_;
      auto label = agent_tools::agent_label(agent);
      // Only exact agent ids have a label, so "Claude" with a capital is refused here.
      if (!label) return fail("Choose GitHub Copilot or Claude");
      auto terminals = platform::launcher::detect_terminals(platform::launcher::Desktop{bin_.string(), false});
      if (terminals.empty()) return fail("The configured terminal is not available on this computer");
      // The agent's path need not exist, because the fake emulator only prints it.
      return agent_tools::PreparedAgentLaunch{"/usr/bin/" + std::string(agent),
                                              agent_tools::session_words(agent, session), terminals[0], "Terminal",
                                              std::string(*label)};
    };
  }

  Result<agent_tools::AgentLaunchResult> launch(const std::string& action, std::optional<std::string> id,
                                               std::optional<std::string> name, const std::string& agent = "claude") {
    agent_tools::LaunchProjectAgentRequest request{{"tembrook-builds", "app"}, agent, action, std::move(id),
                                                   std::move(name)};
    // Bypasses the dispatcher in order to inject the preparation above and an id source that can
    // be predicted.
    return commands::launch_project_agent(*state_, runtime_, request, prepare(), [this]() -> Result<std::string> {
      const std::string n = std::to_string(next_id_++);
      // Pads the counter to twelve digits, so the first id ends in 000000000001 and the second in
      // 000000000002.
      return "00000000-0000-4000-8000-" + std::string(12 - n.size(), '0') + n;
    });
  }


  std::string terminal_output() {
    // The emulator runs on its own, so the test polls for at most 500 * 10 ms = 5 seconds. A
    // timeout yields empty text, which fails the caller's comparison.
    for (int i = 0; i < 500 && !testing::exists(out_ + ".done"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string text = testing::exists(out_ + ".done") ? testing::read_file(out_) : "";
    // Without this the next call would find the old marker and read the output before the new
    // launch had written it.
    fs::remove(out_ + ".done");
    return text;
  }

  fs::path bin_;
  std::string out_;
  int prepared_ = 0;
  int next_id_ = 1;
  // Atomic, so that a save on another thread may read it while the test sets it.
  std::atomic<bool> fail_saves_{false};
};

// Takes one session through creation and resumption, then opens the picker, checking at each stage
// the answer, the words given to the terminal and the log.
TEST_F(AgentLaunch, NewResumeAndPickerLaunchesKeepTheRegistryAndLog) {
  start();
  auto fresh = launch("new", std::nullopt, std::string("  My work  "));
  ASSERT_TRUE(fresh) << fresh.error();
  const std::string id = "00000000-0000-4000-8000-000000000001";
  EXPECT_EQ(*fresh, (agent_tools::AgentLaunchResult{"Claude", "Terminal", "new", id, "My work", std::nullopt}));
  EXPECT_EQ(prepared_, 2);  // the dry run and the launch
  // The first line is the working folder; the rest are the emulator's arguments, with the name
  // kept as one word despite its space.
  EXPECT_EQ(terminal_output(),
            (builds_ / "app").string() + "\n-e\n/usr/bin/claude\n--session-id\n" + id + "\n--name\nMy work\n");
  auto c = catalog();
  ASSERT_EQ(c.agentSessions.size(), 1u);
  EXPECT_EQ(c.agentSessions[0].name, "My work");
  // Not a strict comparison, because both times may fall on the same clock value.
  EXPECT_GE(c.agentSessions[0].lastOpenedAt, c.agentSessions[0].createdAt);
  EXPECT_EQ(c.activity[0].action, "open-agent");
  EXPECT_EQ(c.activity[0].target, "tembrook-builds:app");
  EXPECT_EQ(c.activity[0].message, "Opened new Claude session My work in Terminal");

  auto resumed = launch("resume", id, std::nullopt);
  ASSERT_TRUE(resumed) << resumed.error();
  // The request carried no name, so this one was read from the stored session.
  EXPECT_EQ(resumed->sessionName, "My work");
  EXPECT_EQ(terminal_output(), (builds_ / "app").string() + "\n-e\n/usr/bin/claude\n--resume\n" + id + "\n");
  EXPECT_EQ(catalog().activity[0].message, "Resumed Claude session My work in Terminal");

  // The id exists but belongs to Claude; a session is found only under its own agent.
  auto other_agent = launch("resume", id, std::nullopt, "copilot");
  ASSERT_FALSE(other_agent);
  EXPECT_EQ(other_agent.error(), "The selected coding-agent session is no longer available");

  auto picker = launch("picker", std::nullopt, std::nullopt);
  ASSERT_TRUE(picker) << picker.error();
  EXPECT_EQ(picker->sessionId, std::nullopt);
  // The picker leaves the choice to the agent, so no session is registered and only the log grows.
  EXPECT_EQ(catalog().agentSessions.size(), 1u);
  EXPECT_EQ(catalog().activity[0].message, "Opened the Claude session picker in Terminal");
}

// Registering "Doomed" in a full list pushes out "Old 0". When the terminal then fails to start,
// the new entry has to go and the old one has to return.
TEST_F(AgentLaunch, AFailedLaunchRestoresTheSessionsItEvicted) {
  start();
  seed_twenty_sessions();
  const auto before = catalog().agentSessions;

  fs::remove(bin_ / "xterm");
  testing::write_file((bin_ / "xterm").string(), "not a program");  // found, but cannot start
  // The execute bit lets detection accept the file, while its content is no format the system can
  // run.
  fs::permissions(bin_ / "xterm", fs::perms::owner_all);
  auto failed = launch("new", std::nullopt, std::string("Doomed"));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Could not open the coding agent terminal: ")) << failed.error();
  // Compares complete sessions in order, so a restored entry with a changed time or position would
  // fail too.
  EXPECT_EQ(catalog().agentSessions, before);

  // A dry run that fails changes nothing and launches nothing.
  auto unknown = launch("new", std::nullopt, std::string("x"), "Claude");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Choose GitHub Copilot or Claude");
  EXPECT_EQ(catalog().agentSessions, before);
}

TEST_F(AgentLaunch, TheTwentyFirstSessionEvictsTheLeastRecentlyOpened) {
  start();
  seed_twenty_sessions();
  ASSERT_TRUE(launch("new", std::nullopt, std::string("Newest")));
  auto sessions = catalog().agentSessions;
  ASSERT_EQ(sessions.size(), 20u);
  // The new session was opened last and therefore leads the list.
  EXPECT_EQ(sessions.front().name, "Newest");
  // Twenty plus one is cut back to twenty, and "Old 0" with the lowest opening time of 100 is the
  // one that goes.
  for (const auto& s : sessions) EXPECT_NE(s.name, "Old 0");
}

TEST_F(AgentLaunch, ARecordingFailureAfterTheLaunchBecomesTheWarning) {
  start();
  // Set after start(), so the start-up saves succeed and the failure strikes while the launch is
  // being recorded.
  fail_saves_ = true;
  auto picker = launch("picker", std::nullopt, std::nullopt);
  // The terminal is already open when the save fails, so the launch still counts as a success and
  // the problem moves into the warning.
  ASSERT_TRUE(picker) << picker.error();
  ASSERT_TRUE(picker->warning);
  EXPECT_TRUE(picker->warning->starts_with("The agent opened, but Quillbox could not save its session history: "))
      << *picker->warning;
  // An entry that could not be saved must not show up in the catalog either.
  EXPECT_TRUE(catalog().activity.empty());
}

// ---- launch_project_agent through the dispatcher, with the real settings ------------------------

// The terminal emulator and both agents are fake programs on a private PATH; the settings are
// the defaults the state saved at start-up (the emulator found there).
class AgentLaunchDispatch : public ActionCommands {
 protected:
  void SetUp() override {
    ActionCommands::SetUp();
    fs::create_directories(builds_ / "app");
    programs_.add("xterm");
    // Resolved so that the expected words match the real path even when the scratch folder is
    // reached through a link.
    claude_ = fs::canonical(programs_.add("claude")).string();
    copilot_ = fs::canonical(programs_.add("copilot")).string();
    // Has to be set before start(), when the default settings are derived from the programs found
    // on this PATH.
    inputs_.path_env = programs_.path();
  }

  // Sends the request through the dispatcher and parses the answer, while errors pass through
  // unchanged for the tests to compare.
  Result<nlohmann::json> open(const std::string& action, const nlohmann::json& extra = nlohmann::json::object(),
                              const std::string& folder = "app", const std::string& agent = "claude") {
    nlohmann::json request = {{"local", {{"rootId", "tembrook-builds"}, {"folder", folder}}},
                              {"agent", agent},
                              {"action", action}};
    // Merged last, so extra can add a name or session id and would also override the fields above.
    request.update(extra);
    auto answered = call("launch_project_agent", {{"request", request}});
    if (!answered) return fail(answered.error());
    return nlohmann::json::parse(*answered);
  }

  // The emulator's latest run: folder and arguments.
  testing::Recorded terminal_run() {
    auto ran = programs_.record("xterm");
    // Forgets the run once read, so the next call cannot mistake an old launch for a new one.
    programs_.forget("xterm");
    // When nothing ran, an empty record makes the caller's comparisons fail instead of stopping
    // the test with an exception.
    return ran.value_or(testing::Recorded{});
  }

  testing::FakePrograms programs_;
  std::string claude_;
  std::string copilot_;
};

// Repeats the three kinds of launch with real preparation and real ids, then adds configured
// arguments for a second agent.
TEST_F(AgentLaunchDispatch, NewResumeAndPickerStartTheTerminalInTheProjectWithTheExactWords) {
  start();
  const std::string project = (builds_ / "app").string();
  auto fresh = open("new", {{"name", "  My work "}});
  ASSERT_TRUE(fresh) << fresh.error();
  const std::string id = (*fresh)["sessionId"];
  EXPECT_EQ(id.size(), 36u);
  // In a UUID's text form the version digit follows 8 + 1 + 4 + 1 = 14 characters; 4 marks a
  // random one.
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(*fresh, nlohmann::json({{"agentLabel", "Claude"}, {"terminalLabel", "XTerm"}, {"action", "new"},
                                    {"sessionId", id}, {"sessionName", "My work"}, {"warning", nullptr}}));
  auto run = terminal_run();
  EXPECT_EQ(run.cwd, project);
  EXPECT_EQ(run.args, (std::vector<std::string>{"-e", claude_, "--session-id", id, "--name", "My work"}));
  auto sessions = catalog().agentSessions;
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].id, id);
  EXPECT_EQ(catalog().activity[0].message, "Opened new Claude session My work in XTerm");

  auto resumed = open("resume", {{"sessionId", id}});
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ((*resumed)["sessionName"], "My work");
  run = terminal_run();
  EXPECT_EQ(run.cwd, project);
  EXPECT_EQ(run.args, (std::vector<std::string>{"-e", claude_, "--resume", id}));
  EXPECT_EQ(catalog().activity[0].message, "Resumed Claude session My work in XTerm");

  // Configured words keep their place around the session flag.
  auto settings = state_->agent_tool_settings().value();
  // The quotes make "gpt 5" a single word. The session flag has to land before "--", since what
  // follows that marker is no longer read as an option.
  settings.copilotArgs = "--model 'gpt 5' -- extra";
  ASSERT_TRUE(state_->save_agent_tool_settings(settings));
  auto picker = open("picker", nlohmann::json::object(), "app", "copilot");
  ASSERT_TRUE(picker) << picker.error();
  EXPECT_EQ((*picker)["sessionId"], nullptr);
  run = terminal_run();
  EXPECT_EQ(run.cwd, project);
  EXPECT_EQ(run.args, (std::vector<std::string>{"-e", copilot_, "--model", "gpt 5", "--resume", "--", "extra"}));
  // Still only the Claude session from above, as the picker registers none.
  EXPECT_EQ(catalog().agentSessions.size(), 1u);
  EXPECT_EQ(catalog().activity[0].message, "Opened the GitHub Copilot session picker in XTerm");
}

// A stock GNOME desktop: the system's default is gnome-terminal.wrapper, which re-splits its
// command line. It is neither offered nor the default; GNOME Terminal itself opens the agent.
TEST_F(AgentLaunchDispatch, OnAGnomeDesktopTheDefaultTerminalOpensTheAgent) {
  // Removes the emulator that SetUp added, which leaves the GNOME programs as the only candidates.
  fs::remove(programs_.path() + "/xterm");
  const std::string wrapper = programs_.add("gnome-terminal.wrapper");
  programs_.add("gnome-terminal");
  programs_.add_file("konsole", 0644);  // found on PATH but cannot run
  const fs::path alternatives = fs::path(home_.path()) / "alternatives";
  fs::create_directories(alternatives);
  fs::create_symlink(wrapper, alternatives / "x-terminal-emulator");
  // Completes a chain of two links, from the name on PATH through the alternatives folder to the
  // wrapper, so the wrapper is recognized only when the links are followed to the end.
  fs::create_symlink(alternatives / "x-terminal-emulator", programs_.path() + "/x-terminal-emulator");
  start();

  auto loaded = call("load_agent_tool_settings", nlohmann::json::object());
  ASSERT_TRUE(loaded) << loaded.error();
  const auto answer = nlohmann::json::parse(*loaded);
  EXPECT_EQ(answer["settings"]["terminalId"], "gnome-terminal");
  // A list of exactly one rules out konsole, which lacks the execute bit, as well as the wrapper
  // under either of its names.
  EXPECT_EQ(answer["terminals"], nlohmann::json::parse(R"([{"id":"gnome-terminal","label":"GNOME Terminal"}])"));
  // Only the missing TODO editor is noticed, not the terminal.
  EXPECT_EQ(answer["warning"], "No supported TODO editor was detected on Linux.");

  auto fresh = open("new", {{"name", "My work"}});
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ((*fresh)["terminalLabel"], "GNOME Terminal");
  const std::string project = (builds_ / "app").string();
  auto run = programs_.record("gnome-terminal");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->cwd, project);
  // GNOME Terminal is told the folder by an option and takes the command after "--" as separate
  // words, where xterm uses "-e".
  EXPECT_EQ(run->args, (std::vector<std::string>{"--working-directory", project, "--", claude_, "--session-id",
                                                 (*fresh)["sessionId"].get<std::string>(), "--name", "My work"}));
  EXPECT_FALSE(programs_.ran("gnome-terminal.wrapper"));
}

// Unlike the similar test above, this one compares the whole catalog, so a stray activity entry
// would be noticed too.
TEST_F(AgentLaunchDispatch, AFailedLaunchLeavesTheCatalogAsItWas) {
  start();
  seed_twenty_sessions();
  const auto before = catalog();

  // The emulator is found but cannot start: the registration and its eviction are undone.
  testing::write_file(programs_.path() + "/xterm", "not a program");
  auto failed = open("new", {{"name", "Doomed"}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Could not open the coding agent terminal: ")) << failed.error();
  EXPECT_EQ(catalog(), before);

  // Refused before anything changes: the dry run and the request's own checks.
  fs::remove(claude_);
  // Each row pairs a request with the one error it must give. Claude's program is already gone for
  // all of them, so the last three messages also show that the request's own checks come before
  // the search for the agent.
  for (const auto& [action, extra, error] : std::vector<std::tuple<std::string, nlohmann::json, std::string>>{
           {"new", {{"name", "Fine"}}, "Claude is not installed or available"},
           {"new", {{"name", "   "}}, "Enter a name for the new coding-agent session"},
           {"New", {{"name", "Fine"}}, "Choose a new, managed, or external coding-agent session"},
           {"resume", nlohmann::json::object(), "Choose a managed coding-agent session to resume"},
       }) {
    auto refused = open(action, extra);
    ASSERT_FALSE(refused) << action;
    EXPECT_EQ(refused.error(), error);
  }
  EXPECT_EQ(catalog(), before);
}

// Splits folder names into those refused for their control characters and those passed on
// unchanged as a single argument.
TEST_F(AgentLaunchDispatch, FolderNamesATerminalCannotCarrySafelyAreRefused) {
  start();
  // The second text is the name as the error shows it, with control bytes spelled out so that the
  // message itself cannot drive a terminal. The bytes c2 85 are the UTF-8 form of U+0085, a
  // control character beyond ASCII.
  for (const auto& [folder, shown] : std::vector<std::pair<std::string, std::string>>{
           {"esc\x1b[2J", "esc\\x1b[2J"}, {"del\x7f", "del\\x7f"}, {"next\xc2\x85line", "next\\xc2\\x85line"}}) {
    fs::create_directories(builds_ / folder);
    auto refused = open("new", {{"name", "Work"}}, folder);
    ASSERT_FALSE(refused) << folder;
    EXPECT_EQ(refused.error(), "The project folder " + (builds_ / shown).string() +
                                   " holds characters a terminal cannot be given safely");
  }
  // The refusals must come before registration, logging and launch, so none of the three has left
  // a trace.
  EXPECT_TRUE(catalog().agentSessions.empty());
  EXPECT_TRUE(catalog().activity.empty());
  EXPECT_FALSE(programs_.ran("xterm"));

  // Names the terminal opener takes: tabs and line breaks reach the emulator as part of the one
  // folder argument.
  for (const std::string folder : {"line\nbreak", "tab\there", "carriage\rreturn"}) {
    fs::create_directories(builds_ / folder);
    // The folder names are 10, 8 and 15 bytes long, which gives each session a distinct name.
    auto opened = open("new", {{"name", "Work " + std::to_string(folder.size())}}, folder);
    ASSERT_TRUE(opened) << opened.error();
    // terminal_run forgets what it returns, so each round sees its own launch.
    EXPECT_EQ(terminal_run().cwd, (builds_ / folder).string());
  }

  // Quoting characters are no reason to refuse: the folder is one argument of the emulator.
  fs::create_directories(builds_ / "it's $(odd) {x}!");
  // A shell would expand $(odd) and trip over the lone quote; the unchanged working folder shows
  // that none interprets the name.
  ASSERT_TRUE(open("picker", nlohmann::json::object(), "it's $(odd) {x}!"));
  EXPECT_EQ(terminal_run().cwd, (builds_ / "it's $(odd) {x}!").string());
}

}  // namespace
}  // namespace quillbox
