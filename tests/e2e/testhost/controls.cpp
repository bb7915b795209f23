/*
 * Keeps the state a test scenario scripts and inspects while commands run on several threads. A
 * call is entered in the journal, may wait at a hold, and is then finished under the index it got
 * at the start. Each class guards its state with its own mutex. Functions that take a scenario's
 * request return an error text when they refuse it and an empty optional when they accept it.
 */
#include "controls.hpp"

#include "auth.hpp"
#include "config.hpp"
#include "json/record.hpp"

#include <thread>

namespace quillbox::testhost {
namespace {

using nlohmann::json;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The leading `::` is needed because plain `json` here names the nlohmann type, not the program's
// own namespace.
std::optional<json> parse_body(std::string_view body) {
  auto parsed = ::quillbox::json::parse_value(body);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Arguments that are not JSON are kept as a plain string, so a malformed call still shows up in
// the journal. Entries are only appended, which keeps the returned index valid for `finish`.
std::size_t Journal::start(const std::string& name, const std::string& arguments) {
  auto parsed = parse_body(arguments);
  std::lock_guard lock(mutex_);
  entries_.push_back({{"name", name},
                      {"arguments", parsed ? std::move(*parsed) : json(arguments)},
                      {"ok", nullptr},
                      {"error", nullptr},
                      {"start", now_ms()},
                      {"end", nullptr}});
  return entries_.size() - 1;
}

void Journal::finish(std::size_t index, bool ok, const std::string& error) {
  std::lock_guard lock(mutex_);
  json& entry = entries_.at(index);
  entry["ok"] = ok;
  if (!ok) entry["error"] = error;
  entry["end"] = now_ms();
}

json Journal::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::optional<std::string> Holds::set(const json& request) {
  // The `contains` checks must come first: `[]` on a const object requires the key to exist.
  if (!request.is_object() || !request.contains("command") || !request["command"].is_string() ||
      !request.contains("ms") || !request["ms"].is_number_integer() || request["ms"].get<int>() < 0)
    return "a hold needs a command and a number of milliseconds";
  return put(request, std::chrono::milliseconds(request["ms"].get<int>()), false);
}

std::optional<std::string> Holds::hold(const json& request) {
  if (!request.is_object() || !request.contains("command") || !request["command"].is_string())
    return "a hold needs a command";
  return put(request, std::chrono::milliseconds(0), true);
}

// An empty `times` means no limit. A new hold replaces the command's old one, including its
// remaining count, but calls already waiting stay until a release or stop.
std::optional<std::string> Holds::put(const json& request, std::chrono::milliseconds delay, bool until_released) {
  std::optional<int> times = 1;
  if (request.contains("times")) {
    if (request["times"].is_null()) times.reset();
    else if (request["times"].is_number_integer() && request["times"].get<int>() > 0) times = request["times"].get<int>();
    else return "`times` must be a positive number or null";
  }
  const std::string command = request["command"];
  std::lock_guard lock(mutex_);
  if (delay.count() == 0 && !until_released) holds_.erase(command);
  else holds_[command] = {delay, times, until_released};
  return std::nullopt;
}

int Holds::release(const std::string& command) {
  int released = 0;
  {
    std::lock_guard lock(mutex_);
    // A timed hold survives a release; only one that lasts until released is removed.
    if (auto found = holds_.find(command); found != holds_.end() && found->second.until_released) holds_.erase(found);
    // Waiters compare this counter with the value they saw on arrival, so a release frees those
    // already waiting and not a call held later. If it goes from 3 to 4, a call arriving
    // afterwards waits for 5.
    ++releases_[command];
    released = waiting_[command];
  }
  released_.notify_all();
  return released;
}

json Holds::waiting() const {
  std::lock_guard lock(mutex_);
  json counts = json::object();
  for (const auto& [command, count] : waiting_)
    if (count > 0) counts[command] = count;
  return counts;
}

void Holds::wait(const std::string& command) {
  std::unique_lock lock(mutex_);
  auto found = holds_.find(command);
  if (found == holds_.end()) return;
  const Hold hold = found->second;
  // The copy above stays usable after this erase. With `times` 2, the first call leaves 1; the
  // second reaches 0 and removes the hold, yet is still held itself.
  if (hold.times && --*found->second.times == 0) holds_.erase(found);
  if (!hold.until_released) {
    // Sleeping with the mutex locked would block every other command and control request.
    lock.unlock();
    std::this_thread::sleep_for(hold.delay);
    return;
  }
  const std::uint64_t seen = releases_[command];
  ++waiting_[command];
  // All commands share one condition variable, so each woken call checks its own counter again.
  // Once `stopping_` is set, the condition is already true and later calls pass without blocking.
  released_.wait(lock, [&] { return stopping_ || releases_[command] != seen; });
  --waiting_[command];
}

void Holds::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  released_.notify_all();
}

// A JSON null is a real answer, while an empty optional means the name is unknown.
std::optional<json> ShellCalls::answer(const std::string& name, const json& arguments) {
  namespace call = config::shell_call;
  if (name == call::app_version) return json(std::string(config::version));
  if (name == call::process_restart) {
    std::lock_guard lock(mutex_);
    ++restarts_;
    return json();
  }
  if (name == call::dialog_open) {
    std::lock_guard lock(mutex_);
    // The request is recorded even when no answer is queued; the call then gets null.
    picker_requests_.push_back(arguments.contains("options") ? arguments["options"] : json());
    if (picker_answers_.empty()) return json();
    json next = std::move(picker_answers_.front());
    picker_answers_.pop_front();
    return next;
  }
  // Events travel over /events here; a subscription through the call is confirmed and changes nothing.
  if (name == call::event_listen || name == call::event_unlisten) return json();
  return std::nullopt;
}

std::optional<std::string> ShellCalls::script_picker(const json& answers) {
  // The whole list is checked before anything is queued, so `["/a", 5]` adds nothing. Accepted
  // answers go behind those still waiting.
  if (!answers.is_array()) return "the folder picker's answers must be a list of paths or null";
  for (const auto& answer : answers)
    if (!answer.is_string() && !answer.is_null()) return "the folder picker's answers must be a list of paths or null";
  std::lock_guard lock(mutex_);
  for (const auto& answer : answers) picker_answers_.push_back(answer);
  return std::nullopt;
}

json ShellCalls::picker_requests() const {
  std::lock_guard lock(mutex_);
  return picker_requests_;
}

int ShellCalls::restarts() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}

std::optional<std::string> script_credentials(testing::FakeCredentialStore& store, const json& request) {
  if (!request.is_object()) return "the credential script must be an object";
  const std::string message = request.value("message", std::string("The test store refused the operation"));
  // Edits a copy of the current failures, so an absent key keeps its setting and a refused request
  // leaves the store unchanged. The indexes follow the order of `keys`: 0 read, 1 write, 2 remove.
  auto failures = store.failures();
  const char* keys[] = {"read", "write", "remove"};
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (!request.contains(keys[i])) continue;
    const json& value = request[keys[i]];
    if (value.is_null()) failures[i].reset();
    else if (value == "unavailable") failures[i] = platform::CredentialError{platform::CredentialError::Kind::Unavailable, message};
    else if (value == "failed") failures[i] = platform::CredentialError{platform::CredentialError::Kind::Failed, message};
    else return std::string("`") + keys[i] + "` must be null, \"unavailable\" or \"failed\"";
  }
  if (request.contains("token") && !request["token"].is_string() && !request["token"].is_null())
    return "`token` must be a text or null";
  store.set_failures(failures[0], failures[1], failures[2]);
  if (request.contains("token")) {
    if (request["token"].is_string()) store.put(auth::kService, auth::kAccount, request["token"]);
    else store.erase(auth::kService, auth::kAccount);
  }
  return std::nullopt;
}

json describe_credentials(const testing::FakeCredentialStore& store) {
  auto token = store.entry(auth::kService, auth::kAccount);
  auto failures = store.failures();
  // The explicit return type lets one lambda yield both null and text.
  auto kind = [](const std::optional<platform::CredentialError>& failure) -> json {
    if (!failure) return nullptr;
    return failure->kind == platform::CredentialError::Kind::Unavailable ? "unavailable" : "failed";
  };
  return {{"token", token ? json(*token) : json()},
          {"read", kind(failures[0])},
          {"write", kind(failures[1])},
          {"remove", kind(failures[2])}};
}

}  // namespace quillbox::testhost
