#pragma once
// The fake GitHub of the test host: the loopback HTTPS server of tests/support played as a small
// model of one account, scripted by the scenario over the host's control routes.
//
// The model answers every route the program reaches: the user, the GraphQL listing, repository and
// branch look-ups, visibility and archive changes, deletion, README, repository creation, the update
// channel with its manifest and release package. Every repository has a bare repository in
// `bares()`, the folder the SSH stand-in serves, so a created repository is the one a push reaches
// and a listed one is the one a checkout clones.
//
// Script (every key optional; a key given replaces that part of the model):
//   login        the account's login ("octocat")
//   tokens       tokens GitHub accepts; empty or absent: any token
//   repositories [{name, owner?, description?, isPrivate?, isArchived?, isFork?, diskUsage?,
//                  stargazerCount?, pushedAt?, homepageUrl?, primaryLanguage?, readme?, from?}]
//                `from`: a Git repository whose refs become the bare repository's
//   routes       [{method, path, status?, body?, delayMs?}]: answers one route with this status and
//                body, or only waits `delayMs` before the model answers
//   release      {version, notes?, pubDate?, package (Base64), signature (Base64 of the .minisig
//                file), pieces?, pieceDelayMs?} or null: the update channel and its package
#include "support/fake_github.hpp"
#include "support/ssh_standin.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillbox::testhost {

class ScriptedGitHub {
 public:
  ScriptedGitHub();

  [[nodiscard]] std::string url() const { return fake_.url(); }
  [[nodiscard]] const std::filesystem::path& ca_file() const { return fake_.ca_file(); }
  [[nodiscard]] std::filesystem::path ssh_program() const { return ssh_.program(); }
  [[nodiscard]] std::filesystem::path bares() const { return ssh_.bares(); }
  /// The manifest address the updater is pointed at.
  [[nodiscard]] std::string manifest_url() const;

  /// Applies a script; the error names what was wrong with it.
  [[nodiscard]] std::optional<std::string> apply(const nlohmann::json& script);
  /// Every request so far: method, path, query, headers (lower-case names), body.
  [[nodiscard]] nlohmann::json requests() const;
  /// Where things are, for the scenario: url, caFile, bares, sshProgram, manifestUrl.
  [[nodiscard]] nlohmann::json describe() const;

 private:
  struct Override {
    std::optional<int> status;
    std::string body;
    std::chrono::milliseconds delay{0};
    /// How many more requests the route answers before the model takes over again; none: all.
    std::optional<int> times;
  };
  struct Release {
    std::string version;
    nlohmann::json notes;
    nlohmann::json pub_date;
    std::string package;
    std::string signature;
    std::size_t pieces = 4;
    std::chrono::milliseconds piece_delay{50};
  };

  testing::FakeResponse answer(const testing::FakeRequest& request);
  testing::FakeResponse model(const testing::FakeRequest& request);
  testing::FakeResponse repository_route(const testing::FakeRequest& request, const std::string& owner,
                                         const std::string& name, const std::string& rest);
  testing::FakeResponse create_repository(const testing::FakeRequest& request);
  testing::FakeResponse listing(const testing::FakeRequest& request) const;
  [[nodiscard]] std::optional<std::string> add_repository(const nlohmann::json& entry);
  [[nodiscard]] std::filesystem::path bare_of(const std::string& owner, const std::string& name) const;

  testing::SshStandIn ssh_;
  testing::FakeGitHub fake_;
  mutable std::mutex mutex_;
  std::string login_ = "octocat";
  std::set<std::string> tokens_;
  /// "owner/name" -> the GraphQL node, plus "readme" when it has one.
  std::map<std::string, nlohmann::json> repositories_;
  std::map<std::pair<std::string, std::string>, Override> overrides_;
  std::optional<Release> release_;
};

}  // namespace quillbox::testhost
