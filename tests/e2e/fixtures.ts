// Git fixtures for scenarios, made with the real /usr/bin/git, outside any user or system
// configuration. Each step runs at once and returns the fixture, so a scenario reads as a recipe:
//   const alpha = gitFixture(host.buildsDir, "alpha").readme("# Alpha\n").originOnGitHub("octocat", "alpha");
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

const gitEnvironment = {
  PATH: "/usr/bin:/bin",
  HOME: "/nonexistent",
  LANG: "C.UTF-8",
  GIT_CONFIG_GLOBAL: "/dev/null",
  GIT_CONFIG_NOSYSTEM: "1",
  GIT_AUTHOR_NAME: "Fixture Author",
  GIT_AUTHOR_EMAIL: "author@example.test",
  GIT_COMMITTER_NAME: "Fixture Author",
  GIT_COMMITTER_EMAIL: "author@example.test",
};

/// Runs Git in `folder` and answers its trimmed output; throws with Git's message on failure.
export function git(folder: string, ...args: string[]): string {
  return execFileSync("/usr/bin/git", args, { cwd: folder, env: gitEnvironment, encoding: "utf8", stdio: "pipe" }).trim();
}

/// A bare repository at `path` with HEAD on main.
export function bareRepository(path: string): string {
  mkdirSync(dirname(path), { recursive: true });
  git(dirname(path), "init", "-q", "--bare", "-b", "main", path);
  return path;
}

export type Files = Record<string, string>;

/// The secret `envSecret` writes, for checking that it shows nowhere.
export const ENV_SECRET = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

export class GitFixture {
  readonly path: string;
  private counter = 0;

  constructor(parent: string, name: string) {
    this.path = join(parent, name);
    mkdirSync(this.path, { recursive: true });
    git(this.path, "init", "-q", "-b", "main");
  }

  /// Writes the files (paths relative to the repository) without committing them.
  write(files: Files): this {
    for (const [name, content] of Object.entries(files)) {
      const file = join(this.path, name);
      mkdirSync(dirname(file), { recursive: true });
      writeFileSync(file, content);
    }
    return this;
  }

  /// Writes the files and commits them (a file of its own when none are given).
  commit(files: Files = {}, message?: string): this {
    this.counter += 1;
    const named = Object.keys(files).length > 0 ? files : { [`change-${this.counter}.txt`]: `change ${this.counter}\n` };
    this.write(named);
    git(this.path, "add", "--", ...Object.keys(named));
    git(this.path, "commit", "-q", "-m", message ?? `Change ${this.counter}`);
    return this;
  }

  readme(text = `# ${this.name}\n`): this {
    return this.commit({ "README.md": text }, "Add README");
  }

  /// A package.json whose homepage is `url`.
  packageHomepage(url: string): this {
    return this.commit({ "package.json": JSON.stringify({ name: this.name, version: "1.0.0", homepage: url }, null, 2) + "\n" });
  }

  /// A committed Git LFS pointer at `file`.
  lfsPointer(file = "assets/model.bin"): this {
    const pointer = "version https://git-lfs.github.com/spec/v1\n" +
      "oid sha256:4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393\nsize 12345\n";
    return this.commit({ [file]: pointer, ".gitattributes": `${file} filter=lfs diff=lfs merge=lfs -text\n` }, "Add LFS asset");
  }

  /// A `.env` with a secret-looking key (`ENV_SECRET`), committed unless `committed` is false.
  envSecret(committed = true): this {
    const files = { ".env": `AWS_SECRET_ACCESS_KEY=${ENV_SECRET}\n` };
    return committed ? this.commit(files, "Add environment") : this.write(files);
  }

  /// origin at GitHub's SSH address for owner/name.
  originOnGitHub(owner: string, name = this.name, host = "github.com"): this {
    git(this.path, "remote", "add", "origin", `git@${host}:${owner}/${name}.git`);
    return this;
  }

  /// An uncommitted change: a tracked file changed when there is one, and an untracked file.
  dirty(): this {
    const tracked = git(this.path, "ls-files").split("\n").filter(Boolean);
    if (tracked.length > 0) writeFileSync(join(this.path, tracked[0]), "changed but not committed\n");
    writeFileSync(join(this.path, "untracked.txt"), "new\n");
    return this;
  }

  /// A bare upstream at `bare` (created) that the current branch tracks, as remote `remote`.
  upstream(bare: string, remote = "upstream"): this {
    bareRepository(bare);
    git(this.path, "remote", "add", remote, bare);
    git(this.path, "push", "-q", "-u", remote, "HEAD:main");
    return this;
  }

  /// `count` local commits the upstream does not have.
  ahead(count = 1): this {
    for (let i = 0; i < count; i += 1) this.commit();
    return this;
  }

  /// `count` commits on the upstream that the local branch has fetched but not merged.
  behind(count = 1): this {
    const upstream = git(this.path, "rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}");
    const remote = upstream.split("/")[0];
    const url = git(this.path, "remote", "get-url", remote);
    const scratch = mkdtempSync(join(tmpdir(), "quillbox-behind-"));
    try {
      git(scratch, "clone", "-q", url, "work");
      const other = join(scratch, "work");
      for (let i = 0; i < count; i += 1) {
        writeFileSync(join(other, `upstream-${i}.txt`), `upstream ${i}\n`);
        git(other, "add", "--", `upstream-${i}.txt`);
        git(other, "commit", "-q", "-m", `Upstream change ${i}`);
      }
      git(other, "push", "-q", "origin", "HEAD:main");
    } finally {
      rmSync(scratch, { recursive: true, force: true });
    }
    git(this.path, "fetch", "-q", remote);
    return this;
  }

  /// HEAD detached at the current commit.
  detached(): this {
    git(this.path, "checkout", "-q", "--detach", "HEAD");
    return this;
  }

  head(): string {
    return git(this.path, "rev-parse", "HEAD");
  }

  get name(): string {
    return this.path.split("/").pop()!;
  }
}

/// A new repository `name` in `parent`, on branch main, without commits (unborn) until one is made.
export function gitFixture(parent: string, name: string): GitFixture {
  return new GitFixture(parent, name);
}

/// A plain folder that is no Git repository, with `files`.
export function plainFolder(parent: string, name: string, files: Files = { "notes.txt": "notes\n" }): string {
  const folder = join(parent, name);
  for (const [file, content] of Object.entries(files)) {
    mkdirSync(dirname(join(folder, file)), { recursive: true });
    writeFileSync(join(folder, file), content);
  }
  return folder;
}
