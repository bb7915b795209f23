// The portfolio's rows: the account's repositories joined with the local projects of the last scan
// and the user's explicit links. Everything here is a pure function of its inputs.
import type {
  AgentSessionRecord,
  LocalProjectRequest,
  ProjectCatalog,
  ProjectLinkRecord,
  ProjectProtection,
  Repo,
  ScanEntry,
} from "../shell/records";
import { deepFreeze } from "../shared/freeze";
import { sameData } from "../shared/sameData";

/// GitHub's web host, the host an origin remote must name to count as a GitHub repository.
export const GITHUB_WEB_HOST = "github.com";

export type ProjectStatus = "local-github" | "github-only" | "no-git" | "no-remote" | "other-remote" | "unknown";
export type LocalProjectStatus = "no-git" | "no-remote" | "other-remote";
export type MatchProvenance = "explicit" | "remote" | "folder-name";

/// One project of the portfolio: a repository of the account, or a local project no repository took.
export interface ProjectRow {
  /// "github:{name}" or "local:{rootId}:{folder}", lower-cased but for the root id.
  id: string;
  name: string;
  repo: Repo | null;
  local: ScanEntry | null;
  status: ProjectStatus;
  matchProvenance: MatchProvenance | null;
  /// A repository without local project whose name is taken by a folder of the default root.
  checkoutBlocked: boolean;
  /// Present only when the catalog links this row's local project for the login: the linked
  /// repository, or null when the link turns automatic matching off.
  linkOverride?: string | null;
}

export type ChipColor = "success" | "default" | "error" | "warning" | "info";

export const statusChips: Record<ProjectStatus, { label: string; color: ChipColor }> = {
  "local-github": { label: "local + GitHub", color: "success" },
  "github-only": { label: "GitHub only", color: "default" },
  "no-git": { label: "local · no Git", color: "error" },
  "no-remote": { label: "local · no remote", color: "warning" },
  "other-remote": { label: "local · other remote", color: "info" },
  unknown: { label: "local status unknown", color: "default" },
};

// Three keys of a local project, each for its own purpose; they must not be mixed up.

/// Identity of a local project for joining, links, protections and row ids: folder case ignored.
export function localKey(local: LocalProjectRequest): string {
  return `${local.rootId}:${local.folder.toLowerCase()}`;
}

/// The request that names a row's local project to the backend, without the scan's other fields.
export function localRequest(row: ProjectRow): LocalProjectRequest | null {
  return row.local ? { rootId: row.local.rootId, folder: row.local.folder } : null;
}

/// Identity of a repository of `owner`: both names lower-cased.
export function repositoryKey(owner: string, name: string): string {
  return `github:${owner.toLowerCase()}/${name.toLowerCase()}`;
}

/// Identity of a local project for agent sessions: the folder exactly as written.
export function sessionKey(local: LocalProjectRequest): string {
  return `${local.rootId}\0${local.folder}`;
}

/// Identity of a local project in incremental scan merges and Trash batches.
export function changeKey(local: LocalProjectRequest): string {
  return `${local.rootId}\0${local.folder.toLowerCase()}`;
}

/// The catalog views use while none is loaded.
export const emptyCatalog: ProjectCatalog = deepFreeze({
  schemaVersion: 3,
  links: [],
  protections: [],
  activity: [],
  discoveries: [],
  discoveryTrackingStartedAt: null,
  agentSessions: [],
});

export interface GitRemote {
  host: string;
  /// Lower-cased.
  owner: string;
  name: string;
}

const REMOTE_SCHEMES = new Set(["http:", "https:", "ssh:", "git:"]);
// git@host:owner/rest, the rest with at most one trailing slash.
const SCP_REMOTE = /^git@([^:]+):([^/]+)\/(.*)$/;

function remoteHostAndPath(text: string): { host: string; path: string } | null {
  let url: URL | null = null;
  try {
    url = new URL(text);
  } catch {
    // Not an absolute address: perhaps the scp-like form.
  }
  if (url) return REMOTE_SCHEMES.has(url.protocol) ? { host: url.hostname, path: url.pathname } : null;
  const scp = SCP_REMOTE.exec(text);
  if (!scp) return null;
  const rest = scp[3].endsWith("/") ? scp[3].slice(0, -1) : scp[3];
  if (rest === "" || rest.endsWith("/")) return null;
  return { host: scp[1], path: `${scp[2]}/${rest}` };
}

