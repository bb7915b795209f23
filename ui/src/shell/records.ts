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
  /// null when the scanner found the service but no address for it.
  url: string | null;
  kind: string;
  provider: string;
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
  /// Kilobytes; 0 for an empty repository.
  diskUsage: number;
  stargazerCount: number;
  /// An ISO time, or "" for a repository that was never pushed.
  pushedAt: string;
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
  /// "" for none; the backend refuses null.
  description: string;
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

/// Times in the catalog and the organization document are milliseconds since the Unix epoch.
export type Millis = number;

/// An explicit link (`repository` set) or an explicit unlink (`repository` null) of a local project.
export interface ProjectLinkRecord {
  /// The account the link belongs to, lower-cased.
  owner: string;
  local: LocalProjectRequest;
  repository: string | null;
  updatedAt: Millis;
}

/// A protection of a local project, a repository or both; at least one of the two is set.
export interface ProjectProtection {
  local: LocalProjectRequest | null;
  github: RepoRequest | null;
  reason: string | null;
  updatedAt: Millis;
}

/// One entry of the activity log; the catalog keeps them newest first.
export interface ActivityEntry {
  id: string;
  timestamp: Millis;
  action: string;
  /// "rootId:folder", "owner/name" or a text such as "project catalog".
  target: string;
  outcome: string;
  /// null when the action had nothing to say.
  message: string | null;
}

export type DiscoverySource = "first-seen" | "folder-created";

export interface ProjectDiscovery {
  local: LocalProjectRequest;
  discoveredAt: Millis;
  source: DiscoverySource;
  folderCreatedAt: Millis | null;
  folderIdentity: string | null;
}

export type AgentId = "claude" | "copilot";

export interface AgentSessionRecord {
  id: string;
  local: LocalProjectRequest;
  agent: AgentId;
  name: string;
  createdAt: Millis;
  lastOpenedAt: Millis;
}

/// The project catalog, as `load_project_catalog` and the link and protection commands answer it.
export interface ProjectCatalog {
  schemaVersion: number;
  links: ProjectLinkRecord[];
  protections: ProjectProtection[];
  activity: ActivityEntry[];
  discoveries: ProjectDiscovery[];
  discoveryTrackingStartedAt: Millis | null;
  agentSessions: AgentSessionRecord[];
}

/// The stored developer-tool settings (also the argument of `save_agent_tool_settings`).
export interface AgentToolSettings {
  schemaVersion: number;
  terminalId: string;
  /// "vscode", "zed" or "system".
  todoEditorId: string;
  copilotArgs: string;
  claudeArgs: string;
}

export interface TerminalOption {
  id: string;
  label: string;
}

export interface AgentOption {
  id: AgentId;
  label: string;
  /// The agent's program was found.
  available: boolean;
}

export interface AgentToolSettingsResponse {
  settings: AgentToolSettings;
  terminals: TerminalOption[];
  /// Always "copilot" then "claude".
  agents: AgentOption[];
  todoEditors: EditorOption[];
  /// The platform the backend runs on, such as "Linux" or "macOS".
  platform: string;
  warning: string | null;
}

/// One category, tag, role or pillar of the organization document.
export interface MetadataDefinition {
  id: string;
  label: string;
  /// "#RRGGBB".
  color: string;
  description: string;
  order: number;
}

export type ResourceKind =
  | "website"
  | "domain"
  | "dns"
  | "hosting"
  | "database"
  | "analytics"
  | "monitoring"
  | "documentation"
  | "design"
  | "store"
  | "admin"
  | "other";

export type ResourceEnvironment = "production" | "staging" | "development";

/// Where a saved link came from: typed by the user, a scanner suggestion or the repository homepage.
export type ResourceSource = "manual" | "detected" | "github";

export interface ProjectResource {
  id: string;
  label: string;
  url: string;
  kind: ResourceKind;
  provider: string;
  environment: ResourceEnvironment | null;
  notes: string;
  pinned: boolean;
  source: ResourceSource;
  sourceKey: string | null;
  evidence: string | null;
  createdAt: Millis;
  updatedAt: Millis;
}

/// One project's organization entry.
export interface ProjectMetadata {
  categoryId: string | null;
  tagIds: string[];
  roleId: string | null;
  /// 1 to 5.
  priority: number | null;
  pillarIds: string[];
  notes: string;
  resources: ProjectResource[];
}

/// The organization document; the page holds it whole and saves it whole.
export interface MetadataStore {
  schemaVersion: number;
  categories: MetadataDefinition[];
  tags: MetadataDefinition[];
  roles: MetadataDefinition[];
  pillars: MetadataDefinition[];
  /// Keyed "github:owner/name", "local:rootId:folder" (lower-cased) or the seed's "name:…".
  projects: Record<string, ProjectMetadata>;
}

export type StorageProvider = "local" | "icloud" | "onedrive";

export interface MetadataStorageStatus {
  provider: StorageProvider;
  label: string;
  path: string;
  localMirrorPath: string;
  syncEnabled: boolean;
  available: boolean;
  readOnly: boolean;
  warning: string | null;
}
