import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from "react";
import Box from "@mui/material/Box";
import { emptyMetadataStore } from "../organization/metadata";
import { browserStorage, preferencesStore, readRepoCache, type KeyValueStorage } from "../projects/preferences";
import { buildProjectRows, emptyCatalog, keepUnchangedRows, linksForLogin, type ProjectRow } from "../projects/rows";
import { AccountMenu, type ViewName } from "../settings/AccountMenu";
import { TokenDialog } from "../settings/TokenDialog";
import { SettingsView } from "../settings/SettingsView";
import { WorkspaceFoldersDialog } from "../settings/WorkspaceFoldersDialog";
import { StatisticsView } from "../statistics/StatisticsView";
import { downloadAndRestart, restartUpdate, runUpdateCheck, type UpdateFlowContext } from "../updates/updateFlow";
import { initialUpdaterState, updaterReducer } from "../updates/updater";
import { createUpdaterClient } from "../updates/updaterClient";
import { commandClient, errorText, type CommandClient } from "../shell/commandClient";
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
import { launchAgent } from "./agentLaunch";
import { ApplicationBar } from "./ApplicationBar";
import { changeRepos, trashLocal } from "./batchActions";
import { busyTexts } from "./busyLine";
import { clearProjectLink, saveProjectProtection, setProjectLink } from "./catalogActions";
import { checkout } from "./checkout";
import type { RootContext, RootMarks, RootSnapshot, Severity } from "./context";
import { isAppMutationBusy, navigationLockReason } from "./derived";
import {
  loadAgentTools,
  loadCatalog,
  loadOrganization,
  loadRepos,
  loadWorkspaceSettings,
  probeEditors,
  refreshActivity,
  refreshAll,
  runTokenBootstrap,
} from "./loaders";
import { MessageBar, type Message } from "./MessageBar";
import { openExternal, openFolder, openInVscode, openProfile, openTodo } from "./openActions";
import { createScanCoordinator, startRevisionPoll, type ScanCoordinator } from "./scanCoordinator";
import { saveAgentTools, saveMetadata, saveWorkspaceSettings } from "./settingsActions";
import { clearToken, saveToken } from "./tokenActions";
import { ProjectsView, type ProjectsViewProps } from "../projects/ProjectsView";
import { BulkPublishDialog } from "../actions/BulkPublishDialog";
import { InitGitDialog } from "../actions/InitGitDialog";
import { PublishDialog } from "../actions/PublishDialog";
import { ErrorBoundary } from "../shared/ErrorBoundary";
import { useOpenedOnce } from "../shared/openedOnce";
import { keepFocus, keepFocusInPage } from "../shared/focusKeeper";
import { shownMessage } from "../shared/shownName";

export interface UiRootProps {
  client?: CommandClient;
  storage?: KeyValueStorage | null;
}

/// A request from the projects view to publish one or several rows.
interface PublishRequest {
  projects: ProjectRow[];
  isPrivate: boolean;
}

/// A column that fills the rest of its parent: the main area, and the projects view's place in it.
const FILL_SX = { flex: 1, minHeight: 0, display: "flex", flexDirection: "column" } as const;
// Positioned, so the views paint as a layer of their own: the busy line's spinner, animated on every
// frame while a scan runs, then repaints the bar alone, not every element of the view.
const MAIN_SX = { ...FILL_SX, overflow: "hidden", position: "relative" } as const;
const HIDDEN_STYLE = { display: "none" } as const;

