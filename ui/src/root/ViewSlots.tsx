// The places where the root hosts its views and dialogs. The projects view shows a plain list of
// its rows here until the projects table takes its place; statistics and settings are empty frames.
import Box from "@mui/material/Box";
import List from "@mui/material/List";
import ListItem from "@mui/material/ListItem";
import ListItemText from "@mui/material/ListItemText";
import type { ProjectRow } from "../projects/rows";
import { statusChips } from "../projects/rows";
import type {
  AgentToolSettingsResponse,
  LocalProjectRequest,
  MetadataStore,
  ProjectCatalog,
  RepoRequest,
} from "../shell/records";
import type { AgentLaunchOptions } from "./agentLaunch";
import type { BatchResult } from "./batch";
import type { TrashTarget } from "./batchActions";

export interface ProjectsViewProps {
  projects: ProjectRow[];
  login: string;
  busy: boolean;
  localMutationBusy: boolean;
  localActionsReady: boolean;
  checkoutName: string | null;
  favoriteIds: ReadonlySet<string>;
  pinnedIds: ReadonlySet<string>;
  metadataStore: MetadataStore;
  metadataReady: boolean;
  metadataReadOnly: boolean;
  metadataReadOnlyReason: string | null;
  metadataSaving: boolean;
  catalog: ProjectCatalog;
  catalogBusy: boolean;
  agentTools: AgentToolSettingsResponse | null;
  agentLaunchKey: string | null;
  todoLaunchProject: LocalProjectRequest | null;
  vscodeAvailable: boolean | null;
  vscodeLaunchProject: LocalProjectRequest | null;
  onSaveMetadata(store: MetadataStore): Promise<void>;
  onSetProjectLink(local: LocalProjectRequest, repository: string | null): Promise<void>;
  onClearProjectLink(local: LocalProjectRequest): Promise<void>;
  onSaveProjectProtection(
    local: LocalProjectRequest | null,
    github: RepoRequest | null,
    isProtected: boolean,
    reason: string | null,
  ): Promise<void>;
  onToggleFavorite(row: ProjectRow): void;
  onTogglePinned(row: ProjectRow): void;
  onOpenFolder(local: LocalProjectRequest): void;
  onOpenInVscode(local: LocalProjectRequest): void;
  onLaunchAgent(local: LocalProjectRequest, agent: string, options: AgentLaunchOptions): void;
  onOpenTodo(local: LocalProjectRequest, editor: string): void;
  onCheckout(name: string): void;
  onInitializeGit(rows: ProjectRow[]): void;
  onPublish(rows: ProjectRow[], isPrivate?: boolean): void;
  onTrashLocal(targets: TrashTarget[]): Promise<string[]>;
  onOpenExternal(url: string): void;
  onDelete(names: string[]): Promise<BatchResult<string>>;
  onArchive(names: string[], archived: boolean): Promise<BatchResult<string>>;
  onVisibility(names: string[], isPrivate: boolean): Promise<BatchResult<string>>;
}

export function ProjectsViewSlot({ projects }: ProjectsViewProps) {
  return (
    <Box sx={{ flex: 1, minHeight: 0, overflow: "auto", px: 2 }}>
      <List aria-label="Projects" dense>
        {projects.map((row) => (
          <ListItem key={row.id} data-row-id={row.id}>
            <ListItemText primary={row.name} secondary={statusChips[row.status].label} />
          </ListItem>
        ))}
      </List>
    </Box>
  );
}

/// An empty frame for a view whose screen is not built yet.
export function EmptyViewSlot({ name }: { name: string }) {
  return <Box data-view={name} sx={{ flex: 1, minHeight: 0 }} />;
}
