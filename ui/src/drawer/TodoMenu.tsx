// Opens or creates a project's TODO.md in one of the installed editors.
import { useState, type SyntheticEvent } from "react";
import CircularProgress from "@mui/material/CircularProgress";
import IconButton from "@mui/material/IconButton";
import ListItemText from "@mui/material/ListItemText";
import Menu from "@mui/material/Menu";
import MenuItem from "@mui/material/MenuItem";
import Tooltip from "@mui/material/Tooltip";
import ChecklistIcon from "@mui/icons-material/Checklist";
import type { AgentToolSettingsResponse, LocalProjectRequest } from "../shell/records";
import { orderedTodoEditors, todoButtonEnabled, todoTooltip } from "./menus";

export interface TodoMenuProps {
  projectName: string;
  local: LocalProjectRequest | null;
  agentTools: AgentToolSettingsResponse | null;
  ready: boolean;
  busy: boolean;
  pending: boolean;
  onOpen: (local: LocalProjectRequest, editor: string) => void;
}

// The menu sits inside clickable table rows: nothing here may reach the row.
const stop = (event: SyntheticEvent) => event.stopPropagation();

export function TodoMenu({ projectName, local, agentTools, ready, busy, pending, onOpen }: TodoMenuProps) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const editors = orderedTodoEditors(agentTools);
  const state = { local, agentTools, editorCount: editors.length, ready, busy, pending };
  const defaultId = agentTools?.settings.todoEditorId;
  const itemsDisabled = !local || !ready || busy;

  return (
    <span onClick={stop} onKeyDown={stop} style={{ display: "inline-flex" }}>
      <Tooltip title={todoTooltip(state)} describeChild>
        <span style={{ display: "inline-flex" }}>
          <IconButton
            size="small"
            sx={{ p: 0.25 }}
            aria-label={`Open TODO.md for ${projectName}`}
            aria-haspopup="menu"
            disabled={!todoButtonEnabled(state)}
            onClick={(event) => setAnchor(event.currentTarget)}
          >
            {pending ? <CircularProgress size={14} /> : <ChecklistIcon fontSize="small" color={todoButtonEnabled(state) ? "warning" : "disabled"} />}
          </IconButton>
        </span>
      </Tooltip>
      <Menu open={anchor !== null} anchorEl={anchor} onClose={() => setAnchor(null)}>
        {editors.map((editor) => (
          <MenuItem
            key={editor.id}
            disabled={itemsDisabled}
            onClick={() => {
              setAnchor(null);
              if (local) onOpen(local, editor.id);
            }}
          >
            <ListItemText primary={editor.label} secondary={editor.id === defaultId ? "Default from Settings" : undefined} />
          </MenuItem>
        ))}
      </Menu>
    </span>
  );
}
