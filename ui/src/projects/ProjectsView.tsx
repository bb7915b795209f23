import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import FormControlLabel from "@mui/material/FormControlLabel";
import MenuItem from "@mui/material/MenuItem";
import Paper from "@mui/material/Paper";
import Switch from "@mui/material/Switch";
import TextField from "@mui/material/TextField";
import ToggleButton from "@mui/material/ToggleButton";
import ToggleButtonGroup from "@mui/material/ToggleButtonGroup";
import Typography from "@mui/material/Typography";
import HistoryIcon from "@mui/icons-material/History";
import type {
  AgentSessionRecord,
  AgentToolSettingsResponse,
  LocalProjectRequest,
  MetadataStore,
  ProjectCatalog,
  ProjectMetadata,
  ProjectProtection,
  RepoRequest,
} from "../shell/records";
import { emptyMetadataEntry, findMetadataEntry, metadataSearchWords } from "../organization/metadata";
import { emptyCatalog, protectionForRow, sessionKey, type ProjectRow } from "./rows";
import {
  filterAndSortRows,
  searchTexts,
  sortOptions,
  toggleCategoryFilter,
  toggleTagFilter,
  defaultSortDirection,
  type SortKey,
  type Visibility,
  type WorkQueue,
} from "./tableModel";
import type { TableState } from "./tableState";
import { TABLE_COLUMNS, visibleColumns } from "./columns";
import { browserStorage } from "./preferences";
import { useTablePreferences } from "./useTablePreferences";
import { SavedViewsControls } from "./SavedViewsControls";
import { carrySelection, findRememberedRow, rememberRow, type SelectionMemory } from "./selectionMemory";
import { bulkBarModel } from "./bulkActions";
import { metadataLockReason } from "./cells";
import type { RowContext, RowHandlers } from "./rowContext";
import type { TrashTarget } from "../root/batchActions";
import { launchKeyPrefix } from "../root/agentLaunch";
import { createDragHolder, ProjectsTable } from "./ProjectsTable";
import { ActionCenter } from "./ActionCenter";
import { SearchBox } from "./SearchBox";
import { BulkBar, SHORT_WINDOW, useBulkBarPlace } from "./BulkBar";
import { OVER_ROWS_ATTRIBUTE } from "./useTableGrid";
import { MakePublicDialog } from "./MakePublicDialog";
import { DeleteReposDialog, TrashProjectsDialog } from "../actions/ConfirmDialogs";
import { ActivityHistoryDialog } from "../actions/ActivityHistoryDialog";
import { selectAllState, selectionAfterDelete, toggleAllVisible, toggleId } from "./selection";
import { ProjectStatsStrip } from "../statistics/ProjectStatsStrip";
import { ActiveFilterChips, FiltersPopover } from "../organization/FiltersPopover";
import { MetadataDialog } from "../organization/MetadataDialog";
import { BulkMetadataDialog } from "../organization/BulkMetadataDialog";
import { TaxonomyDialog } from "../organization/TaxonomyDialog";
import { ResourcesDialog } from "../organization/ResourcesDialog";
import type { EditorDialogProps } from "../organization/DialogParts";
import { ProjectDrawer, type DrawerClient, type ProjectDrawerProps } from "../drawer/ProjectDrawer";
import { commandClient } from "../shell/commandClient";
import { byRow, lastResult } from "../shared/lastResult";
import { sameData, sameFields } from "../shared/sameData";
import { useOpenedOnce } from "../shared/openedOnce";
import { LazyTooltip } from "../shared/LazyTooltip";
import { whileIdle } from "../shared/idle";

export const MINUTE_MS = 60_000;

/// The root's handlers that rows call unchanged.
type PassedRowHandlers = Pick<
  RowHandlers,
  "onToggleFavorite" | "onTogglePinned" | "onOpenFolder" | "onOpenInVscode" | "onLaunchAgent" | "onOpenTodo" | "onCheckout" | "onOpenExternal"
>;