/// The interface root: owns the state that more than one view needs and calls the backend.
export function UiRoot({ client = commandClient(), storage = browserStorage() }: UiRootProps) {
  const cached = useMemo(() => readRepoCache(storage), [storage]);
  const [login, setLogin] = useState(cached?.login ?? "");
  // A default table view applies when a login's preferences are first opened, not on every return.
  const [openedPreferences] = useState(() => new Set<string>());
  const [repos, setRepos] = useState<Repo[] | null>(cached?.repos ?? null);
  const [reposLoaded, setReposLoaded] = useState(false);
  const [reposRefreshing, setReposRefreshing] = useState(false);
  const [hasToken, setHasToken] = useState<boolean | null>(null);
  const [scan, setScan] = useState<ScanResult | null>(null);
  const [scanning, setScanning] = useState(false);
  const [scanReady, setScanReady] = useState(false);
  const [workspaceSettings, setWorkspaceSettings] = useState<WorkspaceSettings | null>(null);
  const [agentTools, setAgentTools] = useState<AgentToolSettingsResponse | null>(null);
  const [agentToolsLoading, setAgentToolsLoading] = useState(false);
  const [agentToolsSaving, setAgentToolsSaving] = useState(false);
  const [vscodeAvailable, setVscodeAvailable] = useState<boolean | null>(null);
  const [vscodeDetecting, setVscodeDetecting] = useState(false);
  const [preferences, setPreferences] = useState(() => preferencesStore.read(storage));
  const [metadataStore, setMetadataStore] = useState<MetadataStore | null>(null);
  const [storageStatus, setStorageStatus] = useState<MetadataStorageStatus | null>(null);
  const [storageStatusLoading, setStorageStatusLoading] = useState(false);
  const [metadataSaving, setMetadataSaving] = useState(false);
  const [catalog, setCatalog] = useState<ProjectCatalog | null>(null);
  const [catalogSaving, setCatalogSaving] = useState(false);
  const [applyingChanges, setApplyingChanges] = useState(false);
  const [checkoutName, setCheckoutName] = useState<string | null>(null);
  const [vscodeLaunchProject, setVscodeLaunchProject] = useState<LocalProjectRequest | null>(null);
  const [todoLaunchProject, setTodoLaunchProject] = useState<LocalProjectRequest | null>(null);
  const [agentLaunchKey, setAgentLaunchKey] = useState<string | null>(null);
  const [unsavedToolSettings, setUnsavedToolSettings] = useState(false);
  const [view, setView] = useState<ViewName>("projects");
  const [publishRequest, setPublishRequest] = useState<PublishRequest | null>(null);
  const [initProjects, setInitProjects] = useState<ProjectRow[] | null>(null);
  const [tokenDialogOpen, setTokenDialogOpen] = useState(false);
  const [workspaceDialogOpen, setWorkspaceDialogOpen] = useState(false);
  const [message, setMessage] = useState<Message | null>(null);
  const [updater, dispatchUpdate] = useReducer(updaterReducer, initialUpdaterState);

  const navigationLock = navigationLockReason(updater.phase);
  const navigationLocked = navigationLock !== null;
  const appMutationBusy = isAppMutationBusy({
    applyingChanges,
    metadataSaving,
    catalogSaving,
    agentToolsSaving,
    agentLaunching: agentLaunchKey !== null,
    todoOpening: todoLaunchProject !== null,
    vscodeOpening: vscodeLaunchProject !== null,
    unsavedToolSettings,
    checkingOut: checkoutName !== null,
    publishRequestOpen: publishRequest !== null,
    initProjectsOpen: initProjects !== null,
    workspaceDialogOpen,
    tokenDialogOpen,
  });
  // Read by the update procedures at the moment they run.
  const appMutationBusyRef = useRef(appMutationBusy);
  appMutationBusyRef.current = appMutationBusy;
  const updaterRef = useRef(updater);
  updaterRef.current = updater;
  const [updateFlow] = useState<UpdateFlowContext>(() => ({
    client: createUpdaterClient(client),
    dispatch: dispatchUpdate,
    state: () => updaterRef.current,
    mutationBusy: () => appMutationBusyRef.current,
    checkSequence: { current: 0 },
  }));

  const snapshot = useRef<RootSnapshot>({ login, repos, hasToken, scan });
  snapshot.current = { login, repos, hasToken, scan };
  const mountedRef = useRef(false);
  const messageId = useRef(0);
  const marks = useRef<RootMarks>({ vscodeOpen: false, todoOpen: false, agentLaunch: false, checkout: false, editorProbe: 0, catalogReload: 0, catalogShown: 0 });

  const notify = useCallback((text: string, severity: Severity = "success") => {
    if (!mountedRef.current) return;
    setMessage({ id: ++messageId.current, message: text, severity });
  }, []);

  const [ctx] = useState<RootContext>(() => {
    const context: RootContext = {
      client,
      storage,
      notify: (text, severity) => notify(text, severity),
      latest: () => snapshot.current,
      mounted: () => mountedRef.current,
      marks: marks.current,
      scans: undefined as unknown as ScanCoordinator,
      set: {
        login: setLogin,
        repos: setRepos,
        reposLoaded: setReposLoaded,
        reposRefreshing: setReposRefreshing,
        hasToken: setHasToken,
        tokenDialogOpen: setTokenDialogOpen,
        workspaceSettings: setWorkspaceSettings,
        agentTools: setAgentTools,
        agentToolsLoading: setAgentToolsLoading,
        agentToolsSaving: setAgentToolsSaving,
        vscodeAvailable: setVscodeAvailable,
        vscodeDetecting: setVscodeDetecting,
        metadataStore: setMetadataStore,
        storageStatus: setStorageStatus,
        storageStatusLoading: setStorageStatusLoading,
        metadataSaving: setMetadataSaving,
        catalog: setCatalog,
        catalogSaving: setCatalogSaving,
        applyingChanges: setApplyingChanges,
        checkoutName: setCheckoutName,
        vscodeLaunchProject: setVscodeLaunchProject,
        todoLaunchProject: setTodoLaunchProject,
        agentLaunchKey: setAgentLaunchKey,
      },
    };
    return context;
  });

  // A dialog, drawer or menu that loses its focused control, or closes with its opener gone, puts
  // the focus back (the first-start token dialog, a dialog changing to its result).
  useEffect(() => keepFocus(), []);
  // A view switched by its own button (the views' "Projects") takes that button with it: the focus
  // goes to the new view's main control.
  useLayoutEffect(keepFocusInPage, [view]);

  // Start-up: every load at once, in this order; answers after unmount change nothing.
  useEffect(() => {
    mountedRef.current = true;
    const scans = createScanCoordinator(client, {
      setScan,
      setScanning,
      setScanReady,
      notify: (text, severity) => notify(text, severity),
    });
    ctx.scans = scans;
    void loadAgentTools(ctx);
    void probeEditors(ctx);
    void runUpdateCheck(updateFlow, true);
    void scans.fullScan();
    void loadWorkspaceSettings(ctx);
    const stopPoll = startRevisionPoll(scans, window);
    let unlisten: (() => Promise<void>) | null = null;
    let unmounted = false;
    client
      .listenLocalFsChanged((event) => void scans.handleFsEvent(event.payload))
      .then(
        (stop) => {
          if (unmounted) void stop().catch(() => {});
          else unlisten = stop;
        },
        (error) => {
          if (!unmounted)
            notify(
              `Native workspace watching is unavailable; periodic reconciliation remains active. ${errorText(error)}`,
              "warning",
            );
        },
      );
    void loadOrganization(ctx);
    void loadCatalog(ctx);
    void runTokenBootstrap(ctx);
    return () => {
      unmounted = true;
      mountedRef.current = false;
      scans.dispose();
      stopPoll();
      if (unlisten) void unlisten().catch(() => {});
    };
  }, [client, ctx, notify, updateFlow]);

  // Rows that a rebuild leaves as they were keep their objects, so the table redraws only the others.
  const previousProjects = useRef<ProjectRow[]>([]);
  const projects = useMemo(() => {
    const rows = keepUnchangedRows(
      previousProjects.current,
      buildProjectRows(
        scan?.entries ?? null,
        repos,
        login,
        scan !== null,
        workspaceSettings?.defaultRootId ?? null,
        catalog ? linksForLogin(catalog, login) : [],
      ),
    );
    previousProjects.current = rows;
    return rows;
  }, [scan, repos, login, workspaceSettings?.defaultRootId, catalog]);
  const { favoriteIds, pinnedIds } = useMemo(
    () => preferencesStore.ids(preferences, login, projects),
    [preferences, login, projects],
  );

  const toggle = useCallback(
    (row: ProjectRow, flag: "favorite" | "pinned") => {
      const currentLogin = snapshot.current.login;
      if (!currentLogin) return;
      setPreferences((previous) => {
        const next = preferencesStore.toggle(previous, currentLogin, row, flag);
        try {
          preferencesStore.write(next, storage);
        } catch (error) {
          notify(errorText(error), "error");
        }
        return next;
      });
    },
    [notify, storage],
  );

  const handlers = useMemo(
    () => ({
      onRefresh: () => refreshAll(ctx),
      onOpenProfile: () => void openProfile(ctx),
      onOpenExternal: (url: string) => void openExternal(ctx, url),
      onOpenFolder: (local: LocalProjectRequest) => void openFolder(ctx, local),
      onOpenInVscode: (local: LocalProjectRequest) => void openInVscode(ctx, local),
      onOpenTodo: (local: LocalProjectRequest, editor: string) => void openTodo(ctx, local, editor),
      onLaunchAgent: ((local, agent, options) => void launchAgent(ctx, local, agent, options)) as ProjectsViewProps["onLaunchAgent"],
      onCheckout: (name: string) => void checkout(ctx, name),
      onSaveMetadata: (store: MetadataStore) => saveMetadata(ctx, store),
      onSetProjectLink: (local: LocalProjectRequest, repository: string | null) => setProjectLink(ctx, local, repository),
      onClearProjectLink: (local: LocalProjectRequest) => clearProjectLink(ctx, local),
      onSaveProjectProtection: ((local, github, isProtected, reason) =>
        saveProjectProtection(ctx, local, github, isProtected, reason)) as ProjectsViewProps["onSaveProjectProtection"],
      onDelete: (names: string[]) => changeRepos(ctx, names, { kind: "delete" }),
      onArchive: (names: string[], archived: boolean) => changeRepos(ctx, names, { kind: "archive", archived }),
      onVisibility: (names: string[], isPrivate: boolean) => changeRepos(ctx, names, { kind: "visibility", isPrivate }),
      onTrashLocal: ((targets) => trashLocal(ctx, targets)) as ProjectsViewProps["onTrashLocal"],
      onInitializeGit: (rows: ProjectRow[]) => setInitProjects(rows),
      onPublish: (rows: ProjectRow[], isPrivate?: boolean) => setPublishRequest({ projects: rows, isPrivate: isPrivate ?? true }),
      onToggleFavorite: (row: ProjectRow) => toggle(row, "favorite"),
      onTogglePinned: (row: ProjectRow) => toggle(row, "pinned"),
      onSaveToken: (token: string) => saveToken(ctx, token),
      onClearToken: () => clearToken(ctx),
      onSaveWorkspaceSettings: (settings: WorkspaceSettings) => saveWorkspaceSettings(ctx, settings),
      onSaveAgentTools: (settings: AgentToolSettingsResponse["settings"]) => saveAgentTools(ctx, settings),
      /// The settings view reports whether it holds unsaved developer-tool changes.
      onDraftStateChange: (dirty: boolean) => setUnsavedToolSettings(dirty),
      /// What the publishing and Git dialogs trigger when they finish.
      onBulkPublishStarted: () => ctx.scans.pauseEvents(),
      onPublishFinished: () => {
        if (snapshot.current.hasToken === true) void loadRepos(ctx);
        void ctx.scans.resumeWithFullScan();
        void refreshActivity(ctx, (text) => `Project state changed, but activity could not be refreshed: ${text}`);
      },
      onInitGitStarted: () => ctx.scans.pauseEvents(),
      onInitGitFinished: () => {
        void ctx.scans.resumeWithFullScan();
        void refreshActivity(ctx, (text) => `Git state changed, but activity could not be refreshed: ${text}`);
      },
    }),
    [ctx, toggle],
  );

  const texts = busyTexts({
    checkoutName,
    vscodeOpening: vscodeLaunchProject !== null,
    agentLaunching: agentLaunchKey !== null,
    todoOpening: todoLaunchProject !== null,
    agentToolsSaving,
    catalogSaving,
    metadataSaving,
    applyingChanges,
    reposRefreshing,
    scanning,
    vscodeDetecting,
    agentToolsLoading,
    tokenUndetermined: hasToken === null,
  });

  const rootErrors = scan?.rootErrors ?? [];
  const accountMenu = (
    <AccountMenu
      login={login}
      hasToken={hasToken === true}
      rootErrorCount={rootErrors.length}
      currentView={view}
      refreshDisabled={reposRefreshing || scanning || vscodeDetecting}
      navigationLock={navigationLock}
      onRefresh={handlers.onRefresh}
      onOpenProfile={handlers.onOpenProfile}
      onOpenProjects={() => {
        if (!navigationLocked) setView("projects");
      }}
      onOpenStatistics={() => setView("statistics")}
      onOpenSettings={() => setView("settings")}
      onOpenToken={() => setTokenDialogOpen(true)}
      onOpenWorkspaces={() => setWorkspaceDialogOpen(true)}
    />
  );

  // The root's dialogs mount when first opened: closed, each would still draw on every change here.
  const publishShown = useOpenedOnce(publishRequest !== null && publishRequest.projects.length === 1);
  const bulkPublishShown = useOpenedOnce(publishRequest !== null && publishRequest.projects.length > 1);
  const initShown = useOpenedOnce(initProjects !== null);
  const tokenShown = useOpenedOnce(tokenDialogOpen);
  const workspacesShown = useOpenedOnce(workspaceDialogOpen);

  return (
    <Box sx={{ height: "100vh", display: "flex", flexDirection: "column", bgcolor: "background.default", color: "text.primary" }}>
      <ApplicationBar busyTexts={texts} accountMenu={accountMenu} />
      <Box component="main" sx={MAIN_SX}>
        {/* Kept under the other views, hidden: a return to it draws nothing anew. */}
        <Box sx={FILL_SX} style={view === "projects" ? undefined : HIDDEN_STYLE}>
          <ErrorBoundary key="projects" area="projects view">
            <ProjectsView
              key={login || "anonymous"}
              shown={view === "projects"}
              openedPreferences={openedPreferences}
              client={client}
              projects={projects}
              login={login}
              busy={applyingChanges || reposRefreshing || !reposLoaded}
              localMutationBusy={applyingChanges || scanning}
              localActionsReady={scanReady && !scanning}
              checkoutName={checkoutName}
              favoriteIds={favoriteIds}
              pinnedIds={pinnedIds}
              metadataStore={metadataStore ?? emptyMetadataStore}
              metadataReady={metadataStore !== null}
              metadataReadOnly={metadataStore !== null && (storageStatus === null || storageStatus.readOnly)}
              metadataReadOnlyReason={storageStatus?.warning ? shownMessage(storageStatus.warning) : null}
              metadataStatusLoading={storageStatusLoading}
              metadataSaving={metadataSaving}
              catalog={catalog ?? emptyCatalog}
              catalogBusy={catalog === null || catalogSaving}
              agentTools={agentTools}
              agentLaunchKey={agentLaunchKey}
              todoLaunchProject={todoLaunchProject}
              vscodeAvailable={vscodeAvailable}
              vscodeLaunchProject={vscodeLaunchProject}
              {...handlers}
            />
          </ErrorBoundary>
        </Box>
        {view === "statistics" && (
          <ErrorBoundary key="statistics" area="statistics view">
            <StatisticsView
              projects={projects}
              login={login}
              metadataStore={metadataStore ?? emptyMetadataStore}
              catalog={catalog ?? emptyCatalog}
              favoriteIds={favoriteIds}
              pinnedIds={pinnedIds}
              refreshing={reposRefreshing || scanning || metadataSaving || catalogSaving}
              onBack={() => setView("projects")}
              onRefresh={handlers.onRefresh}
            />
          </ErrorBoundary>
        )}
        {view === "settings" && (
          <ErrorBoundary key="settings" area="settings view">
            <SettingsView
              login={login}
              hasToken={hasToken === true}
              settings={workspaceSettings}
              agentTools={agentTools}
              metadataStorage={storageStatus}
              agentSettingsSaving={agentToolsSaving}
              rootErrors={rootErrors}
              refreshing={reposRefreshing || scanning || agentToolsLoading || vscodeDetecting}
              updaterState={updater}
              appMutationBusy={appMutationBusy}
              navigationLock={navigationLock}
              onBack={() => {
                if (!navigationLocked) setView("projects");
              }}
              onRefresh={handlers.onRefresh}
              onOpenProfile={handlers.onOpenProfile}
              onOpenToken={() => setTokenDialogOpen(true)}
              onManageWorkspaces={() => setWorkspaceDialogOpen(true)}
              onSaveAgentTools={handlers.onSaveAgentTools}
              onDraftStateChange={handlers.onDraftStateChange}
              onCheckForUpdates={() => void runUpdateCheck(updateFlow, false)}
              onDownloadAndRestartUpdate={() => void downloadAndRestart(updateFlow)}
              onRestartUpdate={() => void restartUpdate(updateFlow)}
            />
          </ErrorBoundary>
        )}
      </Box>
      {/* The request's own row objects go in: a rebuilt row would restart the dialog. */}
      {publishShown && (
        <PublishDialog
          client={client}
          project={publishRequest?.projects.length === 1 ? publishRequest.projects[0] : null}
          initialPrivate={publishRequest?.isPrivate ?? true}
          onClose={() => setPublishRequest(null)}
          onFinished={handlers.onPublishFinished}
        />
      )}
      {bulkPublishShown && (
        <BulkPublishDialog
          client={client}
          projects={publishRequest && publishRequest.projects.length > 1 ? publishRequest.projects : null}
          initialPrivate={publishRequest?.isPrivate ?? true}
          onClose={() => setPublishRequest(null)}
          onStarted={handlers.onBulkPublishStarted}
          onFinished={handlers.onPublishFinished}
        />
      )}
      {initShown && (
        <InitGitDialog client={client} projects={initProjects} onClose={() => setInitProjects(null)} onStarted={handlers.onInitGitStarted} onFinished={handlers.onInitGitFinished} />
      )}
      {tokenShown && (
        <TokenDialog
          open={tokenDialogOpen}
          hasToken={hasToken === true}
          onSave={handlers.onSaveToken}
          onClear={handlers.onClearToken}
          onClose={() => setTokenDialogOpen(false)}
          onOpenExternal={(url) => client.openExternalUrl({ url }).then(() => undefined)}
        />
      )}
      {workspacesShown && (
        <WorkspaceFoldersDialog
          open={workspaceDialogOpen}
          settings={workspaceSettings}
          rootErrors={rootErrors}
          onClose={() => setWorkspaceDialogOpen(false)}
          onSave={handlers.onSaveWorkspaceSettings}
          onPickFolder={() => client.pickFolder()}
        />
      )}
      <MessageBar message={message} onClose={() => setMessage(null)} />
    </Box>
  );
}
