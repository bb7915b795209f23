// The page's own rules for a new repository's name and description. The backend decides in the
// end; these only gate buttons and suggest a starting name.
import type { ProjectRow } from "../projects/rows";

export const REPO_NAME_MAX = 100;
export const DESCRIPTION_MAX = 350;

const NAME_CHARACTERS = /^[A-Za-z0-9_.-]+$/;
const OTHER_CHARACTERS = /[^A-Za-z0-9_.-]+/g;

export function isValidRepoName(text: string): boolean {
  const name = text.trim();
  return name.length >= 1 && name.length <= REPO_NAME_MAX && name !== "." && name !== ".." && NAME_CHARACTERS.test(name);
}

/// The local folder's name made into a valid repository name, or "project" when nothing usable is left.
export function suggestRepoName(row: ProjectRow): string {
  const source = (row.local?.folder ?? row.name).trim();
  const suggestion = source
    .replace(OTHER_CHARACTERS, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, REPO_NAME_MAX);
  return isValidRepoName(suggestion) ? suggestion : "project";
}

/// Length in Unicode scalar values, as GitHub counts a description (an emoji is one, not two).
export function codePointLength(text: string): number {
  let count = 0;
  for (const _ of text) count += 1;
  return count;
}

export function isDescriptionTooLong(text: string): boolean {
  return codePointLength(text) > DESCRIPTION_MAX;
}

export function visibilityWord(isPrivate: boolean): "private" | "public" {
  return isPrivate ? "private" : "public";
}
