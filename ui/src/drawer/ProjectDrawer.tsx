// The details drawer of one project row: identities and matching, quick actions, Git health,
// resources, organization, protection, recent activity and the README.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Chip from "@mui/material/Chip";
import Divider from "@mui/material/Divider";
import Drawer from "@mui/material/Drawer";
import FormControlLabel from "@mui/material/FormControlLabel";
import MenuItem from "@mui/material/MenuItem";
import Typography from "@mui/material/Typography";
import CloseIcon from "@mui/icons-material/Close";
import ContentCopyIcon from "@mui/icons-material/ContentCopy";
import DeleteOutlineIcon from "@mui/icons-material/DeleteOutlined";
import FolderOpenIcon from "@mui/icons-material/FolderOpen";
import GitHubIcon from "@mui/icons-material/GitHub";
import LinkIcon from "@mui/icons-material/Link";
import LockIcon from "@mui/icons-material/Lock";
import OpenInNewIcon from "@mui/icons-material/OpenInNew";
import PublicIcon from "@mui/icons-material/Public";
import ShieldIcon from "@mui/icons-material/Shield";
import TerminalIcon from "@mui/icons-material/Terminal";
import AccountTreeIcon from "@mui/icons-material/AccountTree";
import CheckIcon from "@mui/icons-material/Check";
import { errorText, type CommandClient } from "../shell/commandClient";
import type {
  AgentToolSettingsResponse,
  EditorOption,
  LocalProjectRequest,
  MetadataStore,
  ProjectCatalog,
  ProjectResource,
  RepoRequest,
} from "../shell/records";
import { agentSessionsFor, linkForLocal, localRequest, protectionForRow, type ProjectRow } from "../projects/rows";
import { canInitializeGit } from "../projects/tableModel";
import { sameLocalProject } from "../projects/cells";
import { isPublishable } from "../actions/publishable";
import { formatActivityTime, isSuccessOutcome } from "../actions/activityHistory";
import { findMetadataEntry } from "../organization/metadata";
import { environmentLabel, resourceKindLabel, resourceSuggestions, sortResources, sourceLabel } from "../organization/resources";
import { launchKeyPrefix, type AgentLaunchOptions } from "../root/agentLaunch";
import { platformFamily, platformWording } from "../shared/platform";
import {
  chooseEditor,
  editorKey,
  linkChoices,
  MAX_PROTECTION_REASON,
  metadataLines,
  projectKey,
  protectionReason,
  provenanceText,
  recentProjectActivity,
  suggestionText,
  type DrawerOperation,
} from "./drawer";
import { ReadmeViewer } from "./ReadmeViewer";
import { TodoMenu } from "./TodoMenu";
import { AgentLaunchMenu } from "./AgentLaunchMenu";
import type { ReadmeCache } from "./readme";
import { copyText } from "../shared/clipboard";
import { shownLocation, shownMessage, shownName } from "../shared/shownName";
import { LazyTooltip, Unavailable } from "../shared/LazyTooltip";
import { IconAction } from "../shared/IconAction";
import { DraftCheckbox, DraftField } from "../shared/DraftField";
import { localActionReason, NO_LOCAL_FOLDER, SCAN_PENDING_REASON } from "../shared/unavailable";
import { metadataLockReason } from "../projects/cells";
import { publishReason } from "../actions/gitActions";
import { ShownAddress } from "../shared/ShownAddress";
import { useItemIds, VirtualStack } from "../shared/VirtualStack";

export type DrawerClient = Pick<
  CommandClient,
  | "availableProjectEditors"
  | "openLocalFolder"
  | "openProjectTerminal"
  | "openProjectEditor"
  | "resolveProjectPath"
  | "openSystemTrash"
  | "openExternalUrl"
  | "readLocalReadmeHtml"
  | "fetchReadmeHtml"
>;