export interface ProjectsViewProps extends PassedRowHandlers {
  /// False while another view is shown over the kept, hidden, projects view: leaving it clears the
  /// selection and closes the drawer, as a fresh view would start.
  shown?: boolean;
  /// Logins whose table preferences the page has opened already (the root keeps it across mounts).
  openedPreferences?: Set<string>;
  /// The commands the details drawer calls itself; the page's own client unless a test gives one.
  client?: DrawerClient;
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
  /// The storage status is still being asked for: read-only until it answers, without the notice,
  /// which would tell of unavailable storage before anything is known.
  metadataStatusLoading?: boolean;
  metadataSaving: boolean;
  catalog: ProjectCatalog;
  catalogBusy: boolean;
  agentTools: AgentToolSettingsResponse | null;
  agentLaunchKey: string | null;
  todoLaunchProject: LocalProjectRequest | null;
  vscodeAvailable: boolean | null;
  vscodeLaunchProject: LocalProjectRequest | null;
  onSaveMetadata: (store: MetadataStore) => Promise<void>;
  onSetProjectLink: (local: LocalProjectRequest, repository: string | null) => Promise<void>;
  onClearProjectLink: (local: LocalProjectRequest) => Promise<void>;
  onSaveProjectProtection: (
    local: LocalProjectRequest | null,
    github: RepoRequest | null,
    isProtected: boolean,
    reason: string | null,
  ) => Promise<void>;
  onInitializeGit: (rows: ProjectRow[]) => void;
  onPublish: (rows: ProjectRow[], isPrivate: boolean) => void;
  /// Answers the row ids of the projects that were moved.
  onTrashLocal: (targets: TrashTarget[]) => Promise<string[]>;
  onDelete: (names: string[]) => Promise<unknown>;
  onArchive: (names: string[], archived: boolean) => Promise<unknown> | void;
  onVisibility: (names: string[], isPrivate: boolean) => Promise<unknown> | void;
}

const NO_SESSIONS: AgentSessionRecord[] = [];
const NO_SEARCH_TEXTS = new Map<string, string[]>();

// The parts around the table draw again only when their own inputs change, not on every search,
// sort or selection.
const StatsStrip = memo(ProjectStatsStrip);
const WorkQueues = memo(ActionCenter);
const Filters = memo(FiltersPopover);
const FilterChips = memo(ActiveFilterChips);
// The controls show the saved views, not the table state the document also holds: a search or
// sort written to the document leaves them as they are.
const SavedViews = memo(SavedViewsControls, ({ preferences: before, ...previous }, { preferences: after, ...next }) => {
  const sameViews = before === after || (before.defaultViewId === after.defaultViewId && sameData(before.views, after.views));
  return sameViews && sameFields(previous, next);
});

const SortSelect = memo(function SortSelect({ value, onChange }: { value: SortKey; onChange: (key: SortKey) => void }) {
  return (
    <TextField select size="small" label="Sort" value={value} sx={{ minWidth: 160 }}>
      {/* A click on the key already sorting still sets its default direction. */}
      {sortOptions.map(({ key, label }) => (
        <MenuItem key={key} value={key} onClick={() => onChange(key)}>
          {label}
        </MenuItem>
      ))}
    </TextField>
  );
});

const CommittedSearch = memo(SearchBox);

/// Visibility, archived and forks: the toolbar's fixed filters.
const VisibilityFilters = memo(function VisibilityFilters({
  visibility,
  showArchived,
  showForks,
  setField,
}: Pick<TableState, "visibility" | "showArchived" | "showForks"> & { setField: <K extends keyof TableState>(key: K, value: TableState[K]) => void }) {
  return (
    <>
      <ToggleButtonGroup
        size="small"
        exclusive
        aria-label="Visibility"
        value={visibility}
        onChange={(_, value: Visibility | null) => value && setField("visibility", value)}
      >
        <ToggleButton value="all">All</ToggleButton>
        <ToggleButton value="public">Public</ToggleButton>
        <ToggleButton value="private">Private</ToggleButton>
      </ToggleButtonGroup>
      <FormControlLabel
        control={<Switch size="small" checked={showArchived} onChange={(_, on) => setField("showArchived", on)} />}
        label="Archived"
      />
      <FormControlLabel
        control={<Switch size="small" checked={showForks} onChange={(_, on) => setField("showForks", on)} />}
        label="Forks"
      />
    </>
  );
});

const ActivityLogButton = memo(function ActivityLogButton({ onOpen }: { onOpen: () => void }) {
  return (
    <LazyTooltip title="View completed project actions. This is history, not a pending-work queue." describeChild>
      <Button size="small" startIcon={<HistoryIcon />} onClick={onOpen}>
        Activity log
      </Button>
    </LazyTooltip>
  );
});

