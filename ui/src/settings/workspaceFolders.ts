// Edits of the workspace folders dialog's working copy. The backend validates and normalizes the
// saved settings; the page refuses only an exact duplicate path and removing the last root.
import type { WorkspaceRoot, WorkspaceSettings } from "../shell/records";

export const DUPLICATE_WORKSPACE_MESSAGE = "That workspace is already monitored.";

/// The last non-empty component between "/" separators, or "Workspace" when there is none.
export function workspaceLabelFromPath(path: string): string {
  const parts = path.split("/").filter((part) => part !== "");
  return parts.at(-1) ?? "Workspace";
}

export function cloneWorkspaceSettings(settings: WorkspaceSettings): WorkspaceSettings {
  return { ...settings, roots: settings.roots.map((root) => ({ ...root })) };
}

export type AddWorkspaceResult = { settings: WorkspaceSettings } | { error: string };

export function addWorkspaceRoot(
  settings: WorkspaceSettings,
  path: string,
  newId: () => string = () => crypto.randomUUID(),
): AddWorkspaceResult {
  if (settings.roots.some((root) => root.path === path)) return { error: DUPLICATE_WORKSPACE_MESSAGE };
  const root: WorkspaceRoot = { id: newId().toLowerCase(), label: workspaceLabelFromPath(path), path };
  return { settings: { ...settings, roots: [...settings.roots, root] } };
}

export function canRemoveWorkspaceRoot(settings: WorkspaceSettings): boolean {
  return settings.roots.length > 1;
}

/// Removing the default root makes the first remaining root the default; the last root stays.
export function removeWorkspaceRoot(settings: WorkspaceSettings, id: string): WorkspaceSettings {
  if (!canRemoveWorkspaceRoot(settings)) return settings;
  const roots = settings.roots.filter((root) => root.id !== id);
  const defaultRootId = settings.defaultRootId === id ? (roots[0]?.id ?? settings.defaultRootId) : settings.defaultRootId;
  return { ...settings, roots, defaultRootId };
}

export function renameWorkspaceRoot(settings: WorkspaceSettings, id: string, label: string): WorkspaceSettings {
  return { ...settings, roots: settings.roots.map((root) => (root.id === id ? { ...root, label } : root)) };
}

export function setDefaultWorkspaceRoot(settings: WorkspaceSettings, id: string): WorkspaceSettings {
  return { ...settings, defaultRootId: id };
}
