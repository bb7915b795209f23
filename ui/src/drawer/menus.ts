// The rules behind the TODO and coding-agent menus: what they offer, when they are usable and
// what their tooltips say.
import type { AgentOption, AgentSessionRecord, AgentToolSettingsResponse, EditorOption, LocalProjectRequest } from "../shell/records";
import { NO_TODO_EDITOR } from "../shared/unavailable";

export const MAX_SESSION_NAME = 120;

/// The configured TODO editor first, the others in the backend's order.
export function orderedTodoEditors(agentTools: AgentToolSettingsResponse | null): EditorOption[] {
  if (!agentTools) return [];
  const defaultId = agentTools.settings.todoEditorId;
  const preferred = agentTools.todoEditors.filter((editor) => editor.id === defaultId);
  return [...preferred, ...agentTools.todoEditors.filter((editor) => editor.id !== defaultId)];
}

export interface TodoMenuState {
  local: LocalProjectRequest | null;
  agentTools: AgentToolSettingsResponse | null;
  editorCount: number;
  ready: boolean;
  busy: boolean;
  pending: boolean;
}

export function todoTooltip(state: TodoMenuState): string {
  if (!state.local) return "Checkout this project first to create or open TODO.md";
  if (!state.agentTools) return "TODO editor settings are loading";
  if (state.editorCount === 0) return NO_TODO_EDITOR;
  if (!state.ready) return "Wait for the workspace scan to finish";
  if (state.busy) return state.pending ? "Opening TODO.md" : "Another TODO.md is opening";
  return "Create or open TODO.md";
}

export function todoButtonEnabled(state: TodoMenuState): boolean {
  return !!state.local && !!state.agentTools && state.editorCount > 0 && state.ready && !state.busy;
}

export interface AgentMenuState {
  local: LocalProjectRequest | null;
  agentTools: AgentToolSettingsResponse | null;
  busy: boolean;
  pending: boolean;
}

export function configuredTerminal(agentTools: AgentToolSettingsResponse | null) {
  return agentTools?.terminals.find((terminal) => terminal.id === agentTools.settings.terminalId) ?? null;
}

const usableAgents = (agentTools: AgentToolSettingsResponse | null): AgentOption[] =>
  agentTools?.agents.filter((agent) => agent.available) ?? [];

export function agentTooltip(state: AgentMenuState): string {
  if (state.pending) return "Opening coding-agent session";
  if (state.busy) return "Another coding-agent launch is in progress";
  if (!state.local) return "Open Agent requires a local project folder";
  if (!state.agentTools) return "Coding agent settings are loading";
  const terminal = configuredTerminal(state.agentTools);
  if (!terminal) return "Choose an installed terminal in Settings";
  if (usableAgents(state.agentTools).length === 0) return "Install GitHub Copilot CLI or Claude Code to open an agent";
  return `Open or resume a coding-agent session in ${terminal.label}`;
}

export function agentButtonEnabled(state: AgentMenuState): boolean {
  return !!state.local && !!configuredTerminal(state.agentTools) && usableAgents(state.agentTools).length > 0 && !state.busy;
}

export const agentHeading = (agent: AgentOption): string => (agent.available ? agent.label : `${agent.label} · not installed`);

export const newSessionTitle = (agentLabel: string | undefined): string => `New ${agentLabel || "coding-agent"} session`;

/// The remembered sessions of one agent, in the catalog's order.
export const sessionsOfAgent = (sessions: readonly AgentSessionRecord[], agent: string): AgentSessionRecord[] =>
  sessions.filter((session) => session.agent === agent);

export function lastOpenedText(lastOpenedAt: number, locales?: string | string[]): string {
  return `Last opened ${new Date(lastOpenedAt).toLocaleString(locales, { dateStyle: "medium", timeStyle: "short" })}`;
}