/// Reads an origin remote in any of Git's usual forms as the repository it names.
export function parseGitRemote(text: string): GitRemote | null {
  const found = remoteHostAndPath(text);
  if (!found || found.host === "") return null;
  const segments = found.path.replace(/^\/+|\/+$/g, "").split("/");
  if (segments.length !== 2 || segments.some((segment) => segment === "")) return null;
  const [owner, rawName] = segments;
  const name = rawName.endsWith(".git") ? rawName.slice(0, -4) : rawName;
  if (name === "") return null;
  return { host: found.host.toLowerCase(), owner: owner.toLowerCase(), name };
}

/// The remote as a GitHub repository, or null when it names another host or none.
function githubRemote(remote: string | null): GitRemote | null {
  if (!remote) return null;
  const parsed = parseGitRemote(remote);
  return parsed && parsed.host === GITHUB_WEB_HOST ? parsed : null;
}

export function localProjectStatus(entry: ScanEntry): LocalProjectStatus {
  if (!entry.isGit) return "no-git";
  return entry.remote ? "other-remote" : "no-remote";
}

export function remoteMatchesRepo(entry: ScanEntry, repository: Repo, loginLower: string): boolean {
  const remote = githubRemote(entry.remote);
  return remote !== null && remote.owner === loginLower && remote.name.toLowerCase() === repository.name.toLowerCase();
}

/// A link of the current login: the local project and the repository it names (null: unlinked).
export interface LoginLink extends LocalProjectRequest {
  repository: string | null;
}

export function linksForLogin(catalog: ProjectCatalog, login: string): LoginLink[] {
  const owner = login.toLowerCase();
  return catalog.links
    .filter((link) => link.owner.toLowerCase() === owner)
    .map((link) => ({ rootId: link.local.rootId, folder: link.local.folder, repository: link.repository }));
}

export function linkForLocal(
  catalog: ProjectCatalog,
  login: string,
  local: LocalProjectRequest,
): ProjectLinkRecord | null {
  const owner = login.toLowerCase();
  const key = localKey(local);
  return catalog.links.find((link) => link.owner.toLowerCase() === owner && localKey(link.local) === key) ?? null;
}

export function protectionForRow(catalog: ProjectCatalog, login: string, row: ProjectRow): ProjectProtection | null {
  const key = row.local ? localKey(row.local) : null;
  const owner = login.toLowerCase();
  const repoName = row.repo?.name.toLowerCase() ?? null;
  return (
    catalog.protections.find(
      (protection) =>
        (key !== null && protection.local !== null && localKey(protection.local) === key) ||
        (repoName !== null &&
          protection.github !== null &&
          protection.github.owner.toLowerCase() === owner &&
          protection.github.name.toLowerCase() === repoName),
    ) ?? null
  );
}

export function agentSessionsFor(catalog: ProjectCatalog, local: LocalProjectRequest): AgentSessionRecord[] {
  const key = sessionKey(local);
  return catalog.agentSessions.filter((session) => sessionKey(session.local) === key);
}

function repositoryRowId(name: string): string {
  return `github:${name.toLowerCase()}`;
}

function localRowId(entry: ScanEntry): string {
  return `local:${localKey(entry)}`;
}

interface Match {
  entry: ScanEntry;
  provenance: MatchProvenance;
}