export interface ProjectDrawerProps {
  client: DrawerClient;
  project: ProjectRow | null;
  projects: readonly ProjectRow[];
  login: string;
  catalog: ProjectCatalog;
  metadataStore: MetadataStore;
  metadataReady: boolean;
  metadataReadOnly: boolean;
  catalogBusy: boolean;
  actionsBusy: boolean;
  publishBusy: boolean;
  localActionsReady: boolean;
  agentTools: AgentToolSettingsResponse | null;
  agentLaunchKey: string | null;
  todoLaunchProject: LocalProjectRequest | null;
  readmeCache?: ReadmeCache;
  /// Writes the project path once it arrives; the system clipboard unless a test gives its own.
  writeClipboard?: (text: Promise<string>) => Promise<void>;
  onClose: () => void;
  onSetLink: (local: LocalProjectRequest, repository: string | null) => Promise<void>;
  onClearLink: (local: LocalProjectRequest) => Promise<void>;
  onSaveProtection: (local: LocalProjectRequest | null, github: RepoRequest | null, isProtected: boolean, reason: string | null) => Promise<void>;
  onLaunchAgent: (local: LocalProjectRequest, agent: string, options: AgentLaunchOptions) => void;
  onOpenTodo: (local: LocalProjectRequest, editor: string) => void;
  onInitializeGit: (row: ProjectRow) => void;
  onPublish: (row: ProjectRow, isPrivate: boolean) => void;
  onEditMetadata: (row: ProjectRow) => void;
  onManageResources: (row: ProjectRow) => void;
}

export function ProjectDrawer(props: ProjectDrawerProps) {
  const [operation, setOperation] = useState<DrawerOperation | null>(null);
  return (
    <Drawer
      anchor="right"
      open={props.project !== null}
      onClose={() => {
        if (operation === null) props.onClose();
      }}
      slotProps={{ paper: { sx: { width: 620, maxWidth: "100vw" }, "aria-label": "Project details" } }}
    >
      {props.project && <DrawerContent {...props} project={props.project} operation={operation} setOperation={setOperation} />}
    </Drawer>
  );
}

interface ContentProps extends ProjectDrawerProps {
  project: ProjectRow;
  operation: DrawerOperation | null;
  setOperation: (operation: DrawerOperation | null) => void;
}

