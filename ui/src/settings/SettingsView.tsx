// The settings view: where portfolio data lives, the GitHub account, the developer tools, the
// workspace folders and, last, application updates. The root owns the data and every call.
import { useEffect, useRef, useState, type ReactNode } from "react";
import Alert from "@mui/material/Alert";
import Avatar from "@mui/material/Avatar";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Chip from "@mui/material/Chip";
import CircularProgress from "@mui/material/CircularProgress";
import Divider from "@mui/material/Divider";
import MenuItem from "@mui/material/MenuItem";
import Paper from "@mui/material/Paper";
import Stack from "@mui/material/Stack";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import ArrowBackIcon from "@mui/icons-material/ArrowBack";
import ChecklistIcon from "@mui/icons-material/Checklist";
import CloudOffIcon from "@mui/icons-material/CloudOff";
import CloudSyncIcon from "@mui/icons-material/CloudSync";
import FolderCopyIcon from "@mui/icons-material/FolderCopy";
import GitHubIcon from "@mui/icons-material/GitHub";
import KeyIcon from "@mui/icons-material/Key";
import RefreshIcon from "@mui/icons-material/Refresh";
import SaveIcon from "@mui/icons-material/Save";
import SmartToyIcon from "@mui/icons-material/SmartToy";
import TerminalIcon from "@mui/icons-material/Terminal";
import { errorText } from "../shell/commandClient";
import type {
  AgentToolSettings,
  AgentToolSettingsResponse,
  MetadataStorageStatus,
  WorkspaceRootError,
  WorkspaceSettings,
} from "../shell/records";
import { platformFamily, platformWording } from "../shared/platform";
import type { UpdaterState } from "../updates/updater";
import { UpdatesSection } from "../updates/UpdatesSection";
import { TitleBlock } from "../shared/TitleBlock";
import { RootPath, ShownPath } from "./RootPath";
import { AGENT_ARGS_MAX_LENGTH, isToolDraftDirty, toolSettingsSaveReason } from "./toolSettingsDraft";
import { Unavailable } from "../shared/LazyTooltip";
import { NO_TODO_EDITOR, REFRESH_RUNNING_REASON } from "../shared/unavailable";
import { shownMessage, shownName } from "../shared/shownName";

export interface SettingsViewProps {
  login: string;
  hasToken: boolean;
  settings: WorkspaceSettings | null;
  agentTools: AgentToolSettingsResponse | null;
  metadataStorage: MetadataStorageStatus | null;
  agentSettingsSaving: boolean;
  rootErrors: WorkspaceRootError[];
  refreshing: boolean;
  updaterState: UpdaterState;
  appMutationBusy: boolean;
  /// Why navigation and the settings are locked (an update installing); null while they are not.
  navigationLock: string | null;
  onBack(): void;
  onRefresh(): void;
  onOpenProfile(): void;
  onOpenToken(): void;
  onManageWorkspaces(): void;
  /// Resolves when saved; rejects with the backend's message.
  onSaveAgentTools(settings: AgentToolSettings): Promise<void>;
  onDraftStateChange(dirty: boolean): void;
  onCheckForUpdates(): void;
  onDownloadAndRestartUpdate(): void;
  onRestartUpdate(): void;
}

/// The account's avatar image at the given pixel size.
function githubAvatar(login: string, size: number): string {
  return `https://avatars.githubusercontent.com/${encodeURIComponent(login)}?s=${size}`;
}

function Card({ children, label }: { children: ReactNode; label: string }) {
  return (
    <Paper variant="outlined" component="section" aria-label={label} sx={{ p: 2.5 }}>
      {children}
    </Paper>
  );
}

function CardHeader({ icon, title, text, action }: { icon: ReactNode; title: string; text: ReactNode; action?: ReactNode }) {
  return (
    <Stack direction="row" spacing={2} sx={{ alignItems: "flex-start" }}>
      {icon}
      <TitleBlock title={title} text={text} sx={{ flex: 1 }} />
      {action}
    </Stack>
  );
}

