// The activity history's labels, order and times. Stamps come in seconds from older catalogs and in
// milliseconds from newer ones; ordering and display both go through the same time rule.
import type { ActivityEntry } from "../shell/records";
import { shownMessage } from "../shared/shownName";
import { compareTimes, toMillis } from "../shared/time";

export const activityActionLabels: Readonly<Record<string, string>> = Object.freeze({
  "automatic-matching": "Automatic matching restored",
  "catalog-recovery": "Catalog recovered",
  "delete-github": "GitHub repository deleted",
  "git-init": "Git repository initialized",
  "open-agent": "Coding agent opened",
  "open-todo": "Project TODO opened",
  "trash-local": "Project moved to Trash",
  checkout: "Repository checked out",
  link: "Project linked",
  protect: "Project protected",
  publish: "Project published",
  unlink: "Automatic matching disabled",
  unprotect: "Project protection removed",
});

/// The label of a known action; own keys only, so "constructor" or "toString" are unknown actions.
export const knownActivityLabel = (action: string): string | null =>
  Object.prototype.hasOwnProperty.call(activityActionLabels, action) ? activityActionLabels[action] : null;

/// Unknown actions show their raw id.
export const activityLabel = (action: string): string => knownActivityLabel(action) ?? shownMessage(action);

/// A sorted copy, newest first by the normalised time; equal times keep the catalog's order.
export function sortActivity(entries: readonly ActivityEntry[]): ActivityEntry[] {
  return [...entries].sort((a, b) => compareTimes(b.timestamp, a.timestamp));
}

export const hasTrashEntry = (entries: readonly ActivityEntry[]): boolean => entries.some((entry) => entry.action === "trash-local");

/// The info alert; `trashRestoreSentence` is the platform's sentence on restoring from the Trash.
export function activityNote(hasTrash: boolean, trashRestoreSentence: string): string {
  const base = "These are completed actions kept for reference, not pending tasks. No action is normally required.";
  return `${base}${hasTrash ? ` ${trashRestoreSentence}` : ""} GitHub deletions cannot be restored here.`;
}

export const isSuccessOutcome = (outcome: string): boolean => outcome.toLowerCase() === "success";

/// The system locale's date and time; "" for a stamp that holds no time.
export function formatActivityTime(timestamp: number, locales?: string | string[]): string {
  const millis = toMillis(timestamp);
  return millis === null ? "" : new Date(millis).toLocaleString(locales);
}
