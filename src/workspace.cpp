#include "workspace.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "platform/fs.hpp"
#include "project_git.hpp"
#include "text.hpp"

namespace quillbox::workspace {

// ---- repository coordinates ------------------------------------------------------------------
namespace {

struct PatternDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using Pattern = std::unique_ptr<pcre2_code, PatternDeleter>;

Pattern compile(std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // DOLLAR_ENDONLY: `$` is the very end of the text, so a trailing line feed does not match.
  return Pattern(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_DOLLAR_ENDONLY,
                               &error, &offset, nullptr));
}

bool matches(const Pattern& pattern, std::string_view text) {
  if (!pattern) return false;
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(pattern.get(), nullptr), &pcre2_match_data_free);
  if (!data) return false;
  return pcre2_match(pattern.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data.get(),
                     nullptr) >= 0;
}

// Compiled once per process on first use; afterwards only read.
const Pattern& owner_pattern() {
  static const Pattern pattern = compile("^[A-Za-z0-9](?:[A-Za-z0-9-]{0,38})$");
  return pattern;
}

const Pattern& name_pattern() {
  static const Pattern pattern = compile("^[A-Za-z0-9_.-]{1,100}$");
  return pattern;
}

}  // namespace

Result<void> validate_repo_coordinate(std::string_view owner, std::string_view name) {
  const Pattern& owner_rule = owner_pattern();
  const Pattern& name_rule = name_pattern();
  if (!matches(owner_rule, owner) || !matches(name_rule, name) || name == "." || name == "..") {
    return fail("Invalid GitHub repository coordinate");
  }
  return {};
}

// ---- repository checkout -----------------------------------------------------------------------
namespace {

// One word for the shell Git runs GIT_SSH_COMMAND with.
std::string shell_quoted(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Removes the temporary checkout folder with whatever is left in it; a failure is ignored.
struct RemoveOnExit {
  std::filesystem::path path;
  ~RemoveOnExit() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Clone output is small (progress is off without a terminal); the cap only bounds a runaway.
constexpr std::size_t kCloneOutputCap = 1 << 20;

}  // namespace

std::string clone_address(std::string_view host, const models::RepoRequest& request) {
  return "ssh://git@" + std::string(host) + "/" + request.owner + "/" + request.name + ".git";
}

Result<std::filesystem::path> checkout_destination(const std::filesystem::path& root,
                                                   const models::RepoRequest& request,
                                                   std::string_view git_program) {
  if (auto valid = validate_repo_coordinate(request.owner, request.name); !valid) return fail(valid.error());
  std::error_code ec;
  std::filesystem::directory_iterator it(root, ec);
  if (ec) return fail("Could not read " + root.string() + ": " + ec.message());
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("Could not inspect the builds directory: " + ec.message());
    const std::string name = text::file_name_text(it->path().filename());
    if (text::equal_ignoring_ascii_case(name, request.name)) {
      return fail("A local project named " + request.name + " already exists");
    }
    std::error_code type_error;
    const auto status = it->symlink_status(type_error);
    if (type_error) return fail("Could not inspect " + it->path().string() + ": " + type_error.message());
    if (status.type() != std::filesystem::file_type::directory) continue;
    const auto origin = scanner::github_origin(it->path(), git_program);
    if (origin && text::equal_ignoring_ascii_case(origin->owner, request.owner) &&
        text::equal_ignoring_ascii_case(origin->name, request.name)) {
      return fail(request.owner + "/" + request.name + " is already available locally as " + name);
    }
  }
  if (ec) return fail("Could not inspect the builds directory: " + ec.message());
  return root / request.name;
}

Result<std::string> checkout_repo(const std::filesystem::path& root, const std::filesystem::path& destination,
                                  const models::RepoRequest& request, const CheckoutOptions& options) {
  auto temp = platform::fs::create_exclusive_temp_dir(root.string(), CHECKOUT_TEMP_PREFIX);
  if (!temp) return fail("Could not create a temporary checkout directory: " + temp.error().reason());
  const RemoveOnExit cleanup{*temp};
  const std::filesystem::path temp_dir(*temp);
  const std::filesystem::path hooks = temp_dir / "hooks";
  if (::mkdir(hooks.c_str(), 0777) != 0) {
    return fail("Could not isolate Git hooks for checkout: " + platform::fs::Error{"", errno}.reason());
  }
  const std::filesystem::path repository = temp_dir / "repository";

  git::Command clone = git::command(root, options.git_program);
  clone.set_env("GIT_TERMINAL_PROMPT", "0");
  clone.set_env("GIT_CONFIG_NOSYSTEM", "1");
  clone.set_env("GIT_CONFIG_GLOBAL", "/dev/null");
  // BatchMode: never ask for a password or a host key on a terminal nobody sees.
  clone.set_env("GIT_SSH_COMMAND", shell_quoted(options.ssh_program) + " -o BatchMode=yes");
  clone.set_env("GIT_LFS_SKIP_SMUDGE", "1");
  for (std::string arg : {std::string("-c"), "core.hooksPath=" + hooks.string(), std::string("clone"),
                          std::string("--origin"), std::string("origin"), std::string("--no-recurse-submodules"),
                          std::string("--"), clone_address(options.ssh_host, request), repository.string()}) {
    clone.arg(std::move(arg));
  }
  if (auto cloned = git::checked_output_capped_internal(std::move(clone), kCloneOutputCap, options.time_limit,
                                                        "Could not check out the repository");
      !cloned) {
    return fail(cloned.error());
  }

  if (repository.string().find('\0') != std::string::npos) return fail("The temporary checkout path is invalid");
  if (destination.string().find('\0') != std::string::npos) return fail("The checkout destination path is invalid");
  // Exclusive: whatever appeared at the destination meanwhile stays, and the clone is discarded.
  if (auto moved = platform::fs::rename_exclusive(repository.string(), destination.string()); !moved) {
    return fail("Could not install the checked-out repository at " + destination.string() + ": " +
                moved.error().reason());
  }
  return request.name;
}

}  // namespace quillbox::workspace
