// Run-time shapes of the records the page reads, typed against ui/src/shell/records.ts: a record
// gaining, losing or changing a field there breaks the type check here, and an answer of the real
// backend that does not fit fails the scenario that received it.
import type * as R from "../../ui/src/shell/records";
import type { CommandClient } from "../../ui/src/shell/commandClient";

/// A shape of T. The phantom member makes Schema<T> invariant, so a schema of `string` is not
/// accepted where the record says `string | null`.
export interface Schema<T> {
  check(value: unknown, path: string, errors: string[]): void;
  readonly _type?: (value: T) => T;
}

const primitive = <T>(name: string, test: (value: unknown) => boolean): Schema<T> => ({
  check(value, path, errors) {
    if (!test(value)) errors.push(`${path}: expected ${name}, got ${JSON.stringify(value)}`);
  },
});

export const str = primitive<string>("a text", (value) => typeof value === "string");
export const num = primitive<number>("a number", (value) => typeof value === "number" && Number.isFinite(value));
export const bool = primitive<boolean>("true or false", (value) => typeof value === "boolean");
export const nothing = primitive<null>("null", (value) => value === null);

export function oneOf<const L extends readonly (string | number)[]>(...values: L): Schema<L[number]> {
  return primitive(`one of ${JSON.stringify(values)}`, (value) => values.includes(value as L[number]));
}

export function nullable<T>(schema: Schema<T>): Schema<T | null> {
  return {
    check(value, path, errors) {
      if (value !== null) schema.check(value, path, errors);
    },
  };
}

export function list<T>(schema: Schema<T>): Schema<T[]> {
  return {
    check(value, path, errors) {
      if (!Array.isArray(value)) return void errors.push(`${path}: expected a list, got ${JSON.stringify(value)}`);
      value.forEach((item, index) => schema.check(item, `${path}[${index}]`, errors));
    },
  };
}

export function dictionary<T>(schema: Schema<T>): Schema<Record<string, T>> {
  return {
    check(value, path, errors) {
      if (typeof value !== "object" || value === null || Array.isArray(value))
        return void errors.push(`${path}: expected an object, got ${JSON.stringify(value)}`);
      for (const [key, item] of Object.entries(value)) schema.check(item, `${path}.${key}`, errors);
    },
  };
}

/// An object with exactly these keys (a key the page does not know is a drift as well).
export function record<T>(shape: { [K in keyof T]-?: Schema<T[K]> }): Schema<T> {
  return {
    check(value, path, errors) {
      if (typeof value !== "object" || value === null || Array.isArray(value))
        return void errors.push(`${path}: expected an object, got ${JSON.stringify(value)}`);
      const keys = Object.keys(shape) as (keyof T & string)[];
      for (const key of keys) {
        if (!(key in value)) errors.push(`${path}.${key}: missing`);
        else shape[key].check((value as Record<string, unknown>)[key], `${path}.${key}`, errors);
      }
      for (const key of Object.keys(value)) if (!(key in shape)) errors.push(`${path}.${key}: not in the page's record`);
    },
  };
}

/// The problems of `value` against `schema`; empty when it fits.
export function problems(schema: Pick<Schema<unknown>, "check">, value: unknown, path = "answer"): string[] {
  const errors: string[] = [];
  schema.check(value, path, errors);
  return errors;
}

