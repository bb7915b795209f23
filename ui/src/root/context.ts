// What the root's command handlers share: the client, the message bar, the latest state and its
// setters, and the single-flight marks. Handlers read state through `latest()` so that a handler
// running after an await sees the current values, not those of the drawing that created it.
import type { Dispatch, SetStateAction } from "react";
import type { KeyValueStorage } from "../projects/preferences";
import type { CommandClient } from "../shell/commandClient";
import type {
  AgentToolSettingsResponse,
  LocalProjectRequest,
  MetadataStorageStatus,
  MetadataStore,
  ProjectCatalog,
  Repo,
  ScanResult,
  WorkspaceSettings,
} from "../shell/records";
import type { ScanCoordinator, Severity } from "./scanCoordinator";

export type { Severity };

type Setter<T> = Dispatch<SetStateAction<T>>;

export interface RootSnapshot {
  login: string;
  repos: Repo[] | null;
  hasToken: boolean | null;
  scan: ScanResult | null;
}

export interface RootSetters {
  login: Setter<string>;
  repos: Setter<Repo[] | null>;
  reposLoaded: Setter<boolean>;
  reposRefreshing: Setter<boolean>;
  hasToken: Setter<boolean | null>;
  tokenDialogOpen: Setter<boolean>;
  workspaceSettings: Setter<WorkspaceSettings | null>;
  agentTools: Setter<AgentToolSettingsResponse | null>;
  agentToolsLoading: Setter<boolean>;
  agentToolsSaving: Setter<boolean>;
  vscodeAvailable: Setter<boolean | null>;
  vscodeDetecting: Setter<boolean>;
  metadataStore: Setter<MetadataStore | null>;
  storageStatus: Setter<MetadataStorageStatus | null>;
  /// Whether the organization load still waits for its storage status.
  storageStatusLoading: Setter<boolean>;
  metadataSaving: Setter<boolean>;
  catalog: Setter<ProjectCatalog | null>;
  catalogSaving: Setter<boolean>;
  applyingChanges: Setter<boolean>;
  checkoutName: Setter<string | null>;
  vscodeLaunchProject: Setter<LocalProjectRequest | null>;
  todoLaunchProject: Setter<LocalProjectRequest | null>;
  agentLaunchKey: Setter<string | null>;
}

/// Marks read and set in the same step as a request arrives, so a second request before the
/// next drawing is still refused.
export interface RootMarks {
  vscodeOpen: boolean;
  todoOpen: boolean;
  agentLaunch: boolean;
  checkout: boolean;
  editorProbe: number;
  /// The newest catalog reload begun, and the newest whose answer was applied.
  catalogReload: number;
  catalogShown: number;
}

export interface RootContext {
  client: CommandClient;
  storage: KeyValueStorage | null;
  notify(message: string, severity?: Severity): void;
  latest(): RootSnapshot;
  /// False once the root has unmounted: late answers change nothing then.
  mounted(): boolean;
  set: RootSetters;
  marks: RootMarks;
  scans: ScanCoordinator;
}
