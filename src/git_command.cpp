#include "git.hpp"

#include "git_internal.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace quillbox::git {
namespace fs = std::filesystem;
using namespace detail;

// ---- building commands ----
//
// A folder's Git configuration is outside input, and none of the programs it names may run in a
// Git process this program starts (nor in the Git processes those start). What runs a program, and
// how each kind is kept out:
// - hooks (`.git/hooks`, `core.hooksPath`): `-c core.hooksPath=/dev/null`, a path under which no
//   hook can exist (callers that isolate hooks themselves give a later, empty directory);
// - `core.fsmonitor`: `-c core.fsmonitor=false`;
// - signature programs started to verify (`log.showSignature`): `-c log.showSignature=false`;
// - pagers (`core.pager`, `pager.*`): `--no-pager`, and no output of a run is ever a terminal;
// - editors (`core.editor`, `sequence.editor`): GIT_EDITOR and GIT_SEQUENCE_EDITOR ":", which
//   Git treats as "no editor" without starting anything;
// - every transport and what it can start (`core.sshCommand`, `core.gitProxy`, `ext::` and other
//   `protocol.*`, `url.*.insteadOf`, `remote.*.uploadpack`/`receivepack`, `credential.helper`,
//   `core.askPass`, `core.alternateRefsCommand`, `uploadpack.packObjectsHook`, lazy fetches):
//   an empty GIT_ALLOW_PROTOCOL, which allows no protocol whatever the configuration says
//   (the push and the checkout name the one protocol they use);
// - aliases: only built-in commands are run, and Git never lets an alias replace one;
// - drivers chosen by attributes (`filter.<name>.clean/smudge/process`, `diff.<name>.textconv/
//   command`, `merge.<name>.driver`) and the other keys that name a program (`gpg.program`,
//   `gpg.<format>.program`, `gpg.ssh.defaultKeyCommand`, `diff.external`): for each one the
//   folder's configuration sets (its includes and `config.worktree` count), the command sets it
//   again to the value from outside the folder (system or global configuration), or to nothing
//   (an empty driver, Git's own signing program) when only the folder sets it. So the user's own
//   drivers, a global LFS filter for one, keep working (except that a `filter.<name>.process` of
//   the folder, set to nothing, also hides the user's `clean`/`smudge` of that name).
// - a submodule's own configuration is read only by the `git status` Git starts inside it: the
//   status (`status_command`) does not examine a submodule's work tree.
// Knowing what the folder sets costs a `git config --list` run, so it is asked only when the
// folder's configuration files mention one of those sections (or cannot be read directly). When
// that run fails, or an entry read here is a pipe or a device, the command is refused: the runners
// fail it at once with the reason (`kRefusalVariable`), and it carries a configuration key Git
// refuses, should anything start it anyway.
//
// All of this is about the repository Git will open, so which one that is is settled first: Git
// looks only in the folder (GIT_CEILING_DIRECTORIES at its parent) and takes no bare repository it
// finds on its own (`safe.bareRepository=explicit`). Without these, a folder that is itself a bare
// repository with `core.worktree` set, holding an empty `.git` as a decoy, or a folder inside
// another repository, has Git run under a configuration no look at `.git` has seen.