const local = record<R.LocalProjectRequest>({ rootId: str, folder: str });
const repoRequest = record<R.RepoRequest>({ owner: str, name: str });
const root = record<R.WorkspaceRoot>({ id: str, label: str, path: str });
const workspaceSettings = record<R.WorkspaceSettings>({ schemaVersion: num, defaultRootId: str, roots: list(root), warning: nullable(str) });
const gitHealth = record<R.GitHealth>({
  branch: nullable(str), upstream: nullable(str), ahead: num, behind: num, dirty: bool, detached: bool, unborn: bool,
  error: nullable(str),
});
const suggestion = record<R.ProjectResourceSuggestion>({
  key: str, label: str, url: nullable(str), kind: str, provider: str, environment: nullable(str), source: str, evidence: str,
});
const scanEntry = record<R.ScanEntry>({
  rootId: str, rootLabel: str, folder: str, isGit: bool, remote: nullable(str), gitHealth: nullable(gitHealth),
  hasReadme: bool, language: nullable(str), languageColor: nullable(str), sourceSizeBytes: num, sizeIncomplete: bool,
  resourceSuggestions: list(suggestion), discoveredAt: nullable(num), discoverySource: nullable(str),
});
const scanResult = record<R.ScanResult>({
  roots: list(root), revision: str, entries: list(scanEntry),
  rootErrors: list(record<R.WorkspaceRootError>({ rootId: str, label: str, message: str })),
});
const scanDelta = record<R.ScanDelta>({ upserts: list(scanEntry), removed: list(local), revision: str });
const repo = record<R.Repo>({
  name: str, description: nullable(str), isPrivate: bool, isArchived: bool, isFork: bool, diskUsage: num,
  stargazerCount: num, pushedAt: str, url: str, homepageUrl: nullable(str), language: nullable(str),
  languageColor: nullable(str),
});
const finding = record<R.SecretFinding>({
  file: str, line: nullable(num), rule: str, match: str, severity: oneOf("critical", "warning"),
  where: oneOf("worktree", "history"), canOverride: bool,
});
const editor = record<R.EditorOption>({ id: str, label: str });
const agentId = oneOf("claude", "copilot");
const catalog = record<R.ProjectCatalog>({
  schemaVersion: num,
  links: list(record<R.ProjectLinkRecord>({ owner: str, local, repository: nullable(str), updatedAt: num })),
  protections: list(record<R.ProjectProtection>({ local: nullable(local), github: nullable(repoRequest), reason: nullable(str), updatedAt: num })),
  activity: list(record<R.ActivityEntry>({ id: str, timestamp: num, action: str, target: str, outcome: str, message: nullable(str) })),
  discoveries: list(record<R.ProjectDiscovery>({
    local, discoveredAt: num, source: oneOf("first-seen", "folder-created"), folderCreatedAt: nullable(num),
    folderIdentity: nullable(str),
  })),
  discoveryTrackingStartedAt: nullable(num),
  agentSessions: list(record<R.AgentSessionRecord>({ id: str, local, agent: agentId, name: str, createdAt: num, lastOpenedAt: num })),
});
const agentToolSettings = record<R.AgentToolSettings>({
  schemaVersion: num, terminalId: str, todoEditorId: str, copilotArgs: str, claudeArgs: str,
});
const agentToolSettingsResponse = record<R.AgentToolSettingsResponse>({
  settings: agentToolSettings,
  terminals: list(record<R.TerminalOption>({ id: str, label: str })),
  agents: list(record<R.AgentOption>({ id: agentId, label: str, available: bool })),
  todoEditors: list(editor),
  platform: str,
  warning: nullable(str),
});
const definition = record<R.MetadataDefinition>({ id: str, label: str, color: str, description: str, order: num });
const resource = record<R.ProjectResource>({
  id: str, label: str, url: str,
  kind: oneOf("website", "domain", "dns", "hosting", "database", "analytics", "monitoring", "documentation", "design", "store", "admin", "other"),
  provider: str, environment: nullable(oneOf("production", "staging", "development")), notes: str, pinned: bool,
  source: oneOf("manual", "detected", "github"), sourceKey: nullable(str), evidence: nullable(str), createdAt: num, updatedAt: num,
});
const metadataStore = record<R.MetadataStore>({
  schemaVersion: num, categories: list(definition), tags: list(definition), roles: list(definition), pillars: list(definition),
  projects: dictionary(record<R.ProjectMetadata>({
    categoryId: nullable(str), tagIds: list(str), roleId: nullable(str), priority: nullable(num), pillarIds: list(str),
    notes: str, resources: list(resource),
  })),
});
const storageStatus = record<R.MetadataStorageStatus>({
  provider: oneOf("local", "icloud", "onedrive"), label: str, path: str, localMirrorPath: str, syncEnabled: bool,
  available: bool, readOnly: bool, warning: nullable(str),
});

const updateCheck = record<R.AppUpdateCheckResult>({
  channelStatus: oneOf("published", "notPublished", "permissionRequired"),
  update: nullable(record<R.AppUpdateInfo>({ currentVersion: str, version: str, body: nullable(str), date: nullable(str) })),
});

export const updateProgress = record<R.AppUpdateProgress>({ downloaded: num, total: nullable(num), finished: bool });
export const localFsChanged = record<R.LocalFsChanged>({ generation: num, changes: list(local), fullRescan: bool });

type Answer<K extends keyof CommandClient> = Awaited<ReturnType<CommandClient[K]>>;
type CommandWrappers = Exclude<keyof CommandClient, "invokeCommand" | "listenEvent" | "listenUpdateProgress" | "listenLocalFsChanged">;

/// The shape of every wrapper's answer, keyed by the wrapper's name in the page's command client.
export const ANSWERS: { [K in CommandWrappers]: Schema<Answer<K>> } = {
  hasGithubToken: bool,
  saveGithubToken: str,
  clearGithubToken: nothing,
  fetchAllRepos: record<R.RepoList>({ login: str, repos: list(repo) }),
  deleteRepo: nothing,
  setArchived: nothing,
  setPrivate: nothing,
  fetchReadmeHtml: nullable(str),
  scanBuilds: scanResult,
  scanLocalDelta: scanDelta,
  workspaceRevision: str,
  loadWorkspaceSettings: workspaceSettings,
  saveWorkspaceSettings: workspaceSettings,
  loadAgentToolSettings: agentToolSettingsResponse,
  saveAgentToolSettings: agentToolSettingsResponse,
  launchProjectAgent: record<R.AgentLaunchResult>({
    action: oneOf("new", "resume", "picker"), agentLabel: str, sessionId: nullable(str), sessionName: nullable(str),
    terminalLabel: str, warning: nullable(str),
  }),
  scanPublish: record<R.PublishScanResult>({
    files: num, skipped: num, skippedFiles: list(str), historyScanned: bool, findings: list(finding), snapshot: str,
  }),
  publishRepo: record<R.PublishResult>({ ok: bool, url: str, steps: list(str) }),
  initializeGitRepo: record<R.GitInitResult>({ initialized: bool }),
  checkoutRepo: str,
  openLocalFolder: nothing,
  openProjectTerminal: nothing,
  availableProjectEditors: list(editor),
  openProjectEditor: nothing,
  openProjectTodo: record<R.TodoOpenResult>({ created: bool, editorLabel: str }),
  resolveProjectPath: str,
  openSystemTrash: nothing,
  trashLocalProject: nothing,
  readLocalReadmeHtml: nullable(str),
  openExternalUrl: nothing,
  loadProjectMetadata: metadataStore,
  saveProjectMetadata: metadataStore,
  projectMetadataStorageStatus: storageStatus,
  loadProjectCatalog: catalog,
  setProjectLink: catalog,
  clearProjectLink: catalog,
  setProjectProtection: catalog,
  checkForUpdate: updateCheck,
  initialUpdateCheck: updateCheck,
  installUpdate: nothing,
  pickFolder: nullable(str),
  appVersion: str,
  restartApp: nothing,
};
