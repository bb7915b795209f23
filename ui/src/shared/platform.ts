// Texts that name the desktop the page runs on. The backend reports its platform with the
// developer-tool settings; until that answer arrives the browser's own platform decides. On macOS
// (and anywhere but Linux) the original texts stand.

export type PlatformFamily = "mac" | "linux" | "other";

function familyOf(name: string): PlatformFamily | null {
  const lower = name.toLowerCase();
  if (lower.startsWith("mac")) return "mac";
  if (lower.includes("linux")) return "linux";
  return null;
}

/// `backendPlatform` is the `platform` of the developer-tool settings answer, when known.
export function platformFamily(
  backendPlatform: string | null | undefined,
  navigatorPlatform: string = globalThis.navigator?.platform ?? "",
): PlatformFamily {
  if (backendPlatform) return familyOf(backendPlatform) ?? "other";
  return familyOf(navigatorPlatform) ?? "other";
}

export interface PlatformWording {
  /// Ends the filter chips' tooltips: "Filter only {label}. {additiveHint}."
  additiveHint: string;
  /// Where "move to Trash" sends a folder, inside the Trash dialog's warning.
  trashDestination: string;
  /// Added to the activity history's note when a folder was moved to the Trash.
  trashRestoreSentence: string;
  /// Opens the storage card's note on where portfolio data syncs.
  storageDetectionSentence: string;
  /// Completes "A workspace may live inside …." on the workspace card.
  workspaceSyncPlaces: string;
  /// CSS font stack for monospaced text.
  monospaceStack: string;
}

const MAC_WORDING: PlatformWording = {
  additiveHint: "Hold Command or Control to add it",
  trashDestination: "operating system Trash or Recycle Bin",
  trashRestoreSentence:
    "Local folders moved to Trash can be restored through Finder on macOS, the Recycle Bin on Windows, or your Linux desktop's Trash.",
  storageDetectionSentence: "Quillbox auto-detects iCloud Drive on macOS and OneDrive on Windows.",
  workspaceSyncPlaces: "iCloud Drive, Google Drive, Dropbox, or another mounted sync provider",
  monospaceStack: "ui-monospace, SFMono-Regular, Menlo, monospace",
};

const LINUX_WORDING: PlatformWording = {
  additiveHint: "Hold Ctrl to add it",
  trashDestination: "desktop Trash",
  trashRestoreSentence: "Local folders moved to Trash can be restored from your desktop's Trash.",
  storageDetectionSentence:
    "On Linux, Quillbox uses iCloud Drive only when its folder exists at ~/Library/Mobile Documents/com~apple~CloudDocs; otherwise portfolio data stays in local app data.",
  workspaceSyncPlaces: "a synced folder (Dropbox, Nextcloud, a mounted Google Drive or another sync client)",
  monospaceStack: 'ui-monospace, SFMono-Regular, Menlo, "DejaVu Sans Mono", "Liberation Mono", monospace',
};

export function platformWording(family: PlatformFamily): PlatformWording {
  return family === "linux" ? LINUX_WORDING : MAC_WORDING;
}

/// A click that adds to a filter instead of replacing it: Ctrl or Command (Meta) held.
export function isAdditiveClick(event: { ctrlKey: boolean; metaKey: boolean }): boolean {
  return event.ctrlKey || event.metaKey;
}
