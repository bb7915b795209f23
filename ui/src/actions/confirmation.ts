// Type-to-confirm for the two actions that cannot be undone here: deleting repositories on GitHub
// and moving local folders to the Trash.
import type { TrashTarget } from "../root/batchActions";
import { shownLocation, shownName } from "../shared/shownName";

/// One target is confirmed by its name as shown (what the user sees is what they type), several
/// by "{verb} {n}".
export function confirmationPhrase(names: readonly string[], verb: "delete" | "trash"): string {
  return names.length === 1 ? shownName(names[0]) : `${verb} ${names.length}`;
}

/// Exact and case-sensitive: no trimming, nothing extra.
export const confirmationMatches = (typed: string, phrase: string): boolean => typed === phrase;

export interface ConfirmationTexts {
  title: string;
  alert: string;
  phrase: string;
}

export function deleteReposTexts(names: readonly string[]): ConfirmationTexts {
  const one = names.length === 1;
  return {
    title: `Delete ${one ? shownName(names[0]) : `${names.length} repositories`} from GitHub?`,
    alert: `This permanently deletes the ${one ? "repository" : "repositories"} on GitHub — issues, wiki, releases, stars, everything. Local folders are not affected. There is no undo.`,
    phrase: confirmationPhrase(names, "delete"),
  };
}

/// `trashDestination` is the platform's name for the Trash ("desktop Trash" on Linux).
export function trashProjectsTexts(targets: readonly TrashTarget[], trashDestination: string): ConfirmationTexts {
  const one = targets.length === 1;
  return {
    title: `Move ${one ? shownName(targets[0].folder) : `${targets.length} local projects`} to Trash?`,
    alert: `This moves the selected local ${one ? "folder" : "folders"} to the ${trashDestination}. GitHub repositories are not affected.`,
    phrase: confirmationPhrase(
      targets.map((target) => target.folder),
      "trash",
    ),
  };
}

export const trashTargetLabel = (target: TrashTarget): string => shownLocation(target.rootLabel, target.folder);