namespace {

// The folder's parent as a ceiling: Git looks for a repository in the folder and nowhere above.
// The physical path, as Git compares it with the directory it runs in. A list of ceilings cannot
// hold a path with a colon; there the folder's own `.git` is named instead (GIT_DIR), which Git
// takes as it is or fails on, without looking anywhere else.
void keep_discovery_in(Command& cmd, const fs::path& folder) {
  std::error_code error;
  fs::path physical = fs::canonical(folder, error);
  if (error) physical = fs::absolute(folder, error).lexically_normal();
  if (physical.has_relative_path() && physical.filename().empty()) physical = physical.parent_path();
  const std::string parent = physical.parent_path().string();
  if (parent.find(':') == std::string::npos) {
    cmd.set_env("GIT_CEILING_DIRECTORIES", parent);
  } else {
    cmd.set_env("GIT_DIR", ".git");
  }
}

// Keys that name one program, with what stands in when only the folder sets them.
constexpr std::pair<std::string_view, std::string_view> kProgramKeys[] = {
    {"gpg.program", "gpg"},        {"gpg.openpgp.program", "gpg"}, {"gpg.x509.program", "gpgsm"},
    {"gpg.ssh.program", "ssh-keygen"}, {"gpg.ssh.defaultkeycommand", ""}, {"diff.external", ""},
};

// Drivers: the section and the variables of one that name programs.
struct DriverKind {
  std::string_view section;
  std::initializer_list<std::string_view> programs;
};
const DriverKind kDriverKinds[] = {
    {"filter", {"clean", "smudge", "process"}},
    {"diff", {"textconv", "command"}},
    {"merge", {"driver"}},
};

constexpr std::size_t kListingCap = 4 << 20;
constexpr std::chrono::seconds kListingStallLimit{5};


bool inside_folder(std::string_view scope) { return scope == "local" || scope == "worktree"; }
bool outside_folder(std::string_view scope) { return scope == "system" || scope == "global"; }

// The keys the folder sets again, each with the value from outside it or `fallback`.
std::vector<std::pair<std::string, std::string>> settled_keys(const std::vector<ConfigEntry>& entries) {
  std::vector<std::pair<std::string, std::string>> keys;
  auto outside_value = [&](std::string_view key, std::string_view fallback) {
    std::string value(fallback);
    for (const auto& entry : entries) {
      if (outside_folder(entry.scope) && entry.key == key) value = std::string(entry.value);
    }
    return value;
  };
  auto settle = [&](std::string key, std::string_view fallback) {
    for (const auto& known : keys) {
      if (known.first == key) return;
    }
    std::string value = outside_value(key, fallback);
    keys.emplace_back(std::move(key), std::move(value));
  };
  for (const auto& entry : entries) {
    if (!inside_folder(entry.scope)) continue;
    for (const auto& [key, fallback] : kProgramKeys) {
      if (entry.key == key) settle(std::string(key), fallback);
    }
    const std::size_t first = entry.key.find('.');
    const std::size_t last = entry.key.rfind('.');
    if (first == std::string_view::npos || first == last) continue;
    const std::string_view section = entry.key.substr(0, first);
    const std::string_view name = entry.key.substr(first + 1, last - first - 1);
    const std::string_view variable = entry.key.substr(last + 1);
    for (const auto& kind : kDriverKinds) {
      if (section != kind.section) continue;
      if (std::find(kind.programs.begin(), kind.programs.end(), variable) == kind.programs.end()) continue;
      // Only what the folder sets: an empty `process` would also switch off the user's own `clean`.
      settle(std::string(entry.key), "");
      // A required filter left without a program would fail every command that touches its paths.
      if (section == "filter") settle(std::string(section) + "." + std::string(name) + ".required", "false");
    }
  }
  return keys;
}


// Sets the folder's program keys again through GIT_CONFIG_COUNT (no parsing of "key=value", so
// any driver name is kept exactly); a failed listing instead gives a key Git refuses while it reads
// its configuration, with the reason.
void settle_folder_configuration(Command& cmd, const fs::path& folder, RefReach reach) {
  const FolderLook look = look_at_configuration(folder, reach);
  if (look.verdict == FolderConfiguration::Harmless) return;
  std::vector<std::pair<std::string, std::string>> keys;
  std::optional<std::string> refused;
  if (look.verdict == FolderConfiguration::Unreadable) {
    refused = look.reason;
  } else if (auto listing = list_configuration(folder)) {
    keys = settled_keys(parse_listing(*listing));
  } else {
    refused = listing.error();
  }
  if (refused) {
    // The runners do not start it; Git itself would stop at the key, should it be started anyway.
    std::replace(refused->begin(), refused->end(), '\n', ' ');
    cmd.set_env(std::string(kRefusalVariable), *refused);
    keys = {{*refused, ""}};
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    cmd.set_env("GIT_CONFIG_KEY_" + std::to_string(i), keys[i].first);
    cmd.set_env("GIT_CONFIG_VALUE_" + std::to_string(i), keys[i].second);
  }
  if (!keys.empty()) cmd.set_env("GIT_CONFIG_COUNT", std::to_string(keys.size()));
}

// A folder whose configuration Git could not list (it waited on something the look could not
// see, a hung drive) would have each Git command of the same command wait again: a scan of it runs
// three. So a failed listing is the answer for the rest of the command, kept per folder with the
// command's time budget (`platform::process::Bounds`: the step's, or the scan's for one folder)
// while that budget lives; a command with no budget lists each time.
class FailedListings {
 public:
  static FailedListings& shared() {
    static FailedListings listings;
    return listings;
  }

  std::optional<std::string> find(const std::shared_ptr<platform::process::StallBudget>& budget,
                                   const std::string& folder) {
    const std::lock_guard lock(mutex_);
    for (const Entry& entry : entries_) {
      if (same_owner(entry.budget, budget) && !entry.budget.expired() && entry.folder == folder) return entry.error;
    }
    return std::nullopt;
  }

  void remember(const std::shared_ptr<platform::process::StallBudget>& budget, std::string folder, std::string error) {
    const std::lock_guard lock(mutex_);
    std::erase_if(entries_, [](const Entry& entry) { return entry.budget.expired(); });
    if (entries_.size() >= kLimit) entries_.erase(entries_.begin());
    entries_.push_back(Entry{budget, std::move(folder), std::move(error)});
  }

