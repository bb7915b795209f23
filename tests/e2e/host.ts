// One test host per scenario: its own temporary HOME, XDG folders and BUILDS_DIR, a bin/ of
// stand-in programs first on PATH that record how they were started, and a clean shutdown.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync, chmodSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";

/// Programs the backend may start, replaced by recorders: the desktop openers, the editor, a
/// terminal emulator and the coding agents. (No x-terminal-emulator: the backend drives that one by
/// what it links to, which a recorder is not.)
export const STAND_INS = ["xdg-open", "gio", "code", "gnome-terminal", "claude", "copilot"] as const;
export type StandIn = (typeof STAND_INS)[number];

export interface HostOptions {
  /// An in-memory credential store (default true); `token` is stored in it at start.
  memoryCredentials?: boolean;
  token?: string;
  /// The fake GitHub in the host's process (default true).
  fakeGithub?: boolean;
  /// Applied to the fake GitHub once the host runs.
  github?: GithubScript;
  /// The file an update replaces (default: $HOME/quillbox of the scenario).
  installPath?: string;
  /// The release key: Base64 of a minisign public-key file.
  updateKey?: string;
  updateEndpoint?: string;
  sshProgram?: string;
  githubSshHost?: string;
  /// Extra environment for the host.
  env?: Record<string, string>;
  /// Files put in the application's data folder before the host starts (a catalog, an
  /// organization document), by name relative to that folder.
  dataFiles?: Record<string, string>;
}

export interface GithubRepository {
  name: string;
  owner?: string;
  description?: string | null;
  isPrivate?: boolean;
  isArchived?: boolean;
  isFork?: boolean;
  diskUsage?: number;
  stargazerCount?: number;
  pushedAt?: string | null;
  homepageUrl?: string | null;
  primaryLanguage?: { name: string; color: string | null } | null;
  /// README as GitHub renders it; absent: the repository has none.
  readme?: string;
  /// A Git repository whose refs the bare repository gets.
  from?: string;
}

export interface GithubRoute {
  method: string;
  path: string;
  status?: number;
  body?: unknown;
  delayMs?: number;
  /// Answers only this many requests, then the model answers again.
  times?: number;
}

export interface GithubRelease {
  version: string;
  notes?: string | null;
  pubDate?: string | null;
  /// Base64 of the package and of its .minisig file.
  package: string;
  signature: string;
  pieces?: number;
  pieceDelayMs?: number;
}

export interface GithubScript {
  login?: string;
  tokens?: string[];
  repositories?: GithubRepository[];
  routes?: GithubRoute[];
  release?: GithubRelease | null;
}

export interface GithubInfo {
  url: string;
  caFile: string;
  bares: string;
  sshProgram: string;
  manifestUrl: string;
}

export interface GithubRequest {
  method: string;
  path: string;
  query: string;
  headers: Record<string, string>;
  body: string;
}

export interface JournalEntry {
  name: string;
  arguments: unknown;
  ok: boolean | null;
  error: string | null;
  start: number;
  end: number | null;
}

export interface CredentialScript {
  read?: null | "unavailable" | "failed";
  write?: null | "unavailable" | "failed";
  remove?: null | "unavailable" | "failed";
  message?: string;
  token?: string | null;
}

export interface CredentialState {
  token: string | null;
  read: string | null;
  write: string | null;
  remove: string | null;
}

/// One start of a stand-in program.
export interface Launch {
  args: string[];
  cwd: string;
}

