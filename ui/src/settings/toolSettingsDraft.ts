// The settings view's working copy of the developer-tool settings.
import type { AgentToolSettings, AgentToolSettingsResponse } from "../shell/records";

/// Longest text the page accepts in one agent parameter field.
export const AGENT_ARGS_MAX_LENGTH = 2000;

/// A working copy differs when its JSON text does (the same fields in the same order).
export function isToolDraftDirty(draft: AgentToolSettings | null, saved: AgentToolSettings | null): boolean {
  if (!draft || !saved) return false;
  return JSON.stringify(draft) !== JSON.stringify(saved);
}

export function canSaveToolSettings(
  draft: AgentToolSettings | null,
  agentTools: AgentToolSettingsResponse | null,
  saving: boolean,
  navigationLocked: boolean,
): boolean {
  if (!draft || !agentTools || saving || navigationLocked) return false;
  return (
    isToolDraftDirty(draft, agentTools.settings) &&
    agentTools.terminals.some((terminal) => terminal.id === draft.terminalId) &&
    agentTools.todoEditors.some((editor) => editor.id === draft.todoEditorId)
  );
}