function storageChip(status: MetadataStorageStatus | null): { label: string; color: "warning" | "primary" | "default" } {
  if (status?.readOnly) return { label: status.available ? "Protected · read-only" : "Offline · read-only", color: "warning" };
  if (status?.syncEnabled) return { label: status.label, color: "primary" };
  return { label: "Local only", color: "default" };
}

function PathLine({ caption, path }: { caption: string; path: string }) {
  return (
    <Box sx={{ minWidth: 0 }}>
      <Typography variant="caption" color="text.secondary">
        {caption}
      </Typography>
      <ShownPath path={path} />
    </Box>
  );
}

export function SettingsView(props: SettingsViewProps) {
  const { agentTools, metadataStorage: storage, navigationLock: lock, settings } = props;
  const locked = lock !== null;
  const wording = platformWording(platformFamily(agentTools?.platform));
  const [draft, setDraft] = useState<AgentToolSettings | null>(agentTools ? { ...agentTools.settings } : null);
  const [saveError, setSaveError] = useState<string | null>(null);

  // Every new answer replaces the working copy; unsaved edits are discarded then.
  useEffect(() => {
    setDraft(agentTools ? { ...agentTools.settings } : null);
    setSaveError(null);
  }, [agentTools]);

  const dirty = isToolDraftDirty(draft, agentTools?.settings ?? null);
  const reportDraft = useRef(props.onDraftStateChange);
  reportDraft.current = props.onDraftStateChange;
  const reported = useRef(false);
  useEffect(() => {
    if (dirty !== reported.current) {
      reported.current = dirty;
      reportDraft.current(dirty);
    }
  }, [dirty]);
  // Leaving the view drops the working copy: nothing unsaved is pending any more.
  useEffect(() => () => reportDraft.current(false), []);

  const edit = (field: keyof AgentToolSettings, value: string) =>
    setDraft((current) => (current ? { ...current, [field]: value } : current));

  const saveTools = async () => {
    if (!draft) return;
    setSaveError(null);
    try {
      await props.onSaveAgentTools(draft);
    } catch (failure) {
      setSaveError(errorText(failure));
    }
  };

  const chip = storageChip(storage);
  const errorsById = new Map(props.rootErrors.map((rootError) => [rootError.rootId, shownMessage(rootError.message)]));
  const todoEditors = agentTools?.todoEditors ?? [];
  const todoValue = draft && todoEditors.some((editor) => editor.id === draft.todoEditorId) ? draft.todoEditorId : "";
  const argsField = (field: "copilotArgs" | "claudeArgs", label: string, placeholder: string, program: string) => (
    <TextField
      label={label}
      placeholder={placeholder}
      helperText={`Arguments only. Quillbox always launches the detected ${program} executable.`}
      value={draft?.[field] ?? ""}
      disabled={locked}
      onChange={(event) => edit(field, event.target.value)}
      fullWidth
      slotProps={{ htmlInput: { maxLength: AGENT_ARGS_MAX_LENGTH, style: { fontFamily: wording.monospaceStack } } }}
    />
  );

  return (
    <Box sx={{ flex: 1, minHeight: 0, overflow: "auto" }}>
      <Stack spacing={2.5} sx={{ maxWidth: 980, mx: "auto", p: 3 }}>
        <Stack direction="row" spacing={2} sx={{ alignItems: "center" }}>
          <Unavailable reason={lock}>
            <Button startIcon={<ArrowBackIcon />} onClick={props.onBack}>
              Projects
            </Button>
          </Unavailable>
          <Typography variant="h5" component="h1" sx={{ flex: 1 }}>
            Settings
          </Typography>
          <Unavailable reason={lock ?? (props.refreshing ? REFRESH_RUNNING_REASON : null)}>
            <Button startIcon={<RefreshIcon />} onClick={props.onRefresh}>
              Refresh
            </Button>
          </Unavailable>
        </Stack>

        <Card label="Portfolio data sync">
          <CardHeader
            icon={
              storage?.readOnly ? (
                <CloudOffIcon color="warning" />
              ) : (
                <CloudSyncIcon color={storage?.syncEnabled ? "primary" : "action"} />
              )
            }
            title="Portfolio data sync"
            text="Categories, tags, roles, notes, and project resources are shared across devices. Credentials and machine-specific settings always stay local."
            action={<Chip variant="outlined" label={chip.label} color={chip.color} />}
          />
          <Stack spacing={1.5} sx={{ mt: 2 }}>
            {storage ? (
              <>
                {storage.warning && <Alert severity="warning">{shownMessage(storage.warning)}</Alert>}
                <PathLine caption="Authoritative data" path={storage.path} />
                {storage.syncEnabled && <PathLine caption="Offline mirror" path={storage.localMirrorPath} />}
                <Alert variant="outlined" severity="info">
                  {wording.storageDetectionSentence} If the provider is offline, the mirror remains viewable but saves are
                  blocked to prevent divergent copies. A synced revision journal preserves concurrent device versions;
                  Quillbox blocks editing if those versions conflict.
                </Alert>
              </>
            ) : (
              <Typography variant="body2" color="text.secondary">
                Detecting portfolio data storage…
              </Typography>
            )}
          </Stack>
        </Card>

        <Card label="GitHub account">
          <Typography variant="overline" color="text.secondary">
            GitHub account
          </Typography>
          <Stack direction="row" spacing={2} sx={{ alignItems: "center", flexWrap: "wrap" }}>
            {props.login ? (
              <Avatar src={githubAvatar(props.login, 96)} alt={props.login} sx={{ width: 52, height: 52 }} />
            ) : (
              <Avatar sx={{ width: 52, height: 52 }}>
                <GitHubIcon />
              </Avatar>
            )}
            <Box sx={{ flex: 1 }}>
              <Typography variant="subtitle1">{props.login || "Local mode"}</Typography>
              <Typography variant="body2" color="text.secondary">
                {props.hasToken
                  ? "Connected to GitHub. The token is stored in the operating system credential store."
                  : "Local project management is available without a token."}
              </Typography>
            </Box>
            {props.login && (
              <Button startIcon={<GitHubIcon />} onClick={props.onOpenProfile}>
                Open profile
              </Button>
            )}
            <Unavailable reason={lock}>
              <Button variant="contained" startIcon={<KeyIcon />} onClick={props.onOpenToken}>
                {props.hasToken ? "Manage token" : "Connect GitHub"}
              </Button>
            </Unavailable>
          </Stack>
        </Card>

        <Card label="Developer tools">
          <CardHeader
            icon={<SmartToyIcon color="primary" />}
            title="Developer tools"
            text={`Configure the terminal, coding agents, and default TODO.md editor used for local projects on ${agentTools?.platform || "this platform"}.`}
          />
          <Stack spacing={2} sx={{ mt: 2 }}>
            {agentTools?.warning && <Alert severity="warning">{shownMessage(agentTools.warning)}</Alert>}
            {saveError && (
              <Alert severity="error" onClose={() => setSaveError(null)}>
                {saveError}
              </Alert>
            )}
            {draft && agentTools ? (
              <>
                <Box sx={{ display: "grid", gap: 2, gridTemplateColumns: { xs: "1fr", sm: "1fr 1fr" } }}>
                  <TextField
                    select
                    label="Terminal"
                    value={agentTools.terminals.some((terminal) => terminal.id === draft.terminalId) ? draft.terminalId : ""}
                    disabled={locked}
                    onChange={(event) => edit("terminalId", event.target.value)}
                    slotProps={{ input: { startAdornment: <TerminalIcon fontSize="small" sx={{ mr: 1 }} /> } }}
                  >
                    {agentTools.terminals.map((terminal) => (
                      <MenuItem key={terminal.id} value={terminal.id}>
                        {terminal.label}
                      </MenuItem>
                    ))}
                  </TextField>
                  <TextField
                    select
                    label="Default TODO.md editor"
                    value={todoValue}
                    disabled={locked || todoEditors.length === 0}
                    helperText={todoEditors.length === 0 ? NO_TODO_EDITOR : "The project TODO menu lists this editor first."}
                    onChange={(event) => edit("todoEditorId", event.target.value)}
                    slotProps={{ input: { startAdornment: <ChecklistIcon fontSize="small" sx={{ mr: 1 }} /> } }}
                  >
                    {todoEditors.map((editor) => (
                      <MenuItem key={editor.id} value={editor.id}>
                        {editor.label}
                      </MenuItem>
                    ))}
                  </TextField>
                </Box>
                <Stack direction="row" spacing={1} sx={{ flexWrap: "wrap" }}>
                  {agentTools.agents.map((agent) => (
                    <Chip
                      key={agent.id}
                      variant="outlined"
                      color={agent.available ? "success" : "default"}
                      label={`${agent.label}: ${agent.available ? "available" : "not found"}`}
                    />
                  ))}
                </Stack>
                {argsField("copilotArgs", "GitHub Copilot parameters", "Example: --model gpt-5.6-sol", "copilot")}
                {argsField("claudeArgs", "Claude parameters", "Example: --permission-mode plan", "claude")}
                <Alert variant="outlined" severity="info">
                  Parameters are parsed as arguments, not as shell commands. Project paths and arguments are escaped by the
                  native launcher on each platform. Quillbox creates TODO.md only at the validated project root and never
                  overwrites it.
                </Alert>
                <Box>
                  <Unavailable reason={toolSettingsSaveReason(draft, agentTools, props.agentSettingsSaving, lock)}>
                    <Button
                      variant="contained"
                      startIcon={props.agentSettingsSaving ? <CircularProgress size={16} /> : <SaveIcon />}
                      onClick={saveTools}
                    >
                      Save tool settings
                    </Button>
                  </Unavailable>
                </Box>
              </>
            ) : (
              <Typography variant="body2" color="text.secondary">
                Loading terminal and agent settings…
              </Typography>
            )}
          </Stack>
        </Card>

        <Card label="Workspace folders">
          <CardHeader
            icon={<FolderCopyIcon color={props.rootErrors.length > 0 ? "error" : "primary"} />}
            title="Workspace folders"
            text="Direct child projects are discovered automatically. One workspace receives GitHub checkouts."
            action={
              <Unavailable reason={lock}>
                <Button variant="outlined" onClick={props.onManageWorkspaces}>
                  Manage workspaces
                </Button>
              </Unavailable>
            }
          />
          <Stack spacing={1.5} sx={{ mt: 2 }}>
            {settings ? (
              <>
                {settings.warning && <Alert severity="warning">{shownMessage(settings.warning)}</Alert>}
                <Alert variant="outlined" severity="info">
                  Quillbox monitors workspace folders but does not sync project files itself. A workspace may live inside{" "}
                  {wording.workspaceSyncPlaces}.
                </Alert>
                <Divider />
                {settings.roots.map((root) => {
                  const rootError = errorsById.get(root.id);
                  return (
                    <Box
                      key={root.id}
                      data-root-id={root.id}
                      sx={{ border: 1, borderColor: rootError ? "error.main" : "divider", borderRadius: 1, p: 1.5 }}
                    >
                      <Stack direction="row" spacing={1} sx={{ alignItems: "center" }}>
                        <Typography variant="subtitle2">{shownName(root.label)}</Typography>
                        {root.id === settings.defaultRootId && (
                          <Chip size="small" variant="outlined" color="primary" label="Checkout destination" />
                        )}
                      </Stack>
                      <RootPath path={root.path} error={rootError} />
                    </Box>
                  );
                })}
              </>
            ) : (
              <Typography variant="body2" color="text.secondary">
                Loading workspace settings…
              </Typography>
            )}
          </Stack>
        </Card>

        <UpdatesSection
          updaterState={props.updaterState}
          appMutationBusy={props.appMutationBusy}
          hasUnsavedToolChanges={dirty}
          onCheckForUpdates={props.onCheckForUpdates}
          onDownloadAndRestartUpdate={props.onDownloadAndRestartUpdate}
          onRestartUpdate={props.onRestartUpdate}
          onOpenToken={props.onOpenToken}
        />
      </Stack>
    </Box>
  );
}