export interface Host {
  url: string;
  /// The scenario's temporary folder and what is in it.
  root: string;
  home: string;
  buildsDir: string;
  dataDir: string;
  configDir: string;
  bin: string;
  /// The host's own answer to a command, for setting up a scenario (the page's calls go through
  /// its command client).
  ipc(command: string, args?: Record<string, unknown>): Promise<{ status: number; body: unknown }>;
  calls(): Promise<JournalEntry[]>;
  emit(event: string, payload: unknown): Promise<void>;
  delay(command: string, ms: number, times?: number | null): Promise<void>;
  /// Holds the next call (or `times` calls, `null` for all) of a command until `release`.
  hold(command: string, times?: number | null): Promise<void>;
  /// Lets the held calls of a command run and ends its hold; answers how many were waiting.
  release(command: string): Promise<number>;
  /// Calls waiting to be released, by command.
  held(): Promise<Record<string, number>>;
  pickFolder(answers: (string | null)[]): Promise<void>;
  pickerRequests(): Promise<unknown[]>;
  restarts(): Promise<number>;
  credentials(script?: CredentialScript): Promise<CredentialState>;
  github: {
    script(script: GithubScript): Promise<GithubInfo>;
    info(): Promise<GithubInfo>;
    requests(): Promise<GithubRequest[]>;
  };
  /// Every recorded start of a stand-in program, oldest first.
  launches(program: StandIn): Launch[];
  /// Stops the host (SIGTERM, SIGKILL after `withinMs`, 10 s) and removes the scenario's folder;
  /// fails when the host did not exit cleanly. A fake account of a thousand repositories needs
  /// longer: the host deletes their bare repositories as it stops.
  stop(withinMs?: number): Promise<void>;
}

const repositoryRoot = resolve(import.meta.dirname, "../..");

/// Where the program keeps its catalog and organization document below XDG_DATA_HOME.
export const appDataDir = (dataDir: string): string => join(dataDir, "com.tarvane.quillbox");

export function buildDir(): string {
  return resolve(process.env.QUILLBOX_BUILD_DIR ?? join(repositoryRoot, "build"));
}

function writeStandIns(bin: string, log: string): void {
  mkdirSync(bin, { recursive: true });
  mkdirSync(log, { recursive: true });
  for (const name of STAND_INS) {
    // The working folder first, then each argument, NUL-separated; written aside and renamed so a
    // reader never sees half a record.
    const script = `#!/bin/sh
record="${log}/${name}.$(date +%s%N).$$"
{ printf '%s\\0' "$PWD"; for arg in "$@"; do printf '%s\\0' "$arg"; done; } > "$record.tmp"
mv "$record.tmp" "$record.call"
exit 0
`;
    writeFileSync(join(bin, name), script);
    chmodSync(join(bin, name), 0o755);
  }
}

function readLaunches(log: string, program: string): Launch[] {
  if (!existsSync(log)) return [];
  const prefix = `${program}.`;
  const records = readdirSync(log)
    .filter((name) => name.startsWith(prefix) && name.endsWith(".call"))
    .sort((a, b) => {
      const [ta, tb] = [a, b].map((name) => BigInt(name.slice(prefix.length).split(".")[0]));
      return ta < tb ? -1 : ta > tb ? 1 : 0;
    });
  return records.map((name) => {
    const fields = readFileSync(join(log, name), "utf8").split("\0");
    fields.pop();
    return { cwd: fields[0], args: fields.slice(1) };
  });
}

async function waitForExit(child: ChildProcess, ms: number): Promise<number | null> {
  if (child.exitCode !== null || child.signalCode !== null) return child.exitCode;
  return new Promise((resolveExit) => {
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
    }, ms);
    child.once("exit", (code) => {
      clearTimeout(timer);
      resolveExit(code);
    });
  });
}

