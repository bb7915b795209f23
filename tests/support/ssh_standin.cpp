/*
 * The constructor writes a shell script that runs in place of ssh and overwrites ssh.log with its
 * arguments on every run. arguments() reads that log back, and create_bare() makes repositories
 * where the script looks for them. All three work under dir_, which lies in scratch_.
 */
#include "support/ssh_standin.hpp"

#include "support/git_fixtures.hpp"

namespace quillbox::testing {
namespace fs = std::filesystem;

SshStandIn::SshStandIn(const std::string& before_serving) : dir_(scratch_.path()) {
  fs::create_directories(bares());
  const std::string log = (dir_ / "ssh.log").string();
  // Arguments are logged before `before_serving`, so a run it fails still leaves them. The last
  // argument is the remote command: "git-upload-pack '/octo/a.git'" yields /octo/a.git, appended
  // to bares(). GIT_PROTOCOL stays set so the client can still negotiate the protocol version.
  write_file(program().string(),
             "#!/bin/sh\n"
             "printf '%s\\n' \"$@\" > '" + log + "'\n" + before_serving +
                 "\nfor last; do :; done\n"
                 "case \"$last\" in\n"
                 "  \"git-upload-pack '\"*) service=git-upload-pack ;;\n"
                 "  \"git-receive-pack '\"*) service=git-receive-pack ;;\n"
                 "  *) echo \"unsupported remote command\" >&2; exit 1 ;;\n"
                 "esac\n"
                 "repo=$(printf '%s' \"$last\" | sed \"s/^git-[a-z-]* '\\(.*\\)'$/\\1/\")\n"
                 "for name in $(env | sed -n 's/^\\(GIT_[A-Za-z_]*\\)=.*/\\1/p'); do\n"
                 "  [ \"$name\" = GIT_PROTOCOL ] || unset \"$name\"\n"
                 "done\n"
                 "exec \"$service\" '" + bares().string() + "'\"$repo\"\n");
  fs::permissions(program(), fs::perms::owner_all);
}

std::string SshStandIn::arguments() const {
  const fs::path log = dir_ / "ssh.log";
  return exists(log.string()) ? read_file(log.string()) : std::string();
}

fs::path SshStandIn::create_bare(const std::string& owner, const std::string& name) const {
  const fs::path bare = bares() / owner / (name + ".git");
  fs::create_directories(bare.parent_path());
  // `-b main` overrides any init.defaultBranch in the configuration.
  git_in(bare.parent_path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
  return bare;
}

}  // namespace quillbox::testing
