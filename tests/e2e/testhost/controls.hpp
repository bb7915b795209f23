#pragma once
// What a scenario controls and reads besides the commands: the journal of calls, held commands,
// the shell's own calls (version, folder picker, restart) and the in-memory credential store.
#include "support/fake_credentials.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox::testhost {

/// A request body read by the program's own JSON reader, whose nesting is bounded as the
/// dispatcher's is (nlohmann's copies and dumps recurse once per level); none when it is not JSON.
[[nodiscard]] std::optional<nlohmann::json> parse_body(std::string_view body);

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

/// Commands held back before they run, for a time ({command, ms, times}: ms 0 removes the hold) or
/// until the scenario releases them ({command, times}). `times` absent: one call; null: every call
/// until replaced or released.
class Holds {
 public:
  [[nodiscard]] std::optional<std::string> set(const nlohmann::json& request);
  [[nodiscard]] std::optional<std::string> hold(const nlohmann::json& request);
  /// Lets every call of `command` waiting at its gate through and ends the hold; answers how many
  /// were waiting.
  int release(const std::string& command);
  /// Calls of each command waiting at a gate now.
  [[nodiscard]] nlohmann::json waiting() const;
  /// Holds the next call of `command` as its hold says (and uses one of its times).
  void wait(const std::string& command);
  /// Lets every waiting and later call through: the host is stopping.
  void stop();

 private:
  struct Hold {
    std::chrono::milliseconds delay;
    std::optional<int> times;
    bool until_released = false;
  };
  [[nodiscard]] std::optional<std::string> put(const nlohmann::json& request, std::chrono::milliseconds delay,
                                               bool until_released);
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::string, Hold> holds_;
  std::map<std::string, std::uint64_t> releases_;
  std::map<std::string, int> waiting_;
  bool stopping_ = false;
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
