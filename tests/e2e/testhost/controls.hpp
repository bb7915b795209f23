#pragma once
// What a scenario controls and reads besides the commands: the journal of calls, held commands,
// the shell's own calls (version, folder picker, restart) and the in-memory credential store.
#include "support/fake_credentials.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quillbox::testhost {

/// Every call the page made: name, arguments, outcome, start and end (milliseconds since the epoch).
class Journal {
 public:
  /// Records the start of a call; answers its index for `finish`.
  std::size_t start(const std::string& name, const std::string& arguments);
  void finish(std::size_t index, bool ok, const std::string& error);
  [[nodiscard]] nlohmann::json entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<nlohmann::json> entries_;
};

/// Commands held back for a time before they run: {command, ms, times} (times absent: one call;
/// null: every call until replaced; ms 0 removes the hold).
class Holds {
 public:
  [[nodiscard]] std::optional<std::string> set(const nlohmann::json& request);
  /// How long the next call of `command` waits (and uses one of its times).
  std::chrono::milliseconds take(const std::string& command);

 private:
  struct Hold {
    std::chrono::milliseconds delay;
    std::optional<int> times;
  };
  std::mutex mutex_;
  std::map<std::string, Hold> holds_;
};

/// The desktop shell's calls as the test host plays them.
class ShellCalls {
 public:
  /// Answers a `shell:` call, or none when `name` is not one.
  std::optional<nlohmann::json> answer(const std::string& name, const nlohmann::json& arguments);
  /// Queues the folder picker's next answers (paths or null).
  [[nodiscard]] std::optional<std::string> script_picker(const nlohmann::json& answers);
  [[nodiscard]] nlohmann::json picker_requests() const;
  [[nodiscard]] int restarts() const;

 private:
  mutable std::mutex mutex_;
  std::deque<nlohmann::json> picker_answers_;
  nlohmann::json picker_requests_ = nlohmann::json::array();
  int restarts_ = 0;
};

/// Switches failures of the in-memory credential store: {read, write, remove} each null (works),
/// "unavailable" or "failed", with an optional `message`.
[[nodiscard]] std::optional<std::string> script_credentials(testing::FakeCredentialStore& store,
                                                            const nlohmann::json& request);
/// The stored token (null when none) and which operations fail.
[[nodiscard]] nlohmann::json describe_credentials(const testing::FakeCredentialStore& store);

}  // namespace quillbox::testhost