// Shared, so the view's own boxes are not styled anew on each of its renders.
const VIEW_SX = { flex: 1, minHeight: 0, display: "flex", flexDirection: "column", gap: 1.5, p: 2, overflow: "auto" } as const;
const PANEL_SX = { flex: "1 0 auto", display: "flex", flexDirection: "column", overflow: "hidden", position: "relative" } as const;
// Close over the table: no room is kept under it (the bulk bar lies over the rows).
const TOOLBAR_SX = { display: "flex", flexWrap: "wrap", alignItems: "center", gap: 1.5, px: 1.5, pt: 1.5, pb: 1 } as const;
/// A raised surface over the rows.
const BULK_BAR_SX = { bgcolor: "background.paper", border: 1, borderColor: "divider", borderRadius: 1, boxShadow: 8, p: 1, [SHORT_WINDOW]: { p: 0.25 } } as const;
const FILTER_CHIPS_SX = { px: 1.5, pb: 1.5, ".MuiAlert-root + &": { pt: 1.5 }, "&:empty": { display: "none" } } as const;

// The rows' derived data, remembered across mounts: coming back from another view over the same
// rows finds it ready instead of joining every row again, and a rescan joins only the rows it
// changed.
const metadataByProject = byRow((row: ProjectRow, store: MetadataStore, ready: boolean, login: string) =>
  ready ? findMetadataEntry(store, login, row) : emptyMetadataEntry,
);

const protectionByProject = byRow((row: ProjectRow, catalog: ProjectCatalog, login: string): ProjectProtection | null =>
  protectionForRow(catalog, login, row),
);

const sessionsByProject = lastResult((catalog: ProjectCatalog) => {
  const map = new Map<string, AgentSessionRecord[]>();
  for (const session of catalog.agentSessions) {
    const key = sessionKey(session.local);
    const list = map.get(key);
    if (list) list.push(session);
    else map.set(key, [session]);
  }
  return map;
});

const searchWordsOf = lastResult(metadataSearchWords);
const searchTextsOfRows = byRow(
  (row: ProjectRow, metadataByProjectId: Map<string, ProjectMetadata>, organizationWords: (entry: ProjectMetadata) => readonly string[]) =>
    searchTexts(row, metadataByProjectId.get(row.id)!, organizationWords),
);
const searchTextsByProject = (projects: ProjectRow[], metadataByProjectId: Map<string, ProjectMetadata>, store: MetadataStore) =>
  searchTextsOfRows(projects, metadataByProjectId, searchWordsOf(store));
/// Rows whose search texts are joined in one slice of idle time.
const SEARCH_TEXTS_SLICE = 100;

// A view mounted again starts from the stored table state: equal, though not the same object.
const shownRows = lastResult(
  filterAndSortRows,
  (previous, next) => previous.every((value, index) => value === next[index] || (index === 1 && sameData(value, next[index]))),
);

