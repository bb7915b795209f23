// The records that cross the command boundary, as the page reads and sends them.
// Keys are the backend's camelCase keys; an absent optional value arrives as null.

export interface LocalProjectRequest {
  rootId: string;
  folder: string;
}

export interface RepoRequest {
  owner: string;
  name: string;
}

export interface WorkspaceRoot {
  id: string;
  label: string;
  path: string;
}

export interface WorkspaceSettings {
  schemaVersion: number;
  defaultRootId: string;
  roots: WorkspaceRoot[];
  warning: string | null;
}

export interface GitHealth {
  branch: string | null;
  upstream: string | null;
  ahead: number;
  behind: number;
  dirty: boolean;
  detached: boolean;
  unborn: boolean;
  error: string | null;
}

export interface ProjectResourceSuggestion {
  key: string;
  label: string;
  url: string;
  kind: string;
  provider: string | null;
  environment: string | null;
  source: string;
  evidence: string;
}

export interface ScanEntry {
  rootId: string;
  rootLabel: string;
  folder: string;
  isGit: boolean;
  remote: string | null;
  gitHealth: GitHealth | null;
  hasReadme: boolean;
  language: string | null;
  languageColor: string | null;
  sourceSizeBytes: number;
  sizeIncomplete: boolean;
  resourceSuggestions: ProjectResourceSuggestion[];
  discoveredAt: number | null;
  discoverySource: string | null;
}

export interface WorkspaceRootError {
  rootId: string;
  label: string;
  message: string;
}

export interface ScanResult {
  roots: WorkspaceRoot[];
  revision: string;
  entries: ScanEntry[];
  rootErrors: WorkspaceRootError[];
}

export interface ScanDelta {
  upserts: ScanEntry[];
  removed: LocalProjectRequest[];
  revision: string;
}

export interface Repo {
  name: string;
  description: string | null;
  isPrivate: boolean;
  isArchived: boolean;
  isFork: boolean;
  diskUsage: number | null;
  stargazerCount: number;
  pushedAt: string | null;
  url: string;
  homepageUrl: string | null;
  language: string | null;
  languageColor: string | null;
}

export interface RepoList {
  login: string;
  repos: Repo[];
}

export interface SecretFinding {
  file: string;
  line: number | null;
  rule: string;
  match: string;
  severity: "critical" | "warning";
  where: "worktree" | "history";
  canOverride: boolean;
}

export interface PublishScanResult {
  files: number;
  skipped: number;
  skippedFiles: string[];
  historyScanned: boolean;
  findings: SecretFinding[];
  snapshot: string;
}

export interface PublishRequest {
  rootId: string;
  folder: string;
  name: string;
  description: string | null;
  isPrivate: boolean;
  useExistingRepository: boolean;
  overrideRisks: boolean;
  scanSnapshot: string;
}

export interface PublishResult {
  ok: boolean;
  url: string;
  steps: string[];
}

export interface EditorOption {
  id: string;
  label: string;
}

export interface GitInitResult {
  initialized: boolean;
}

export interface TodoOpenResult {
  created: boolean;
  editorLabel: string;
}

export type AppUpdateChannelStatus = "published" | "notPublished" | "permissionRequired";

export interface AppUpdateInfo {
  currentVersion: string;
  version: string;
  body: string | null;
  date: string | null;
}

export interface AppUpdateCheckResult {
  channelStatus: AppUpdateChannelStatus;
  update: AppUpdateInfo | null;
}

export interface AppUpdateProgress {
  downloaded: number;
  total: number | null;
  finished: boolean;
}

export interface LocalFsChanged {
  generation: number;
  changes: LocalProjectRequest[];
  fullRescan: boolean;
}

export type AgentAction = "new" | "resume" | "picker";

/// What `launch_project_agent` is asked: `name` only for "new", `sessionId` only for "resume".
export type LaunchProjectAgentRequest =
  | { local: LocalProjectRequest; agent: string; action: "new"; name: string }
  | { local: LocalProjectRequest; agent: string; action: "resume"; sessionId: string }
  | { local: LocalProjectRequest; agent: string; action: "picker" };

export interface AgentLaunchResult {
  action: AgentAction;
  agentLabel: string;
  sessionId: string | null;
  sessionName: string | null;
  terminalLabel: string;
  warning: string | null;
}

// The documents below are owned by the screens that edit them; the client passes them whole.
export type ProjectCatalog = { schemaVersion: number } & Record<string, unknown>;
export type AgentToolSettings = Record<string, unknown>;
export type AgentToolSettingsResponse = { todoEditors: EditorOption[] } & Record<string, unknown>;
export type MetadataStore = Record<string, unknown>;
export type MetadataStorageStatus = {
  provider: string;
  label: string;
  path: string;
  localMirrorPath: string | null;
  syncEnabled: boolean;
  available: boolean;
  readOnly: boolean;
  warning: string | null;
};