function DrawerContent(props: ContentProps) {
  const { client, project, login, catalog, operation, setOperation } = props;
  const local = useMemo(() => localRequest(project), [project]);
  const repoRef: RepoRequest | null = project.repo ? { owner: login, name: project.repo.name } : null;
  const link = useMemo(() => (local ? linkForLocal(catalog, login, local) : null), [catalog, login, local]);
  const protection = useMemo(() => protectionForRow(catalog, login, project), [catalog, login, project]);
  const activity = useMemo(() => recentProjectActivity(catalog, login, project), [catalog, login, project]);
  const sessions = useMemo(() => (local ? agentSessionsFor(catalog, local) : []), [catalog, local]);
  const key = projectKey(project, login);

  const [error, setError] = useState<string | null>(null);
  const [linkChoice, setLinkChoice] = useState(project.repo?.name ?? "");
  const [isProtected, setIsProtected] = useState(protection !== null);
  const [reason, setReason] = useState(protection?.reason ?? "");
  const [seenKey, setSeenKey] = useState(key);
  if (seenKey !== key) {
    setSeenKey(key);
    setError(null);
    setLinkChoice(project.repo?.name ?? "");
    setIsProtected(protection !== null);
    setReason(protection?.reason ?? "");
  }
  const currentKey = useRef(key);
  currentKey.current = key;

  const running = useRef(false);
  /// Answers whether the work succeeded for the project still shown.
  const run = async (name: DrawerOperation, work: () => Promise<unknown>): Promise<boolean> => {
    if (running.current) return false;
    running.current = true;
    const startedFor = currentKey.current;
    setOperation(name);
    setError(null);
    try {
      await work();
      return currentKey.current === startedFor;
    } catch (failure) {
      if (currentKey.current === startedFor) setError(errorText(failure));
      return false;
    } finally {
      running.current = false;
      setOperation(null);
    }
  };

  const drawerBusy = operation !== null || props.actionsBusy || props.todoLaunchProject !== null;
  const catalogLocked = props.catalogBusy || props.actionsBusy || operation !== null;
  const ready = props.localActionsReady;
  // What holds the drawer while no other work runs is a workspace scan: it says so.
  const holdReason = props.actionsBusy && !ready && operation === null && props.todoLaunchProject === null ? SCAN_PENDING_REASON : DRAWER_BUSY_REASON;
  const catalogReason = catalogLocked ? (props.catalogBusy ? DRAWER_BUSY_REASON : holdReason) : null;
  // The drafts (the link's choice, the editor, the protection) stay editable while their saving waits.
  const noLogin = login === "" ? "Connect GitHub to link a repository" : null;
  const linkReason = catalogReason ?? noLogin;
  const writeClipboard = props.writeClipboard ?? copyText;
  const copied = useConfirmation(key);
  // Why the quick actions are unavailable; null while they are available.
  const busyReason = drawerBusy ? holdReason : null;
  const localReason = busyReason ?? (local ? localActionReason(ready, false) : NO_LOCAL_FOLDER);
  const publishBlocked = busyReason ?? publishReason(true, props.publishBusy, login === "");

  const editors = useEditorList(client, project, setError);
  const editorChoiceReason = editors.list === null ? "Looking for installed editors" : editors.list.length === 0 ? "No supported editor found" : null;
  const editorsReason = !ready ? SCAN_PENDING_REASON : (busyReason ?? editorChoiceReason);
  const monospace = platformWording(platformFamily(props.agentTools?.platform)).monospaceStack;
  const localPending = sameLocalProject(props.todoLaunchProject, local);
  const agentPending = props.agentLaunchKey !== null && local !== null && props.agentLaunchKey.startsWith(launchKeyPrefix(local));

  const entry = props.metadataReady ? findMetadataEntry(props.metadataStore, login, project) : null;
  const resources = useMemo(() => sortResources(entry?.resources ?? []), [entry]);
  const resourceIds = useItemIds(resources, resourceId);
  const openResource = useRef<(resource: ProjectResource) => void>(null!);
  openResource.current = (resource) => void run(`resource-${resource.id}`, () => client.openExternalUrl({ url: resource.url }));
  const onOpenResource = useCallback((resource: ProjectResource) => openResource.current(resource), []);
  const suggestionCount = useMemo(() => (entry ? resourceSuggestions(project, entry.resources).length : 0), [project, entry]);
  const organizationReason = metadataLockReason(props.metadataReady, props.metadataReadOnly);
  const health = project.local?.isGit ? project.local.gitHealth : null;

  return (
    <Box sx={{ p: 2.5, display: "flex", flexDirection: "column", gap: 2 }} role="region" aria-label={`Details of ${shownName(project.name)}`}>
      <Box sx={{ display: "flex", alignItems: "flex-start", gap: 1 }}>
        <Box sx={{ flex: 1, minWidth: 0 }}>
          <Box sx={{ display: "flex", alignItems: "center", gap: 1, flexWrap: "wrap" }}>
            <Typography variant="h6" component="h2" sx={{ overflowWrap: "anywhere" }}>
              {shownName(project.name)}
            </Typography>
            {protection && <Chip size="small" color="warning" variant="outlined" icon={<ShieldIcon />} label="Protected" />}
          </Box>
          <Typography variant="body2" color="text.secondary">
            {provenanceText(project, link)}
          </Typography>
        </Box>
        {/* Held open while an action runs, so that its failure shows here. */}
        <IconAction
          title="Close project details"
          size="medium"
          reason={operation !== null ? DRAWER_BUSY_REASON : null}
          icon={<CloseIcon />}
          onClick={props.onClose}
        />
      </Box>

      {error !== null && (
        <Alert severity="error" onClose={() => setError(null)}>
          {error}
        </Alert>
      )}

      <Section title="Identities and matching">
        <Box sx={{ border: 1, borderColor: "divider", borderRadius: 1, p: 1.5, display: "flex", flexDirection: "column", gap: 1 }}>
          {project.local ? (
            <>
              <Pair label="Local workspace" value={shownLocation(project.local.rootLabel, project.local.folder)} monospace={monospace} />
              <Pair label="Local identity" value={`${project.local.rootId}:${shownName(project.local.folder)}`} monospace={monospace} />
              <Pair label="Git remote" value={project.local.remote !== null ? shownName(project.local.remote) : "No remote configured"} monospace={monospace} />
            </>
          ) : (
            <Typography variant="body2">No local folder is linked.</Typography>
          )}
          {project.repo ? (
            <>
              <Pair label="GitHub repository" value={`${login}/${shownName(project.repo.name)}`} monospace={monospace} />
              {/* Whole here, where the row's tooltip points when it is too long to show. */}
              {project.repo.description && <Pair label="Description" value={shownMessage(project.repo.description)} />}
            </>
          ) : (
            <Typography variant="body2">No GitHub repository is linked.</Typography>
          )}
          {link && (
            <Pair
              label="Catalog override"
              value={link.repository === null ? "Automatic matching suppressed" : `Explicitly linked to ${shownName(link.repository)}`}
              monospace={monospace}
            />
          )}
          {local && (
            <Box sx={{ display: "flex", flexWrap: "wrap", alignItems: "center", gap: 1, mt: 0.5 }}>
              <DraftField
                select
                size="small"
                label="Explicit GitHub link"
                value={linkChoice}
                reason={noLogin}
                onChange={(event) => setLinkChoice(event.target.value)}
                sx={{ minWidth: 220, flex: 1 }}
              >
                <MenuItem value="" disabled>
                  Choose a repository…
                </MenuItem>
                {linkChoices(props.projects).map((name) => (
                  <MenuItem key={name} value={name}>
                    {login}/{shownName(name)}
                  </MenuItem>
                ))}
              </DraftField>
              <Unavailable reason={linkReason ?? (linkChoice === "" ? "Choose a repository first" : null)}>
                <Button size="small" variant="contained" onClick={() => void run("link", () => props.onSetLink(local, linkChoice))}>
                  Set explicit link
                </Button>
              </Unavailable>
              <Unavailable reason={linkReason}>
                <Button size="small" onClick={() => void run("unlink", () => props.onSetLink(local, null))}>
                  Explicitly unlink
                </Button>
              </Unavailable>
              <Unavailable reason={linkReason ?? (link === null ? "Automatic matching is already in use" : null)}>
                <Button size="small" onClick={() => void run("automatic", () => props.onClearLink(local))}>
                  Restore automatic matching
                </Button>
              </Unavailable>
            </Box>
          )}
        </Box>
      </Section>

      <Divider />
      <Section title="Quick actions">
        <Box sx={{ display: "flex", flexWrap: "wrap", alignItems: "center", gap: 1 }}>
          <Action
            title="Reveal the local project folder"
            icon={<FolderOpenIcon />}
            reason={localReason}
            onClick={() => void run("folder", () => client.openLocalFolder(local!))}
          >
            Reveal folder
          </Action>
          <Action
            title="Open this repository on GitHub"
            icon={<GitHubIcon />}
            endIcon={<OpenInNewIcon />}
            reason={busyReason ?? (project.repo ? null : "No GitHub repository is available")}
            onClick={() => void run("github", () => client.openExternalUrl({ url: project.repo!.url }))}
          >
            GitHub
          </Action>
          <Action icon={<TerminalIcon />} reason={localReason} onClick={() => void run("terminal", () => client.openProjectTerminal(local!))}>
            Terminal
          </Action>
          <AgentLaunchMenu
            projectName={shownName(project.name)}
            local={local}
            agentTools={props.agentTools}
            sessions={sessions}
            busy={props.agentLaunchKey !== null || drawerBusy}
            pending={agentPending}
            onLaunch={props.onLaunchAgent}
          />
          <TodoMenu
            projectName={shownName(project.name)}
            local={local}
            agentTools={props.agentTools}
            ready={ready}
            busy={drawerBusy}
            pending={localPending}
            onOpen={props.onOpenTodo}
          />
          {canInitializeGit(project) && (
            <Action icon={<AccountTreeIcon />} reason={busyReason ?? localActionReason(ready, false)} onClick={() => props.onInitializeGit(project)}>
              Initialize Git
            </Action>
          )}
          {isPublishable(project) && (
            <>
              <Action icon={<LockIcon />} reason={publishBlocked} onClick={() => props.onPublish(project, true)}>
                Publish private
              </Action>
              <Action icon={<PublicIcon />} reason={publishBlocked} onClick={() => props.onPublish(project, false)}>
                Publish public
              </Action>
            </>
          )}
          {/* One item with its confirmation, which takes room only while it shows: where the
              actions wrap, no empty room stands at the start of a line. */}
          <Box sx={{ display: "inline-flex", alignItems: "center" }}>
            <Action
              icon={copied.shown ? <CheckIcon color="success" /> : <ContentCopyIcon />}
              reason={localReason}
              onClick={() =>
                // The write starts within the click itself (see copyText).
                void run("copy", () => writeClipboard(client.resolveProjectPath(local!))).then((done) => done && copied.show())
              }
            >
              Copy path
            </Action>
            <Typography variant="caption" color="text.secondary" aria-live="polite" sx={CONFIRMATION_SX}>
              {copied.shown ? "Copied" : ""}
            </Typography>
          </Box>
          <Action icon={<DeleteOutlineIcon />} reason={busyReason} onClick={() => void run("trash", () => client.openSystemTrash())}>
            Open Trash
          </Action>
        </Box>
        {local && (
          <Box sx={{ display: "flex", flexWrap: "wrap", alignItems: "center", gap: 1, mt: 1.5 }}>
            <DraftField
              select
              size="small"
              label="Installed editor"
              value={editors.list?.some((editor) => editor.id === editors.selected) ? editors.selected : ""}
              reason={editorChoiceReason}
              onChange={(event) => editors.setSelected(event.target.value)}
              sx={{ minWidth: 220 }}
            >
              {(editors.list ?? []).map((editor) => (
                <MenuItem key={editor.id} value={editor.id}>
                  {editor.label}
                </MenuItem>
              ))}
            </DraftField>
            <Unavailable reason={editorsReason ?? (editors.selected === "" ? "Choose an editor first" : null)}>
              <Button size="small" variant="outlined" onClick={() => void run("editor", () => client.openProjectEditor({ local, editor: editors.selected }))}>
                Open editor
              </Button>
            </Unavailable>
            {editors.list?.length === 0 && (
              <Typography variant="caption" color="text.secondary">
                No supported editor found.
              </Typography>
            )}
          </Box>
        )}
      </Section>

      <Divider />
      <Section title="Git health">
        {health ? (
          <Box sx={{ display: "flex", flexDirection: "column", gap: 1 }}>
            <Box sx={{ display: "flex", gap: 3, flexWrap: "wrap" }}>
              <Pair label="Branch" value={health.detached ? "Detached HEAD" : health.branch !== null ? shownName(health.branch) : "Unknown"} monospace={monospace} />
              <Pair label="Upstream" value={health.upstream !== null ? shownName(health.upstream) : "No upstream"} monospace={monospace} />
            </Box>
            <Box sx={{ display: "flex", gap: 1, flexWrap: "wrap" }}>
              {health.dirty ? (
                <Chip size="small" variant="outlined" color="warning" label="Dirty working tree" />
              ) : (
                <Chip size="small" variant="outlined" color="success" label="Clean working tree" />
              )}
              <Chip size="small" variant="outlined" label={`${health.ahead} ahead`} />
              <Chip size="small" variant="outlined" label={`${health.behind} behind`} />
              {health.unborn && <Chip size="small" variant="outlined" color="warning" label="No commits" />}
            </Box>
            {health.error && <Alert severity="error">{shownMessage(health.error)}</Alert>}
          </Box>
        ) : (
          <Typography variant="body2" color="text.secondary">
            {project.local?.isGit ? "Git health is unavailable." : "This local folder is not a Git repository."}
          </Typography>
        )}
      </Section>

      <Section
        title="Project resources"
        action={
          <Unavailable reason={organizationReason}>
            <Button size="small" onClick={() => props.onManageResources(project)}>
              Manage
            </Button>
          </Unavailable>
        }
      >
        {resources.length === 0 ? (
          <Typography variant="body2" color="text.secondary">
            No websites, services, domains, or dashboards have been saved.
          </Typography>
        ) : (
          <VirtualStack
            placed
            recycle
            listName="Saved resources"
            ids={resourceIds}
            estimate={60}
            spacing={8}
            renderItem={(index) => <DrawerResource resource={resources[index]} reason={busyReason} onOpen={onOpenResource} />}
          />
        )}
        {suggestionCount > 0 && (
          <Alert severity="info" sx={{ mt: 1 }}>
            {suggestionText(suggestionCount)}
          </Alert>
        )}
      </Section>

      <Section
        title="Metadata"
        action={
          <Unavailable reason={organizationReason}>
            <Button size="small" onClick={() => props.onEditMetadata(project)}>
              Edit
            </Button>
          </Unavailable>
        }
      >
        {entry ? (
          <Box component="dl" sx={{ display: "grid", gridTemplateColumns: "max-content 1fr", columnGap: 2, rowGap: 0.5, m: 0 }}>
            {metadataLines(props.metadataStore, entry).map((line) => (
              <Box key={line.label} sx={{ display: "contents" }}>
                <Typography component="dt" variant="body2" color="text.secondary">
                  {line.label}
                </Typography>
                <Typography component="dd" variant="body2" sx={{ m: 0, minWidth: 0, whiteSpace: "pre-wrap", overflowWrap: "anywhere" }}>
                  {line.value}
                </Typography>
              </Box>
            ))}
          </Box>
        ) : (
          <Typography variant="body2" color="text.secondary">
            Metadata is unavailable.
          </Typography>
        )}
      </Section>

      <Section title="Protection">
        <FormControlLabel
          control={<DraftCheckbox checked={isProtected} onChange={setIsProtected} />}
          label="Protect local Trash and GitHub deletion"
        />
        <DraftField
          size="small"
          fullWidth
          label="Optional reason"
          value={reason}
          reason={isProtected ? null : "Tick the protection box to give a reason"}
          onChange={(event) => setReason(event.target.value.slice(0, MAX_PROTECTION_REASON))}
          slotProps={{ htmlInput: { maxLength: MAX_PROTECTION_REASON } }}
          sx={{ mb: 1 }}
        />
        <Unavailable reason={catalogReason}>
          <Button
            size="small"
            variant="contained"
            startIcon={<ShieldIcon />}
            onClick={() => void run("protect", () => props.onSaveProtection(local, repoRef, isProtected, protectionReason(isProtected, reason)))}
          >
            Save protection
          </Button>
        </Unavailable>
      </Section>

      <Section title="Recent project activity">
        {activity.length === 0 ? (
          <Typography variant="body2" color="text.secondary">
            No matching catalog activity yet.
          </Typography>
        ) : (
          <Box component="ul" sx={{ listStyle: "none", m: 0, p: 0, display: "flex", flexDirection: "column", gap: 1 }}>
            {activity.map((item) => (
              <Box component="li" key={item.id}>
                <Box sx={{ display: "flex", alignItems: "center", gap: 1, flexWrap: "wrap" }}>
                  <Typography variant="body2" sx={{ fontWeight: 700 }}>
                    {shownMessage(item.action)}
                  </Typography>
                  <Chip size="small" variant="outlined" color={isSuccessOutcome(item.outcome) ? "success" : "default"} label={shownMessage(item.outcome)} />
                  <Typography variant="body2" color="text.secondary">
                    {formatActivityTime(item.timestamp)}
                  </Typography>
                </Box>
                {item.message && (
                  <Typography variant="caption" color="text.secondary" component="div">
                    {shownMessage(item.message)}
                  </Typography>
                )}
              </Box>
            ))}
          </Box>
        )}
      </Section>

      <Section title="README">
        <Box sx={{ border: 1, borderColor: "divider", borderRadius: 1, p: 1.5 }}>
          <ReadmeViewer client={client} login={login} project={project} cache={props.readmeCache} monospace={monospace} />
        </Box>
      </Section>
    </Box>
  );
}

