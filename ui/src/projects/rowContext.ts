// The bundle the projects view hands every visible row; every cell of the row reads it.
import type {
  AgentSessionRecord,
  AgentToolSettingsResponse,
  LocalProjectRequest,
  MetadataStore,
  ProjectMetadata,
  ProjectProtection,
} from "../shell/records";
import type { ProjectRow } from "./rows";
import type { MetadataFilters } from "./tableModel";
import type { TrashTarget } from "../root/batchActions";
import type { AgentLaunchOptions } from "../root/agentLaunch";
import { sameFields } from "../shared/sameData";

export interface RowHandlers {
  onToggle: (id: string) => void;
  onOpenDetails: (row: ProjectRow) => void;
  onToggleFavorite: (row: ProjectRow) => void;
  onTogglePinned: (row: ProjectRow) => void;
  onOpenFolder: (local: LocalProjectRequest) => void;
  onOpenInVscode: (local: LocalProjectRequest) => void;
  onLaunchAgent: (local: LocalProjectRequest, agent: string, options: AgentLaunchOptions) => void;
  onOpenTodo: (local: LocalProjectRequest, editor: string) => void;
  onFilterCategory: (id: string, additive: boolean) => void;
  onFilterTag: (id: string, additive: boolean) => void;
  onCheckout: (name: string) => void;
  onInitializeGit: (row: ProjectRow) => void;
  onPublish: (row: ProjectRow, isPrivate: boolean) => void;
  onTrashLocal: (target: TrashTarget) => void;
  onEditMetadata: (row: ProjectRow) => void;
  onManageResources: (row: ProjectRow) => void;
  onOpenExternal: (url: string) => void;
  onDelete: (name: string) => void;
  onArchive: (name: string, archived: boolean) => void;
  onVisibility: (name: string, isPrivate: boolean) => void;
}

export interface RowContext extends RowHandlers {
  project: ProjectRow;
  selected: boolean;
  busy: boolean;
  localMutationBusy: boolean;
  localActionsReady: boolean;
  /// No GitHub account is connected.
  localMode: boolean;
  checkoutPending: boolean;
  checkoutBusy: boolean;
  favorite: boolean;
  pinned: boolean;
  metadata: ProjectMetadata;
  metadataStore: MetadataStore;
  metadataReady: boolean;
  metadataReadOnly: boolean;
  metadataSaving: boolean;
  catalogBusy: boolean;
  agentTools: AgentToolSettingsResponse | null;
  agentSessions: AgentSessionRecord[];
  agentLaunchBusy: boolean;
  agentLaunchPending: boolean;
  todoLaunchProject: LocalProjectRequest | null;
  vscodeAvailable: boolean | null;
  vscodeLaunchProject: LocalProjectRequest | null;
  relativeTimeBucket: number;
  metadataFilters: MetadataFilters;
  protection: ProjectProtection | null;
}

/// Two contexts draw the same row when every value is the same by identity.
export const sameRowContext: (a: RowContext, b: RowContext) => boolean = sameFields;