/// The portfolio screen: stats, work queues, toolbar, bulk bar and the projects table.
export function ProjectsView(props: ProjectsViewProps) {
  const { projects, login, metadataStore, metadataReady, catalog, favoriteIds, pinnedIds } = props;

  const [storage] = useState(browserStorage);
  const preferences = useTablePreferences({
    storage,
    login,
    store: metadataReady ? metadataStore : null,
    storeLoaded: metadataReady,
    opened: props.openedPreferences,
  });
  const { state: tableState, setState: setTableState } = preferences;
  // A closed failure message stays hidden until a later save fails; every save answers a new document.
  const [hiddenErrorFor, setHiddenErrorFor] = useState<object | null>(null);
  const [selection, setSelection] = useState<ReadonlySet<string>>(() => new Set());
  const [details, setDetails] = useState<SelectionMemory | null>(null);
  const [deleteNames, setDeleteNames] = useState<string[] | null>(null);
  const [trashTargets, setTrashTargets] = useState<TrashTarget[] | null>(null);
  const [makePublicName, setMakePublicName] = useState<string | null>(null);
  const [metadataRow, setMetadataRow] = useState<ProjectRow | null>(null);
  const [resourcesRow, setResourcesRow] = useState<ProjectRow | null>(null);
  const [bulkMetadataOpen, setBulkMetadataOpen] = useState(false);
  const [taxonomyOpen, setTaxonomyOpen] = useState(false);
  const [activityOpen, setActivityOpen] = useState(false);
  const [minuteBucket, setMinuteBucket] = useState(() => Math.floor(Date.now() / MINUTE_MS));

  useEffect(() => {
    const timer = setInterval(() => setMinuteBucket(Math.floor(Date.now() / MINUTE_MS)), MINUTE_MS);
    return () => clearInterval(timer);
  }, []);

  // Another view over this one: the selection goes and the drawer closes, the table stays as left.
  const shown = props.shown ?? true;
  useEffect(() => {
    if (shown) return;
    setSelection((current) => (current.size === 0 ? current : new Set()));
    setDetails(null);
  }, [shown]);

  // The column drag in progress; a new drag or the end of the view stops it.
  const drag = useMemo(createDragHolder, []);
  useEffect(() => () => drag.end(), [drag]);

  // Carry the selection over when the rows are rebuilt.
  const [seenProjects, setSeenProjects] = useState(projects);
  if (seenProjects !== projects) {
    setSeenProjects(projects);
    setSelection((current) => carrySelection(seenProjects, projects, current));
  }

  const detailsRow = useMemo(() => findRememberedRow(projects, details), [projects, details]);
  useEffect(() => {
    if (details && !detailsRow) setDetails(null);
  }, [details, detailsRow]);

  const metadataByProjectId = useMemo(
    () => metadataByProject(projects, metadataStore, metadataReady, login),
    [projects, metadataStore, metadataReady, login],
  );
  const protectionById = useMemo(() => protectionByProject(projects, catalog, login), [projects, catalog, login]);
  const sessionsByKey = useMemo(() => sessionsByProject(catalog), [catalog]);
  // Joined only once a search needs them: drawing the table without one does not wait for them.
  const searching = tableState.search.trim() !== "";
  const searchTextsById = useMemo(
    () => (searching ? searchTextsByProject(projects, metadataByProjectId, metadataStore) : NO_SEARCH_TEXTS),
    [searching, projects, metadataByProjectId, metadataStore],
  );
  // ... and joined meanwhile in idle time, a slice of rows at a time, so the first search finds
  // them ready instead of joining thousands of rows between the key and its answer.
  useEffect(() => {
    if (searching) return;
    const words = searchWordsOf(metadataStore);
    let next = 0;
    return whileIdle(() => {
      searchTextsOfRows(projects.slice(next, next + SEARCH_TEXTS_SLICE), metadataByProjectId, words);
      next += SEARCH_TEXTS_SLICE;
      return next < projects.length;
    });
  }, [searching, projects, metadataByProjectId, metadataStore]);

  const visibleRows = useMemo(
    () => shownRows(projects, tableState, metadataByProjectId, searchTextsById, favoriteIds, pinnedIds),
    [projects, tableState, metadataByProjectId, searchTextsById, favoriteIds, pinnedIds],
  );

  const { layout } = tableState;
  const columns = useMemo(() => visibleColumns(layout.columnOrder, layout.hiddenColumns), [layout.columnOrder, layout.hiddenColumns]);

  const replaceState = useCallback(
    (change: (state: TableState) => Partial<TableState>) => setTableState((state) => ({ ...state, ...change(state) })),
    [],
  );
  const setField = useCallback(<K extends keyof TableState>(key: K, value: TableState[K]) => replaceState(() => ({ [key]: value }) as Partial<TableState>), [replaceState]);

  // Row-level handlers: stable, so rows redraw only when their own values change.
  const latest = useRef(props);
  latest.current = props;
  const setActionFilter = useCallback((queue: WorkQueue) => setField("actionFilter", queue), [setField]);
  const setMetadataFilters = useCallback((filters: TableState["metadataFilters"]) => setField("metadataFilters", filters), [setField]);
  const setSort = useCallback((key: SortKey) => replaceState(() => ({ sort: key, sortDirection: defaultSortDirection(key) })), [replaceState]);
  const openTaxonomy = useCallback(() => setTaxonomyOpen(true), []);
  const openActivity = useCallback(() => setActivityOpen(true), []);
  const commitSearch = useCallback((text: string) => setField("search", text), [setField]);
  const latestPreferences = useRef(preferences);
  latestPreferences.current = preferences;
  const viewOperations = useMemo(
    () => ({
      onSelectView: (viewId: string | null) => latestPreferences.current.selectView(viewId),
      onSaveView: (name: string) => latestPreferences.current.saveView(name),
      onUpdateView: () => latestPreferences.current.updateView(),
      onDeleteView: () => latestPreferences.current.deleteView(),
      onToggleDefault: () => latestPreferences.current.toggleDefault(),
    }),
    [],
  );
  const rowHandlers = useMemo<RowHandlers>(
    () => ({
      onToggle: (id) => setSelection((current) => toggleId(current, id)),
      onOpenDetails: (row) => setDetails(rememberRow(row)),
      onToggleFavorite: (row) => latest.current.onToggleFavorite(row),
      onTogglePinned: (row) => latest.current.onTogglePinned(row),
      onOpenFolder: (local) => latest.current.onOpenFolder(local),
      onOpenInVscode: (local) => latest.current.onOpenInVscode(local),
      onLaunchAgent: (local, agent, options) => latest.current.onLaunchAgent(local, agent, options),
      onOpenTodo: (local, editor) => latest.current.onOpenTodo(local, editor),
      onFilterCategory: (id, additive) =>
        replaceState((state) => ({ metadataFilters: toggleCategoryFilter(state.metadataFilters, id, additive) })),
      onFilterTag: (id, additive) => replaceState((state) => ({ metadataFilters: toggleTagFilter(state.metadataFilters, id, additive) })),
      onCheckout: (name) => latest.current.onCheckout(name),
      onInitializeGit: (row) => latest.current.onInitializeGit([row]),
      onPublish: (row, isPrivate) => latest.current.onPublish([row], isPrivate),
      onTrashLocal: (target) => setTrashTargets([target]),
      onEditMetadata: (row) => setMetadataRow(row),
      onManageResources: (row) => setResourcesRow(row),
      onOpenExternal: (url) => latest.current.onOpenExternal(url),
      onDelete: (name) => setDeleteNames([name]),
      onArchive: (name, archived) => void latest.current.onArchive([name], archived),
      // Making a repository public exposes its whole history, so it is confirmed first.
      onVisibility: (name, isPrivate) => (isPrivate ? void latest.current.onVisibility([name], true) : setMakePublicName(name)),
    }),
    [replaceState],
  );

  // A row's context is made when the table draws the row, once per row object while what all rows
  // share stays: a change of the shown rows makes none for the rows the table does not draw.
  const rowContext = useMemo(() => {
    const launchKey = props.agentLaunchKey;
    const made = new WeakMap<ProjectRow, RowContext>();
    return (project: ProjectRow): RowContext => {
      const known = made.get(project);
      if (known) return known;
      const local = project.local;
      const context: RowContext = {
        ...rowHandlers,
        project,
        selected: selection.has(project.id),
        busy: props.busy,
        localMutationBusy: props.localMutationBusy,
        localActionsReady: props.localActionsReady,
        localMode: login === "",
        checkoutPending: props.checkoutName !== null && project.repo?.name === props.checkoutName,
        checkoutBusy: props.checkoutName !== null,
        favorite: favoriteIds.has(project.id),
        pinned: pinnedIds.has(project.id),
        metadata: metadataByProjectId.get(project.id)!,
        metadataStore,
        metadataReady,
        metadataReadOnly: props.metadataReadOnly,
        metadataSaving: props.metadataSaving,
        catalogBusy: props.catalogBusy,
        agentTools: props.agentTools,
        agentSessions: local ? (sessionsByKey.get(sessionKey(local)) ?? NO_SESSIONS) : NO_SESSIONS,
        agentLaunchBusy: !!launchKey,
        agentLaunchPending: !!launchKey && !!local && launchKey.startsWith(launchKeyPrefix(local)),
        todoLaunchProject: props.todoLaunchProject,
        vscodeAvailable: props.vscodeAvailable,
        vscodeLaunchProject: props.vscodeLaunchProject,
        relativeTimeBucket: minuteBucket,
        metadataFilters: tableState.metadataFilters,
        protection: protectionById.get(project.id) ?? null,
      };
      made.set(project, context);
      return context;
    };
  }, [
    rowHandlers,
    selection,
    props.busy,
    props.localMutationBusy,
    props.localActionsReady,
    login,
    props.checkoutName,
    favoriteIds,
    pinnedIds,
    metadataByProjectId,
    metadataStore,
    metadataReady,
    props.metadataReadOnly,
    props.metadataSaving,
    props.catalogBusy,
    props.agentTools,
    props.agentLaunchKey,
    sessionsByKey,
    props.todoLaunchProject,
    props.vscodeAvailable,
    props.vscodeLaunchProject,
    minuteBucket,
    tableState.metadataFilters,
    protectionById,
  ]);

  const selectedRows = useMemo(() => projects.filter((row) => selection.has(row.id)), [projects, selection]);
  const bulkPlace = useBulkBarPlace(selection.size > 0, shown);
  const bulk = useMemo(
    () =>
      bulkBarModel(selectedRows, (row) => !!protectionById.get(row.id), {
        busy: props.busy,
        localMutationBusy: props.localMutationBusy,
        localActionsReady: props.localActionsReady,
        catalogBusy: props.catalogBusy,
        metadataReady,
        metadataReadOnly: props.metadataReadOnly,
        metadataSaving: props.metadataSaving,
        localMode: login === "",
      }),
    [selectedRows, protectionById, props.busy, props.localMutationBusy, props.localActionsReady, props.catalogBusy, metadataReady, props.metadataReadOnly, props.metadataSaving, login],
  );

  const visibleIds = useMemo(() => visibleRows.map((row) => row.id), [visibleRows]);
  const selectAll = useMemo(() => selectAllState(visibleIds, selection), [visibleIds, selection]);
  // Stable, so the table's header does not draw again on every change of the shown rows.
  const latestVisibleIds = useRef(visibleIds);
  latestVisibleIds.current = visibleIds;
  const selectAllVisible = useCallback(() => setSelection((current) => toggleAllVisible(current, latestVisibleIds.current)), []);

  const confirmDelete = useCallback(async (names: string[]) => {
    setDeleteNames(null);
    const before = latest.current.projects;
    await latest.current.onDelete(names);
    setSelection((current) => selectionAfterDelete(current, before, latest.current.projects, names));
  }, []);
  const confirmTrash = useCallback(async (targets: TrashTarget[]) => {
    setTrashTargets(null);
    const moved = new Set(await latest.current.onTrashLocal(targets));
    setSelection((current) => new Set([...current].filter((id) => !moved.has(id))));
  }, []);
  const confirmMakePublic = useCallback((name: string) => {
    setMakePublicName(null);
    void latest.current.onVisibility([name], false);
  }, []);
  const closeDialogs = useCallback(() => {
    setDeleteNames(null);
    setTrashTargets(null);
    setMakePublicName(null);
    setMetadataRow(null);
    setResourcesRow(null);
    setBulkMetadataOpen(false);
    setTaxonomyOpen(false);
    setActivityOpen(false);
  }, []);
  const closeDetails = useCallback(() => setDetails(null), []);
  const organization = useMemo(
    () => ({ login, store: metadataStore, readOnly: props.metadataReadOnly, onSave: props.onSaveMetadata }),
    [login, metadataStore, props.metadataReadOnly, props.onSaveMetadata],
  );
  const client = useMemo(() => props.client ?? commandClient(), [props.client]);
  const drawer = useMemo<ProjectsDialogsProps["drawer"]>(
    () => ({
      client,
      projects,
      login,
      catalog,
      metadataStore,
      metadataReady,
      metadataReadOnly: props.metadataReadOnly,
      catalogBusy: props.catalogBusy,
      actionsBusy: props.localMutationBusy,
      publishBusy: props.busy || props.localMutationBusy,
      localActionsReady: props.localActionsReady,
      agentTools: props.agentTools,
      agentLaunchKey: props.agentLaunchKey,
      todoLaunchProject: props.todoLaunchProject,
      onSetLink: props.onSetProjectLink,
      onClearLink: props.onClearProjectLink,
      onSaveProtection: props.onSaveProjectProtection,
      onLaunchAgent: rowHandlers.onLaunchAgent,
      onOpenTodo: rowHandlers.onOpenTodo,
      onInitializeGit: rowHandlers.onInitializeGit,
      onPublish: rowHandlers.onPublish,
      onEditMetadata: rowHandlers.onEditMetadata,
      onManageResources: rowHandlers.onManageResources,
    }),
    [
      client,
      projects,
      login,
      catalog,
      metadataStore,
      metadataReady,
      props.metadataReadOnly,
      props.catalogBusy,
      props.localMutationBusy,
      props.busy,
      props.localActionsReady,
      props.agentTools,
      props.agentLaunchKey,
      props.todoLaunchProject,
      props.onSetProjectLink,
      props.onClearProjectLink,
      props.onSaveProjectProtection,
      rowHandlers,
    ],
  );

  const showActionCenter = props.localActionsReady && metadataReady;
  // While a scan runs the strip keeps its place, unseen: the table below it does not move under the
  // pointer as a scan starts or ends.
  const actionCenterPlaceKept = !showActionCenter && metadataReady && props.localMutationBusy;
  const projectMetadata = useMemo(() => projects.map((row) => metadataByProjectId.get(row.id)!), [projects, metadataByProjectId]);

  return (
    <Box sx={VIEW_SX}>
      <StatsStrip projects={projects} />
      {props.metadataReadOnly && !props.metadataStatusLoading && (
        <Alert severity="warning">
          Portfolio data is read-only. {props.metadataReadOnlyReason ?? "Refresh after the configured cloud storage becomes available again."}
        </Alert>
      )}
      {(showActionCenter || actionCenterPlaceKept) && (
        <WorkQueues
          projects={projects}
          metadataByProjectId={metadataByProjectId}
          value={tableState.actionFilter}
          onChange={setActionFilter}
          unseen={!showActionCenter}
        />
      )}
      {/* Takes the remaining height, but never less than the toolbar and the table's minimum. */}
      <Paper sx={PANEL_SX} ref={bulkPlace.panelRef}>
        <Box sx={TOOLBAR_SX}>
          <CommittedSearch
            key={preferences.searchEpoch}
            value={tableState.search}
            onCommit={commitSearch}
            onPendingChange={preferences.setPendingSearch}
          />
          <VisibilityFilters
            visibility={tableState.visibility}
            showArchived={tableState.showArchived}
            showForks={tableState.showForks}
            setField={setField}
          />
          {metadataReady && (
            <Filters
              filters={tableState.metadataFilters}
              onChange={setMetadataFilters}
              store={metadataStore}
              projectMetadata={projectMetadata}
              manageDisabled={metadataLockReason(metadataReady, props.metadataReadOnly, props.metadataSaving)}
              onManage={openTaxonomy}
            />
          )}
          <SortSelect value={tableState.sort} onChange={setSort} />
          <SavedViews
            preferences={preferences.document}
            activeViewId={preferences.document.activeViewId}
            layout={layout}
            columns={TABLE_COLUMNS}
            {...viewOperations}
            onLayoutChange={preferences.setLayout}
          />
          <ActivityLogButton onOpen={openActivity} />
          <Typography variant="body2" color="text.secondary" aria-live="polite">
            {visibleRows.length} of {projects.length}
          </Typography>
        </Box>
        {preferences.error !== null && hiddenErrorFor !== preferences.document && (
          <Alert severity="warning" square onClose={() => setHiddenErrorFor(preferences.document)}>
            {preferences.error}
          </Alert>
        )}
        {metadataReady && (
          <Box sx={FILTER_CHIPS_SX}>
            <FilterChips filters={tableState.metadataFilters} onChange={setMetadataFilters} store={metadataStore} />
          </Box>
        )}
        <ProjectsTable
          columns={columns}
          state={tableState}
          rows={visibleRows}
          rowContext={rowContext}
          selectAll={selectAll}
          hasRows={projects.length > 0}
          onSelectAll={selectAllVisible}
          onReplaceState={replaceState}
          drag={drag}
          endRoom={bulkPlace.endRoom}
        />
        {selection.size > 0 && (
          // Over the rows' lower edge: the keys keep the focused row clear of it.
          <Box ref={bulkPlace.barRef} style={bulkPlace.barStyle} sx={BULK_BAR_SX} {...{ [OVER_ROWS_ATTRIBUTE]: "" }}>
            <BulkBar
              model={bulk}
              onEditMetadata={() => setBulkMetadataOpen(true)}
              onInitializeGit={props.onInitializeGit}
              onPublish={props.onPublish}
              onTrash={setTrashTargets}
              onArchive={(names) => void props.onArchive(names, true)}
              onMakePrivate={(names) => void props.onVisibility(names, true)}
              onDelete={setDeleteNames}
            />
          </Box>
        )}
      </Paper>
      <ProjectsDialogs
        deleteNames={deleteNames}
        trashTargets={trashTargets}
        makePublicName={makePublicName}
        detailsRow={detailsRow}
        metadataRow={metadataRow}
        resourcesRow={resourcesRow}
        bulkMetadataRows={bulkMetadataOpen ? selectedRows : null}
        taxonomyOpen={taxonomyOpen}
        organization={organization}
        onOpenExternal={props.onOpenExternal}
        activityOpen={activityOpen}
        catalog={catalog}
        platform={props.agentTools?.platform}
        onConfirmDelete={confirmDelete}
        onConfirmTrash={confirmTrash}
        onConfirmMakePublic={confirmMakePublic}
        onClose={closeDialogs}
        onCloseDetails={closeDetails}
        drawer={drawer}
      />
    </Box>
  );
}