/// The installed editors of the drawer's local project. The list is asked again when the project
/// changes; an answer for a project the drawer has left is dropped.
function useEditorList(client: DrawerClient, project: ProjectRow, onError: (message: string) => void) {
  const key = editorKey(project);
  const [list, setList] = useState<EditorOption[] | null>(null);
  const [selected, setSelected] = useState("");
  const latest = useRef({ client, onError });
  latest.current = { client, onError };
  useEffect(() => {
    setList(null);
    if (key === null) {
      setSelected("");
      return;
    }
    let current = true;
    latest.current.client.availableProjectEditors().then(
      (editors) => {
        if (!current) return;
        setList(editors);
        setSelected((previous) => chooseEditor(editors, previous));
      },
      (failure: unknown) => {
        if (!current) return;
        setList([]);
        latest.current.onError(errorText(failure));
      },
    );
    return () => {
      current = false;
    };
  }, [key]);
  return { list: key === null ? [] : list, selected, setSelected };
}

function Section({ title, action, children }: { title: string; action?: ReactNode; children: ReactNode }) {
  return (
    <Box component="section" aria-label={title}>
      <Box sx={{ display: "flex", alignItems: "center", justifyContent: "space-between", mb: 1 }}>
        <Typography variant="subtitle2" component="h3">
          {title}
        </Typography>
        {action}
      </Box>
      {children}
    </Box>
  );
}

