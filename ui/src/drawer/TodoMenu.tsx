// Opens or creates a project's TODO.md in one of the installed editors.
import { useState } from "react";
import ListItemText from "@mui/material/ListItemText";
import Menu from "@mui/material/Menu";
import MenuItem from "@mui/material/MenuItem";
import { Icon } from "../shared/controls";
import { Checklist } from "../shared/iconPaths";
import type { AgentToolSettingsResponse, LocalProjectRequest } from "../shell/records";
import { orderedTodoEditors, todoButtonEnabled, todoTooltip } from "./menus";
import { MenuButton } from "./MenuButton";
import { useOpenedOnce } from "../shared/openedOnce";
import { Unavailable } from "../shared/LazyTooltip";
import { localActionReason, NO_LOCAL_FOLDER } from "../shared/unavailable";

export interface TodoMenuProps {
  /// Its button's place in the Tab order: -1 inside the projects table, which is one Tab stop.
  tabIndex?: number;
  projectName: string;
  local: LocalProjectRequest | null;
  agentTools: AgentToolSettingsResponse | null;
  ready: boolean;
  busy: boolean;
  pending: boolean;
  onOpen: (local: LocalProjectRequest, editor: string) => void;
}

export function TodoMenu({ projectName, local, agentTools, ready, busy, pending, onOpen, tabIndex }: TodoMenuProps) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const editors = orderedTodoEditors(agentTools);
  const state = { local, agentTools, editorCount: editors.length, ready, busy, pending };
  const defaultId = agentTools?.settings.todoEditorId;
  const enabled = todoButtonEnabled(state);
  const itemsReason = local ? localActionReason(ready, busy) : NO_LOCAL_FOLDER;
  const menuMounted = useOpenedOnce(anchor !== null);

  return (
    <MenuButton
      label={`Open TODO.md for ${projectName}`}
      tooltip={todoTooltip(state)}
      enabled={enabled}
      pending={pending}
      icon={<Icon drawing={Checklist} fontSize="small" color={enabled ? "warning" : "disabled"} />}
      open={anchor !== null}
      onOpen={setAnchor}
      tabIndex={tabIndex}
    >
      {menuMounted && (
        // Unavailable entries stay within the arrows' reach, to say why.
        <Menu open={anchor !== null} anchorEl={anchor} onClose={() => setAnchor(null)} slotProps={{ list: { disabledItemsFocusable: true } }}>
          {editors.map((editor) => (
            <Unavailable key={editor.id} reason={itemsReason}>
              <MenuItem
                onClick={() => {
                  setAnchor(null);
                  if (local) onOpen(local, editor.id);
                }}
              >
                <ListItemText primary={editor.label} secondary={editor.id === defaultId ? "Default from Settings" : undefined} />
              </MenuItem>
            </Unavailable>
          ))}
        </Menu>
      )}
    </MenuButton>
  );
}