 private:
  static constexpr std::size_t kLimit = 256;
  struct Entry {
    std::weak_ptr<platform::process::StallBudget> budget;
    std::string folder;
    std::string error;
  };
  static bool same_owner(const std::weak_ptr<platform::process::StallBudget>& a,
                         const std::shared_ptr<platform::process::StallBudget>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
  }
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace

namespace detail {

std::vector<ConfigEntry> parse_listing(std::string_view listing) {
  std::vector<ConfigEntry> entries;
  std::size_t at = 0;
  auto next = [&]() -> std::optional<std::string_view> {
    if (at >= listing.size()) return std::nullopt;
    std::size_t end = listing.find('\0', at);
    if (end == std::string_view::npos) end = listing.size();
    std::string_view token = listing.substr(at, end - at);
    at = end + 1;
    return token;
  };
  while (auto scope = next()) {
    auto pair = next();
    if (!pair) break;
    const std::size_t newline = pair->find('\n');
    ConfigEntry entry{*scope, pair->substr(0, newline), {}};
    if (newline != std::string_view::npos) entry.value = pair->substr(newline + 1);
    entries.push_back(entry);
  }
  return entries;
}

Result<std::string> list_configuration(const fs::path& folder) {
  Command listing{std::string(kProgram)};
  listing.memory_limit = kMemoryLimit;
  listing.current_dir(folder);
  sanitize_repository_environment(listing);
  keep_discovery_in(listing, folder);
  listing.set_env("GIT_NO_LAZY_FETCH", "1");
  listing.set_env("GIT_OPTIONAL_LOCKS", "0");
  for (const char* item : {"-c", "safe.bareRepository=explicit", "--no-pager", "config", "--list", "--show-scope", "--null"}) {
    listing.arg(item);
  }
  const auto& budget = platform::process::thread_bounds().budget;
  if (budget) {
    if (auto failed = FailedListings::shared().find(budget, folder.string())) return fail(std::move(*failed));
  }
  auto listed = checked_output_capped_internal(std::move(listing), kListingCap, kListingStallLimit,
                                               "Could not read the folder's Git configuration");
  if (!listed && budget) FailedListings::shared().remember(budget, folder.string(), listed.error());
  return listed;
}

}  // namespace detail

void sanitize_repository_environment(Command& command) {
  for (std::string_view name : kRemovedVariables) command.remove_env(std::string(name));
  // A desktop app has no terminal to answer a credential prompt on.
  command.set_env("GIT_TERMINAL_PROMPT", "0");
  // No transport, no editor: see "building commands" above.
  command.set_env("GIT_ALLOW_PROTOCOL", "");
  command.set_env("GIT_EDITOR", ":");
  command.set_env("GIT_SEQUENCE_EDITOR", ":");
  // Git's messages in English whatever the user's locale (LANGUAGE included): the program reads
  // some of them (an allocation that failed, a missing identity) and shows the rest in English.
  command.set_env("LC_ALL", "C");
}

Command command(const fs::path& folder, std::string_view program) { return command(folder, RefReach::All, program); }

Command command(const fs::path& folder, RefReach reach, std::string_view program) {
  Command cmd{std::string(program)};
  cmd.memory_limit = kMemoryLimit;
  cmd.current_dir(folder);
  sanitize_repository_environment(cmd);
  cmd.set_env("GIT_NO_REPLACE_OBJECTS", "1");
  cmd.set_env("GIT_NO_LAZY_FETCH", "1");
  cmd.set_env("GIT_OPTIONAL_LOCKS", "0");
  keep_discovery_in(cmd, folder);
  settle_folder_configuration(cmd, folder, reach);
  for (std::string_view item : kSettledArguments) cmd.arg(std::string(item));
  return cmd;
}

std::optional<std::string> refusal(const Command& command) { return command.effective_env(kRefusalVariable); }

void ignore_outside_configuration(Command& command) {
  command.set_env("GIT_CONFIG_NOSYSTEM", "1");
  command.set_env("GIT_CONFIG_GLOBAL", "/dev/null");
}

Result<void> init_isolated_bare(const fs::path& path, std::string_view label) {
  Command init{std::string(kProgram)};
  init.memory_limit = kMemoryLimit;
  sanitize_repository_environment(init);
  ignore_outside_configuration(init);
  for (const char* item : {"init", "--bare", "--quiet", "--template=", "--object-format=sha1"}) init.arg(item);
  init.arg(path.string());
  QB_TRY(checked_output(std::move(init), label));
  return {};
}

Result<void> initialize_main_branch(const fs::path& folder, std::string_view label) {
  Command cmd = command(folder);
  ignore_outside_configuration(cmd);
  for (const char* item : {"init", "--template=", "--object-format=sha1", "-b", "main"}) cmd.arg(item);
  QB_TRY(checked_output(std::move(cmd), label));
  return {};
}

std::string alternate_entry(const fs::path& path) {
  const std::string& raw = path.native();
  if (raw.find_first_of(":\n\r") == std::string::npos && (raw.empty() || raw.front() != '"')) return raw;
  std::string quoted = "\"";
  for (unsigned char c : raw) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                                static_cast<char>('0' + (c & 7)), 0};
          quoted += octal;
        } else {
          quoted += static_cast<char>(c);
        }
    }
  }
  quoted += '"';
  return quoted;
}

}  // namespace quillbox::git