function Pair({ label, value, monospace = "inherit" }: { label: string; value: string; monospace?: string }) {
  return (
    <Box sx={{ minWidth: 0 }}>
      <Typography variant="caption" color="text.secondary" component="div">
        {label}
      </Typography>
      <Typography variant="body2" sx={{ fontFamily: monospace, overflowWrap: "anywhere" }}>
        {value}
      </Typography>
    </Box>
  );
}

/// A quick action, described by its tooltip. Disabled for a `reason`, it keeps the focus and says
/// the reason: an action that runs disables every action, the focused one included, and the focus
/// stays where it was.
function Action(props: {
  title?: string;
  icon: ReactNode;
  endIcon?: ReactNode;
  reason: string | null;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <LazyTooltip title={props.reason ?? props.title} describeChild disabled={props.reason !== null}>
      <Button size="small" variant="outlined" startIcon={props.icon} endIcon={props.endIcon} onClick={props.onClick}>
        {props.children}
      </Button>
    </LazyTooltip>
  );
}

const DRAWER_BUSY_REASON = "Wait for the running action to finish";

const CONFIRMATION_MS = 2_000;
const CONFIRMATION_SX = { "&:not(:empty)": { ml: 0.5 } } as const;

/// A confirmation shown for two seconds after `show`, gone at once when `key` (the project) changes.
function useConfirmation(key: string) {
  // A new object on every `show`, so a second one shows for its full time.
  const [shownFor, setShownFor] = useState<{ key: string } | null>(null);
  useEffect(() => {
    if (shownFor === null) return;
    const timer = setTimeout(() => setShownFor(null), CONFIRMATION_MS);
    return () => clearTimeout(timer);
  }, [shownFor]);
  return { shown: shownFor?.key === key, show: () => setShownFor({ key }) };
}