/// Joins repositories and local projects into rows: explicit links first, then origin remotes,
/// then folder names; each repository takes at most one local project and the other way round.
export function buildProjectRows(
  entries: readonly ScanEntry[] | null,
  repositories: readonly Repo[] | null,
  login: string,
  scanned = true,
  defaultRootId: string | null = null,
  links: readonly LoginLink[] = [],
): ProjectRow[] {
  const repos = repositories ?? [];
  if (!scanned) {
    return repos.map((repo) => ({
      id: repositoryRowId(repo.name),
      name: repo.name,
      repo,
      local: null,
      status: "unknown",
      matchProvenance: null,
      checkoutBlocked: false,
    }));
  }

  const locals = entries ?? [];
  const loginLower = login.toLowerCase();
  const reposByName = new Map<string, Repo>();
  for (const repo of repos) {
    const name = repo.name.toLowerCase();
    if (!reposByName.has(name)) reposByName.set(name, repo);
  }
  const entriesByKey = new Map<string, ScanEntry>();
  for (const entry of locals) {
    const key = localKey(entry);
    if (!entriesByKey.has(key)) entriesByKey.set(key, entry);
  }
  const defaultRootFolders = new Set(
    locals
      .filter((entry) => defaultRootId === null || entry.rootId === defaultRootId)
      .map((entry) => entry.folder.toLowerCase()),
  );
  const matches = new Map<string, Match>();
  const matchedKeys = new Set<string>();
  const linkedKeys = new Map<string, string | null>();

  const match = (repoName: string, entry: ScanEntry, provenance: MatchProvenance) => {
    matches.set(repoName, { entry, provenance });
    matchedKeys.add(localKey(entry));
  };

  for (const link of links) {
    const key = localKey(link);
    if (linkedKeys.has(key)) continue;
    linkedKeys.set(key, link.repository);
    const entry = entriesByKey.get(key);
    const repoName = link.repository?.toLowerCase();
    if (entry && repoName !== undefined && reposByName.has(repoName) && !matches.has(repoName)) {
      match(repoName, entry, "explicit");
    }
  }

  const unclaimed = (entry: ScanEntry) => {
    const key = localKey(entry);
    return !linkedKeys.has(key) && !matchedKeys.has(key);
  };

  for (const entry of locals) {
    if (!entry.remote || !unclaimed(entry)) continue;
    const remote = githubRemote(entry.remote);
    if (!remote || remote.owner !== loginLower) continue;
    const repoName = remote.name.toLowerCase();
    if (reposByName.has(repoName) && !matches.has(repoName)) match(repoName, entry, "remote");
  }

  for (const entry of locals) {
    if (!unclaimed(entry)) continue;
    const repoName = entry.folder.toLowerCase();
    if (reposByName.has(repoName) && !matches.has(repoName)) match(repoName, entry, "folder-name");
  }

  const rows: ProjectRow[] = repos.map((repo) => {
    const repoName = repo.name.toLowerCase();
    const found = matches.get(repoName);
    const row: ProjectRow = {
      id: repositoryRowId(repo.name),
      name: repo.name,
      repo,
      local: found?.entry ?? null,
      status: found
        ? remoteMatchesRepo(found.entry, repo, loginLower)
          ? "local-github"
          : localProjectStatus(found.entry)
        : "github-only",
      matchProvenance: found?.provenance ?? null,
      checkoutBlocked: !found && defaultRootFolders.has(repoName),
    };
    if (found?.provenance === "explicit") row.linkOverride = linkedKeys.get(localKey(found.entry)) ?? null;
    return row;
  });

  for (const entry of locals) {
    const key = localKey(entry);
    if (matchedKeys.has(key)) continue;
    const row: ProjectRow = {
      id: localRowId(entry),
      name: entry.folder,
      repo: null,
      local: entry,
      status: localProjectStatus(entry),
      matchProvenance: null,
      checkoutBlocked: false,
    };
    if (linkedKeys.has(key)) row.linkOverride = linkedKeys.get(key) ?? null;
    rows.push(row);
  }
  return rows;
}

/// The rebuilt rows with every row that holds the same data as before replaced by its previous
/// object (the previous list itself when nothing changed), so whatever is drawn or computed from an
/// unchanged row is kept across scans.
export function keepUnchangedRows(previous: ProjectRow[], next: ProjectRow[]): ProjectRow[] {
  const before = new Map(previous.map((row) => [row.id, row]));
  let changed = previous.length !== next.length;
  const rows = next.map((row, index) => {
    const old = before.get(row.id);
    const kept = old !== undefined && sameData(old, row) ? old : row;
    if (kept !== previous[index]) changed = true;
    return kept;
  });
  return changed ? rows : previous;
}
