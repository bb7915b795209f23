// Starts a new, remembered or external coding-agent session for a local project.
import { Fragment, memo, useState } from "react";
import Button from "@mui/material/Button";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import Divider from "@mui/material/Divider";
import ListItemText from "@mui/material/ListItemText";
import ListSubheader from "@mui/material/ListSubheader";
import Menu from "@mui/material/Menu";
import MenuItem from "@mui/material/MenuItem";
import { Icon } from "../shared/controls";
import { SmartToy } from "../shared/iconPaths";
import type { AgentOption, AgentSessionRecord, AgentToolSettingsResponse, LocalProjectRequest } from "../shell/records";
import type { AgentLaunchOptions } from "../root/agentLaunch";
import { agentButtonEnabled, agentHeading, agentTooltip, lastOpenedText, MAX_SESSION_NAME, newSessionTitle, sessionsOfAgent } from "./menus";
import { MenuButton } from "./MenuButton";
import { useOpenedOnce } from "../shared/openedOnce";
import { Unavailable } from "../shared/LazyTooltip";
import { NO_LOCAL_FOLDER, WORK_RUNNING_REASON } from "../shared/unavailable";
import { shownMessage } from "../shared/shownName";
import { DraftField } from "../shared/DraftField";

export interface AgentLaunchMenuProps {
  /// Its button's place in the Tab order: -1 inside the projects table, which is one Tab stop.
  tabIndex?: number;
  projectName: string;
  local: LocalProjectRequest | null;
  agentTools: AgentToolSettingsResponse | null;
  sessions: readonly AgentSessionRecord[];
  busy: boolean;
  pending: boolean;
  onLaunch: (local: LocalProjectRequest, agent: string, options: AgentLaunchOptions) => void;
}

export const AgentLaunchMenu = memo(function AgentLaunchMenu({ projectName, local, agentTools, sessions, busy, pending, onLaunch, tabIndex }: AgentLaunchMenuProps) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  // The agent stays while the dialog fades out, so its title does not change as it closes.
  const [dialogAgent, setDialogAgent] = useState<AgentOption | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [name, setName] = useState("");
  const state = { local, agentTools, busy, pending };
  const enabled = agentButtonEnabled(state);
  const menuMounted = useOpenedOnce(anchor !== null);
  const dialogMounted = useOpenedOnce(dialogOpen);

  const launch = (agent: string, options: AgentLaunchOptions) => {
    setAnchor(null);
    if (local) onLaunch(local, agent, options);
  };
  const trimmed = name.trim();
  // Enter in the name field creates the session only when the button would.
  const createReason = busy ? WORK_RUNNING_REASON : trimmed === "" ? "Enter a session name first" : null;
  const submit = () => {
    if (!local || !dialogAgent || !dialogOpen || createReason !== null) return;
    const agent = dialogAgent.id;
    setDialogOpen(false);
    setName("");
    onLaunch(local, agent, { action: "new", name: trimmed });
  };

  return (
    <MenuButton
      label={`Open coding agent for ${projectName}`}
      tooltip={agentTooltip(state)}
      enabled={enabled}
      pending={pending}
      icon={<Icon drawing={SmartToy} fontSize="small" color={enabled ? "secondary" : "disabled"} />}
      open={anchor !== null}
      onOpen={setAnchor}
      tabIndex={tabIndex}
    >
      {menuMounted && (
        <Menu
          open={anchor !== null}
          anchorEl={anchor}
          onClose={() => setAnchor(null)}
          // Unavailable entries stay within the arrows' reach, to say why.
          slotProps={{ paper: { sx: { minWidth: 330, maxWidth: 440 } }, list: { disabledItemsFocusable: true } }}
        >
          {(agentTools?.agents ?? []).map((agent, index) => {
            const reason = !local ? NO_LOCAL_FOLDER : !agent.available ? `Install ${agent.label} to use it` : busy ? WORK_RUNNING_REASON : null;
            return (
              <Fragment key={agent.id}>
                {index > 0 && <Divider />}
                <ListSubheader role="presentation" sx={{ lineHeight: "32px" }}>{agentHeading(agent)}</ListSubheader>
                <Unavailable reason={reason}>
                  <MenuItem
                    onClick={() => {
                      setAnchor(null);
                      setName("");
                      setDialogAgent(agent);
                      setDialogOpen(true);
                    }}
                  >
                    <ListItemText primary="New named session" secondary="Create and remember an exact session ID" />
                  </MenuItem>
                </Unavailable>
                {sessionsOfAgent(sessions, agent.id).map((session) => (
                  <Unavailable key={session.id} reason={reason}>
                    <MenuItem onClick={() => launch(agent.id, { action: "resume", sessionId: session.id })}>
                      <ListItemText
                        primary={shownMessage(session.name)}
                        secondary={lastOpenedText(session.lastOpenedAt)}
                        sx={{ display: "flex", alignItems: "baseline", gap: 1, "& > *": { whiteSpace: "nowrap" } }}
                        slotProps={{ primary: { noWrap: true } }}
                      />
                    </MenuItem>
                  </Unavailable>
                ))}
                <Unavailable reason={reason}>
                  <MenuItem onClick={() => launch(agent.id, { action: "picker" })}>
                    <ListItemText primary="Choose external session…" secondary="Use the agent's native session picker" />
                  </MenuItem>
                </Unavailable>
              </Fragment>
            );
          })}
        </Menu>
      )}
      {dialogMounted && (
        <Dialog
          open={dialogOpen}
          onClose={() => {
            if (!busy) setDialogOpen(false);
          }}
          maxWidth="xs"
          fullWidth
        >
          <DialogTitle>{newSessionTitle(dialogAgent?.label)}</DialogTitle>
          <DialogContent>
            <DraftField
              autoFocus
              fullWidth
              margin="dense"
              label="Session name"
              value={name}
              onChange={(event) => setName(event.target.value.slice(0, MAX_SESSION_NAME))}
              onKeyDown={(event) => {
                if (event.key === "Enter") {
                  event.preventDefault();
                  submit();
                }
              }}
              helperText="Quillbox stores the generated session ID locally for exact resumption."
              slotProps={{ htmlInput: { maxLength: MAX_SESSION_NAME } }}
            />
          </DialogContent>
          <DialogActions>
            <Unavailable reason={busy ? WORK_RUNNING_REASON : null}>
              <Button onClick={() => setDialogOpen(false)}>Cancel</Button>
            </Unavailable>
            <Unavailable reason={createReason}>
              <Button variant="contained" onClick={submit}>
                Create session
              </Button>
            </Unavailable>
          </DialogActions>
        </Dialog>
      )}
    </MenuButton>
  );
});