const resourceId = (resource: ProjectResource) => resource.id;

/// A saved resource of the project, drawn near the viewport.
const DrawerResource = memo(function DrawerResource({ resource, reason, onOpen }: { resource: ProjectResource; reason: string | null; onOpen: (resource: ProjectResource) => void }) {
  return (
    <Box sx={{ display: "flex", alignItems: "center", gap: 1, minWidth: 0 }}>
      <LinkIcon fontSize="small" color={resource.pinned ? "primary" : "action"} />
      <Box sx={{ flex: 1, minWidth: 0 }}>
        <Box sx={{ display: "flex", alignItems: "center", gap: 0.5, flexWrap: "wrap" }}>
          <Typography variant="body2" sx={{ fontWeight: 700, minWidth: 0, overflowWrap: "anywhere" }}>
            {shownName(resource.label)}
          </Typography>
          <Chip size="small" variant="outlined" label={resourceKindLabel(resource.kind)} />
          {resource.provider && <Chip size="small" variant="outlined" label={shownName(resource.provider)} />}
          {resource.environment && (
            <Chip
              size="small"
              variant="outlined"
              color={resource.environment === "production" ? "success" : "default"}
              label={environmentLabel(resource.environment)}
            />
          )}
          <Chip size="small" variant="outlined" color={resource.source === "manual" ? "default" : "info"} label={sourceLabel(resource.source)} />
        </Box>
        <ShownAddress url={resource.url} />
      </Box>
      <IconAction
        title={`Open ${shownName(resource.label)}`}
        reason={reason}
        icon={<OpenInNewIcon fontSize="small" />}
        onClick={() => onOpen(resource)}
      />
    </Box>
  );
});