export async function startHost(options: HostOptions = {}): Promise<Host> {
  const root = mkdtempSync(join(tmpdir(), "quillbox-e2e-"));
  const home = join(root, "home");
  const buildsDir = join(root, "builds");
  const dataDir = join(home, "data");
  const configDir = join(home, "config");
  const bin = join(root, "bin");
  const log = join(root, "launches");
  for (const folder of [home, buildsDir, dataDir, configDir]) mkdirSync(folder, { recursive: true });
  writeStandIns(bin, log);
  for (const [name, content] of Object.entries(options.dataFiles ?? {})) {
    const file = join(appDataDir(dataDir), name);
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, content);
  }

  const args = ["--port", "0"];
  if (options.memoryCredentials ?? true) args.push("--memory-credentials");
  if (options.token !== undefined) args.push("--token", options.token);
  if (options.fakeGithub ?? true) args.push("--fake-github");
  if (options.installPath) args.push("--install-path", options.installPath);
  if (options.updateKey) args.push("--update-key", options.updateKey);
  if (options.updateEndpoint) args.push("--update-endpoint", options.updateEndpoint);
  if (options.sshProgram) args.push("--ssh-program", options.sshProgram);
  if (options.githubSshHost) args.push("--github-ssh-host", options.githubSshHost);

  const stderrFile = join(root, "host.err");
  const env: Record<string, string> = {
    HOME: home,
    XDG_DATA_HOME: dataDir,
    XDG_CONFIG_HOME: configDir,
    BUILDS_DIR: buildsDir,
    PATH: `${bin}:/usr/bin:/bin`,
    LANG: "C.UTF-8",
    GIT_CONFIG_NOSYSTEM: "1",
    ...options.env,
  };
  const child = spawn(join(buildDir(), "quillbox-testhost"), args, { env, stdio: ["ignore", "pipe", "pipe"] });
  const errors: string[] = [];
  child.stderr!.on("data", (chunk: Buffer) => {
    errors.push(chunk.toString());
    writeFileSync(stderrFile, errors.join(""));
  });

  const url = await new Promise<string>((resolveUrl, reject) => {
    const lines = createInterface({ input: child.stdout! });
    lines.once("line", (line) => resolveUrl(line.trim()));
    child.once("exit", (code) => reject(new Error(`the test host exited (${code}) before it listened:\n${errors.join("")}`)));
    child.once("error", reject);
  });

  const request = async (method: string, path: string, body?: unknown): Promise<Response> => {
    const response = await fetch(url + path, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return response;
  };
  const control = async <T>(method: string, path: string, body?: unknown): Promise<T> => {
    const response = await request(method, path, body);
    const text = await response.text();
    if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
    return JSON.parse(text) as T;
  };

  const host: Host = {
    url,
    root,
    home,
    buildsDir,
    dataDir,
    configDir,
    bin,
    async ipc(command, ipcArgs = {}) {
      const response = await request("POST", `/ipc/${encodeURIComponent(command)}`, ipcArgs);
      const text = await response.text();
      return { status: response.status, body: response.ok ? (text === "" ? null : JSON.parse(text)) : text };
    },
    calls: () => control<JournalEntry[]>("GET", "/test/calls"),
    emit: (event, payload) => control("POST", "/test/emit", { event, payload }),
    delay: (command, ms, times) =>
      control("POST", "/test/delay", times === undefined ? { command, ms } : { command, ms, times }),
    hold: (command, times) => control("POST", "/test/hold", times === undefined ? { command } : { command, times }),
    release: async (command) => (await control<{ released: number }>("POST", "/test/release", { command })).released,
    held: () => control<Record<string, number>>("GET", "/test/held"),
    pickFolder: (answers) => control("POST", "/test/pick-folder", answers),
    pickerRequests: () => control<unknown[]>("GET", "/test/pick-folder"),
    restarts: async () => (await control<{ restarts: number }>("GET", "/test/restarts")).restarts,
    credentials: (script) =>
      script ? control<CredentialState>("POST", "/test/credentials", script) : control<CredentialState>("GET", "/test/credentials"),
    github: {
      script: (script) => control<GithubInfo>("POST", "/test/github", script),
      info: () => control<GithubInfo>("GET", "/test/github"),
      requests: () => control<GithubRequest[]>("GET", "/test/github/requests"),
    },
    launches: (program) => readLaunches(log, program),
    async stop(withinMs = 10_000) {
      child.kill("SIGTERM");
      const code = await waitForExit(child, withinMs);
      if (!process.env.QUILLBOX_KEEP_E2E) rmSync(root, { recursive: true, force: true });
      if (code !== 0) throw new Error(`the test host ended with ${code}:\n${errors.join("")}`);
    },
  };
  if (options.github) await host.github.script(options.github);
  return host;
}
