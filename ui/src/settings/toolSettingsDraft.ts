// The settings view's working copy of the developer-tool settings.
import type { AgentToolSettings, AgentToolSettingsResponse } from "../shell/records";

/// Longest text the page accepts in one agent parameter field.
export const AGENT_ARGS_MAX_LENGTH = 2000;

/// A working copy differs when its JSON text does (the same fields in the same order).
export function isToolDraftDirty(draft: AgentToolSettings | null, saved: AgentToolSettings | null): boolean {
  if (!draft || !saved) return false;
  return JSON.stringify(draft) !== JSON.stringify(saved);
}

/// Why the working copy cannot be saved now; null when it can. `lock` is why navigation is locked.
export function toolSettingsSaveReason(
  draft: AgentToolSettings | null,
  agentTools: AgentToolSettingsResponse | null,
  saving: boolean,
  lock: string | null,
): string | null {
  if (!draft || !agentTools) return "Wait for the tool settings to load";
  if (saving) return "Wait for the tool settings to be saved";
  if (lock !== null) return lock;
  if (!isToolDraftDirty(draft, agentTools.settings)) return "Change a setting to save it";
  if (!agentTools.terminals.some((terminal) => terminal.id === draft.terminalId)) return "Choose a terminal";
  if (!agentTools.todoEditors.some((editor) => editor.id === draft.todoEditorId)) return "Choose a default TODO.md editor";
  return null;
}
