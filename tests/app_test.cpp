/*
 * Drives the backend the way its page does: a command name and JSON text go into the dispatcher,
 * and an answer comes back through a callback or future. Tests prepare folders and inputs_ first
 * and then call start(), which brings up the state and dispatcher they use. Results are checked in
 * several places, namely the answer itself, the state in memory, the catalog file, and the
 * requests a fake GitHub received. Particular care goes to the thread a command answers on and to
 * scans that overlap.
 */
#include "app.hpp"

#include "catalog.hpp"
#include "json/record.hpp"
#include "support/backend_fixture.hpp"
#include "support/fake_credentials.hpp"
#include "support/fake_github.hpp"
#include "support/files.hpp"
#include "support/git_fixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quillbox {
namespace {

// Pairs an answer with the thread its callback ran on, which is how the tests tell inline commands
// from background ones.
struct Answer {
  Result<std::string> result;
  std::thread::id thread;
};

class AppFixture : public testing::BackendTest {
 protected:
  std::filesystem::path builds() const { return builds_; }

  /// Dispatches and waits for the answer; `answered_inline` tells whether it came before dispatch returned.
  Answer call_noting_thread(std::string_view command, std::string_view arguments, bool* answered_inline) {
    // The callback captures this local by reference, so the function must not return before the
    // answer has arrived. The blocking get() at the end ensures that.
    std::promise<Answer> promise;
    auto future = promise.get_future();
    dispatcher_->dispatch(command, arguments, [&promise](Result<std::string> r) {
      promise.set_value(Answer{std::move(r), std::this_thread::get_id()});
    });
    *answered_inline = future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    return future.get();
  }
};

// The picker's answer never throws: a path the page could not be given unchanged is refused.
TEST(FolderPicker, AnswersThePathAsJsonOrRefusesOneThatIsNotUtf8) {
  // Cancelling the picker yields a null path, which becomes the JSON value null and not an error.
  EXPECT_EQ(app::picked_folder_answer(nullptr), std::string("null"));
  EXPECT_EQ(app::picked_folder_answer("/home/ana/Caf\u00e9 \"x\"\n"), std::string(R"("/home/ana/Café \"x\"\n")"));
  // Each undecodable byte is replaced by U+FFFD in the message: one for \xe9, then one each for
  // \xff and \xfe. The path is refused, not passed on in this altered form, because the altered
  // text would name a different folder.
  EXPECT_EQ(app::picked_folder_answer("/home/ana/caf\xe9/\xff\xfe"),
            fail("Quillbox cannot use the folder /home/ana/caf\uFFFD/\uFFFD\uFFFD: its path is not valid UTF-8"));
}

TEST_F(AppFixture, EveryCommandNameRoutesAndOnlyExactNamesDo) {
  start();
  auto table = app::command_table();
  // The table size, the number of distinct names and the number of inline commands are all pinned,
  // so adding a command or changing its mode means updating this test on purpose. Comparing the
  // set size with the table size rules out duplicate names.
  ASSERT_EQ(table.size(), 39u);
  std::set<std::string_view> names;
  int sync = 0;
  for (const auto& entry : table) {
    names.insert(entry.name);
    if (entry.mode == app::Mode::Sync) ++sync;
  }
  EXPECT_EQ(names.size(), 39u);
  EXPECT_EQ(sync, 8);

  // Arguments that are no object: each body is refused before it runs, in the mode of its command.
  for (const auto& entry : table) {
    bool inline_answer = false;
    // An array is valid JSON but no object, so even commands that delete things can be sent here
    // without running their bodies.
    Answer a = call_noting_thread(entry.name, "[]", &inline_answer);
    ASSERT_FALSE(a.result.has_value()) << entry.name;
    EXPECT_EQ(a.result.error(), "The arguments of " + std::string(entry.name) + " must be a JSON object");
    if (entry.mode == app::Mode::Sync) {
      EXPECT_TRUE(inline_answer) << entry.name;
      EXPECT_EQ(a.thread, std::this_thread::get_id()) << entry.name;
    } else {
      // Only the thread is compared for background commands, as the inline flag can be true by
      // chance when the worker is quick.
      EXPECT_NE(a.thread, std::this_thread::get_id()) << entry.name;
    }
  }

  // Names must match exactly: different case, a trailing space or a mere prefix is refused. The
  // name is echoed untouched, so the one with the trailing space gives two spaces before "not
  // found".
  for (std::string_view wrong : {"Scan_builds", "SCAN_BUILDS", "scan_builds ", "", "scan"}) {
    auto answer = start_call(wrong, "{}").get();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "Command " + std::string(wrong) + " not found");
  }
}

TEST_F(AppFixture, ArgumentsAreReadBeforeTheBodyRuns) {
  start();
  // A copy of the catalog file's text, compared at the end to show that no refused call wrote to
  // it.
  const std::string before = catalog_file();
  struct Case {
    std::string command;
    std::string arguments;
    std::string message;
  };
  // The rows move from a missing argument, through a missing field, to values that parse but are
  // not acceptable. Reading errors name the command and argument, while the later checks answer
  // with their own message alone. An unclosed brace gets the same answer as an array. Both 200
  // nested arrays and 100000 unclosed brackets exceed the 128 levels, and that is reported ahead
  // of the missing object.
  const std::vector<Case> cases = {
      {"clear_project_link", "{}", "The argument `request` of clear_project_link is missing"},
      {"clear_project_link", R"({"request":{"local":{"rootId":"r","folder":"f"}}})",
       "Could not read the argument `request` of clear_project_link: missing field `owner`"},
      {"clear_project_link", R"({"request":{"owner":"bad owner!","local":{"rootId":"r","folder":"f"}}})",
       "Invalid GitHub repository coordinate"},
      {"set_project_protection", R"({"request":{"isProtected":true}})",
       "Choose a local project or GitHub repository to protect"},
      {"scan_local_delta", R"({"request":{}})",
       "Could not read the argument `request` of scan_local_delta: missing field `changes`"},
      {"load_project_catalog", "[1]", "The arguments of load_project_catalog must be a JSON object"},
      {"load_project_catalog", "{", "The arguments of load_project_catalog must be a JSON object"},
      // A body past the reader's nesting limit says so, whatever its outermost value.
      {"scan_builds", R"({"a":)" + std::string(200, '[') + std::string(200, ']') + "}",
       "The arguments of scan_builds are nested too deeply (more than 128 levels)"},
      {"load_project_catalog", std::string(100000, '['),
       "The arguments of load_project_catalog are nested too deeply (more than 128 levels)"},
  };
  for (const auto& c : cases) {
    auto answer = start_call(c.command, c.arguments).get();
    ASSERT_FALSE(answer.has_value()) << c.command << " " << c.arguments;
    EXPECT_EQ(answer.error(), c.message) << c.command << " " << c.arguments;
  }
  EXPECT_EQ(catalog_file(), before);
}

// The full scan waits inside Git while a delta scan begins and finishes: the full scan is
// superseded and applies nothing, and the watcher is not restarted for it.
TEST_F(AppFixture, ASupersededFullScanChangesNothing) {
  // Alpha is a repository, so scanning it calls Git and stops at the gate. Beta is a plain folder,
  // which lets the delta scan finish while the gate is still closed.
  testing::make_repo(builds() / "alpha");
  std::filesystem::create_directories(builds() / "beta");
  const std::filesystem::path gate = home_ / "gate";
  std::filesystem::create_directories(gate);
  inputs_.git_program = testing::fake_git(gate, "touch '" + (gate / "started").string() + "'\n"
                                                "while [ ! -e '" + (gate / "open").string() + "' ]; do sleep 0.01; done\n"
                                                "exec /usr/bin/git \"$@\"\n")
                            .string();
  start();
  const std::uint64_t watchers = state_->watcher_generation();

  // The order matters from here on: the full scan must be inside Git before the delta scan begins,
  // and the delta scan must be answered before the gate opens. Otherwise the full scan could
  // finish first and nothing would be superseded.
  auto full = start_call("scan_builds", "{}");
  while (!std::filesystem::exists(gate / "started")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto delta = start_call("scan_local_delta", R"({"request":{"changes":[{"rootId":"tembrook-builds","folder":"beta"}]}})").get();
  ASSERT_TRUE(delta.has_value()) << delta.error();
  testing::write_file(gate / "open", "");

  auto answer = full.get();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "The local scan was superseded by a newer request");
  auto catalog = *state_->project_catalog();
  // Only beta is known. Alpha could have come from the full scan alone, so its absence shows that
  // the superseded result was thrown away.
  ASSERT_EQ(catalog.discoveries.size(), 1u);
  EXPECT_EQ(catalog.discoveries[0].local.folder, "beta");
  EXPECT_EQ(state_->watcher_generation(), watchers);
}

// Scans and catalog commands at once against one state: every answer arrives and is well-formed,
// and every catalog change survives in memory and on disk.
TEST_F(AppFixture, ConcurrentScansAndCatalogCommandsLoseNothing) {
  constexpr int kProjects = 8;
  for (int i = 0; i < kProjects; ++i) {
    // Even numbers become Git repositories and odd ones plain folders with a readme, so the scans
    // meet both kinds.
    if (i % 2 == 0) {
      testing::make_repo(builds() / ("p" + std::to_string(i)));
    } else {
      std::filesystem::create_directories(builds() / ("p" + std::to_string(i)));
      testing::write_file((builds() / ("p" + std::to_string(i))).string() + "/README.md", "# p\n");
    }
  }
  start();

  // The calls are all started before any answer is awaited, so that they overlap: four commands
  // for each of eight projects make 32. The command name is kept beside its future for failure
  // messages.
  std::vector<std::pair<std::string, std::future<Result<std::string>>>> calls;
  for (int i = 0; i < kProjects; ++i) {
    const std::string local = R"({"rootId":"tembrook-builds","folder":"p)" + std::to_string(i) + R"("})";
    calls.emplace_back("scan_builds", start_call("scan_builds", "{}"));
    calls.emplace_back("scan_local_delta",
                       start_call("scan_local_delta", R"({"request":{"changes":[)" + local + "]}}"));
    calls.emplace_back("set_project_link",
                       start_call("set_project_link", R"({"request":{"owner":"octo","local":)" + local +
                                                          R"(,"repository":"repo-)" + std::to_string(i) + R"("}})"));
    calls.emplace_back("set_project_protection",
                       start_call("set_project_protection",
                                  R"({"request":{"local":)" + local + R"(,"isProtected":true,"reason":"keep"}})"));
  }
  ASSERT_EQ(calls.size(), 32u);
  for (auto& [command, future] : calls) {
    // The time limit turns a deadlock into a failed test that names the command, instead of a run
    // that never ends.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready) << command;
    auto answer = future.get();
    if (answer) {
      EXPECT_TRUE(nlohmann::json::accept(*answer)) << command << ": " << *answer;
    } else {
      // Being superseded is the single acceptable refusal, and only for scans. A link or
      // protection change must succeed however the calls interleave.
      EXPECT_TRUE(command == "scan_builds" || command == "scan_local_delta") << command << ": " << answer.error();
      EXPECT_EQ(answer.error(), "The local scan was superseded by a newer request") << command;
    }
  }

  // Any of the concurrent scans may have been superseded; one more scan alone is not.
  ASSERT_TRUE(start_call("scan_builds", "{}").get().has_value());
  auto catalog = *state_->project_catalog();
  EXPECT_EQ(catalog.links.size(), static_cast<std::size_t>(kProjects));
  EXPECT_EQ(catalog.protections.size(), static_cast<std::size_t>(kProjects));
  EXPECT_EQ(catalog.discoveries.size(), static_cast<std::size_t>(kProjects));
  // Comparing the saved catalog with the one in memory catches a write that finished out of order
  // and left older contents on disk.
  auto on_disk = json::read_text<catalog::ProjectCatalog>(catalog_file());
  ASSERT_TRUE(on_disk.has_value()) << on_disk.error();
  EXPECT_EQ(*on_disk, catalog);
}

// The developer-tool settings live under the state's lock and reach agent-tools.json on save.
TEST_F(AppFixture, AgentToolSettingsAreAnsweredAndSavedThroughTheState) {
  // A terminal on PATH, so the settings can be saved.
  const auto bin = std::filesystem::path(home_.path()) / "bin";
  std::filesystem::create_directories(bin);
  testing::write_file((bin / "xterm").string(), "#!/bin/sh\n");
  std::filesystem::permissions(bin / "xterm", std::filesystem::perms::owner_all);
  // Limits the search path to the fake terminal's folder. This must happen before start(), and it
  // makes the terminal choice independent of the machine.
  inputs_.path_env = bin.string();
  start();
  auto loaded = start_call("load_agent_tool_settings", "{}").get();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  auto response = nlohmann::json::parse(*loaded);
  ASSERT_TRUE(response.contains("settings")) << *loaded;
  EXPECT_EQ(response["settings"]["schemaVersion"], 1);

  EXPECT_EQ(start_call("save_agent_tool_settings", "{}").get().error(),
            "The argument `settings` of save_agent_tool_settings is missing");
  auto refused = start_call("save_agent_tool_settings", R"({"settings":5})").get();
  ASSERT_FALSE(refused.has_value());
  // rfind with position 0 can match only at the very start, so this is a prefix test; the reader's
  // own explanation after the prefix is left open.
  EXPECT_EQ(refused.error().rfind("Could not read the argument `settings` of save_agent_tool_settings: ", 0), 0u)
      << refused.error();

  // Starts from the settings just loaded and changes one member, so the saved record is complete
  // and keeps the detected terminal.
  auto settings = response["settings"];
  settings["claudeArgs"] = "--verbose";
  auto saved = start_call("save_agent_tool_settings", nlohmann::json{{"settings", settings}}.dump()).get();
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(nlohmann::json::parse(*saved)["settings"]["claudeArgs"], "--verbose");
  EXPECT_EQ(state_->agent_tool_settings()->claudeArgs, "--verbose");
  EXPECT_NE(testing::read_file(home_ / "data/com.tarvane.quillbox/agent-tools.json").find("--verbose"),
            std::string::npos);

  // A refused save changes nothing in memory.
  settings["terminalId"] = "no-such-terminal";
  EXPECT_FALSE(start_call("save_agent_tool_settings", nlohmann::json{{"settings", settings}}.dump()).get());
  EXPECT_EQ(state_->agent_tool_settings()->claudeArgs, "--verbose");
  EXPECT_NE(state_->agent_tool_settings()->terminalId, "no-such-terminal");
}

// The GitHub commands reach the state's client, credential store and catalog.
TEST_F(AppFixture, GitHubCommandsUseTheStatesClientStoreAndCatalog) {
  testing::FakeGitHub github;
  github.route("DELETE", "/repos/octo/gone", testing::FakeResponse::json(204, ""));
  // The test keeps a share of the store given to the state, so it can add a token later and look
  // inside after a command has run.
  auto store = std::make_shared<testing::FakeCredentialStore>();
  inputs_.credentials = store;
  // The address and certificate file point the client at the local fake, so no call goes to the
  // real service.
  inputs_.github_api_url = github.url();
  inputs_.github_ca_file = github.ca_file();
  start();

  EXPECT_EQ(start_call("has_github_token", "{}").get().value(), "false");
  EXPECT_EQ(start_call("fetch_all_repos", "{}").get().error(), "No GitHub access token is configured");
  // The token is added after start() and after a first answer of false. The next call must see it,
  // so the absence of a token may not be remembered.
  store->put("com.tarvane.quillbox", "github-token", "tok-1");
  EXPECT_EQ(start_call("has_github_token", "{}").get().value(), "true");

  auto protect = start_call("set_project_protection",
                            R"({"request":{"github":{"owner":"octo","name":"keep"},"isProtected":true,"reason":"precious"}})")
                     .get();
  ASSERT_TRUE(protect.has_value()) << protect.error();
  // Protection was set for octo/keep and the request says Octo/KEEP, so names are compared without
  // regard to case. The refusal carries the stored reason.
  EXPECT_EQ(start_call("delete_repo", R"({"request":{"owner":"Octo","name":"KEEP"}})").get().error(),
            "This GitHub repository is protected: precious");
  // The list is still empty, so both the call without a token and the protected deletion were
  // stopped before anything was sent.
  EXPECT_TRUE(github.requests().empty());

  EXPECT_EQ(start_call("delete_repo", R"({"request":{"owner":"octo","name":"gone"}})").get().value(), "null");
  ASSERT_EQ(github.requests().size(), 1u);
  EXPECT_EQ(github.requests()[0].method, "DELETE");
  EXPECT_NE(github.requests()[0].header("Authorization").find("tok-1"), std::string::npos);
  auto catalog = *state_->project_catalog();
  // Index 0 holds the deletion, although the protection change was made earlier in this test. The
  // entry is also expected in the saved file, which is compared as a whole below.
  EXPECT_EQ(catalog.activity[0].action, "delete-github");
  EXPECT_EQ(catalog.activity[0].target, "octo/gone");
  auto on_disk = json::read_text<catalog::ProjectCatalog>(catalog_file());
  ASSERT_TRUE(on_disk.has_value());
  EXPECT_EQ(*on_disk, catalog);

  EXPECT_EQ(start_call("clear_github_token", "{}").get().value(), "null");
  // Looks in the store itself, because an answer of null alone would not show that the token was
  // removed.
  EXPECT_FALSE(store->entry("com.tarvane.quillbox", "github-token").has_value());
}

}  // namespace
}  // namespace quillbox