interface ProjectsDialogsProps {
  deleteNames: string[] | null;
  trashTargets: TrashTarget[] | null;
  makePublicName: string | null;
  detailsRow: ProjectRow | null;
  metadataRow: ProjectRow | null;
  resourcesRow: ProjectRow | null;
  bulkMetadataRows: ProjectRow[] | null;
  taxonomyOpen: boolean;
  /// What every organization editor shares besides its target.
  organization: Omit<EditorDialogProps, "onClose"> & { login: string };
  onOpenExternal: (url: string) => void;
  activityOpen: boolean;
  catalog: ProjectCatalog;
  platform: string | undefined;
  onConfirmDelete: (names: string[]) => Promise<void>;
  onConfirmTrash: (targets: TrashTarget[]) => Promise<void>;
  onConfirmMakePublic: (name: string) => void;
  onClose: () => void;
  onCloseDetails: () => void;
  /// Everything the details drawer needs besides its row.
  drawer: Omit<ProjectDrawerProps, "project" | "onClose">;
}

/// The dialogs and the drawer the view hosts; each is open exactly while its target is set. The
/// organization dialogs stack above the drawer that opened them.
const ProjectsDialogs = memo(function ProjectsDialogs(props: ProjectsDialogsProps) {
  const editor = { ...props.organization, onClose: props.onClose };
  // Each mounts when first opened: closed, the organization editors would still draft and check the
  // whole organization, and every one would cost the toolkit's popup machinery, at every mount of
  // the view. Once mounted they stay, so their closing transitions play.
  const activityShown = useOpenedOnce(props.activityOpen);
  const metadataShown = useOpenedOnce(props.metadataRow !== null);
  const resourcesShown = useOpenedOnce(props.resourcesRow !== null);
  const bulkMetadataShown = useOpenedOnce(props.bulkMetadataRows !== null);
  const taxonomyShown = useOpenedOnce(props.taxonomyOpen);
  const drawerShown = useOpenedOnce(props.detailsRow !== null);
  const makePublicShown = useOpenedOnce(props.makePublicName !== null);
  const deleteShown = useOpenedOnce(props.deleteNames !== null);
  const trashShown = useOpenedOnce(props.trashTargets !== null);
  return (
    <>
      {deleteShown && (
        <DeleteReposDialog targets={props.deleteNames} onConfirm={(names) => void props.onConfirmDelete(names)} onClose={props.onClose} />
      )}
      {trashShown && (
        <TrashProjectsDialog
          targets={props.trashTargets}
          platform={props.platform}
          onConfirm={(targets) => void props.onConfirmTrash(targets)}
          onClose={props.onClose}
        />
      )}
      {drawerShown && <ProjectDrawer {...props.drawer} project={props.detailsRow} onClose={props.onCloseDetails} />}
      {makePublicShown && <MakePublicDialog name={props.makePublicName} onCancel={props.onClose} onConfirm={props.onConfirmMakePublic} />}
      {activityShown && (
        <ActivityHistoryDialog open={props.activityOpen} catalog={props.catalog === emptyCatalog ? null : props.catalog} platform={props.platform} onClose={props.onClose} />
      )}
      {metadataShown && <MetadataDialog {...editor} project={props.metadataRow} />}
      {resourcesShown && <ResourcesDialog {...editor} project={props.resourcesRow} onOpenExternal={props.onOpenExternal} />}
      {bulkMetadataShown && <BulkMetadataDialog {...editor} projects={props.bulkMetadataRows} />}
      {taxonomyShown && <TaxonomyDialog {...editor} open={props.taxonomyOpen} />}
    </>
  );
});

