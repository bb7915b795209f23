// Which rows are offered publishing to GitHub.
import type { ProjectRow } from "../projects/rows";

/// A local project without a repository whose folder has no Git yet or no origin remote. A folder
/// whose origin points elsewhere, and every row joined to a repository, is not publishable.
export function isPublishable(row: ProjectRow): boolean {
  return row.repo === null && row.local !== null && (row.status === "no-git" || row.status === "no-remote");
}
