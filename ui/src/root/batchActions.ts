// Repository changes on GitHub and moves to the Trash, several items per request.
import { changeKey } from "../projects/rows";
import { writeRepoCache } from "../projects/preferences";
import { errorText } from "../shell/commandClient";
import type { Repo } from "../shell/records";
import { runBatch, summarizeBatch, type BatchResult } from "./batch";
import type { RootContext } from "./context";
import { refreshActivity, showRecorded } from "./loaders";
import { shownLocation } from "../shared/shownName";

type RepoChange =
  | { kind: "delete" }
  | { kind: "archive"; archived: boolean }
  | { kind: "visibility"; isPrivate: boolean };

function verbOf(change: RepoChange): string {
  switch (change.kind) {
    case "delete":
      return "Deleted";
    case "archive":
      return change.archived ? "Archived" : "Unarchived";
    case "visibility":
      return change.isPrivate ? "Made private" : "Made public";
  }
}

/// The repository list with the succeeded names changed as the batch did on GitHub.
export function applyRepoChange(repos: readonly Repo[], names: readonly string[], change: RepoChange): Repo[] {
  const done = new Set(names.map((name) => name.toLowerCase()));
  const hit = (repo: Repo) => done.has(repo.name.toLowerCase());
  switch (change.kind) {
    case "delete":
      return repos.filter((repo) => !hit(repo));
    case "archive":
      return repos.map((repo) => (hit(repo) ? { ...repo, isArchived: change.archived } : repo));
    case "visibility":
      return repos.map((repo) => (hit(repo) ? { ...repo, isPrivate: change.isPrivate } : repo));
  }
}

export async function changeRepos(ctx: RootContext, names: string[], change: RepoChange): Promise<BatchResult<string>> {
  const owner = ctx.latest().login;
  const verb = verbOf(change);
  ctx.set.applyingChanges(true);
  try {
    const result = await runBatch(names, async (name) => {
      switch (change.kind) {
        case "delete":
          await ctx.client.deleteRepo({ owner, name });
          await showRecorded(ctx);
          return;
        case "archive":
          return ctx.client.setArchived({ owner, name, archived: change.archived });
        case "visibility":
          return ctx.client.setPrivate({ owner, name, isPrivate: change.isPrivate });
      }
    });
    const repos = applyRepoChange(ctx.latest().repos ?? [], result.ok, change);
    ctx.set.repos(repos);
    try {
      writeRepoCache({ login: ctx.latest().login, repos }, ctx.storage);
    } catch (error) {
      ctx.notify(errorText(error), "error");
    }
    const summary = summarizeBatch(result, verb);
    ctx.notify(summary.message, summary.severity);
    await refreshActivity(ctx, (message) => `${verb} finished, but the activity log could not be refreshed: ${message}`);
    return result;
  } finally {
    ctx.set.applyingChanges(false);
  }
}

/// A project the projects view asks to move to the Trash.
export interface TrashTarget {
  projectId: string;
  rootId: string;
  rootLabel: string;
  folder: string;
}

/// Moves the folders one at a time; answers the ids of the projects that moved.
export async function trashLocal(ctx: RootContext, targets: TrashTarget[]): Promise<string[]> {
  const byKey = new Map<string, TrashTarget>();
  for (const target of targets) if (!byKey.has(changeKey(target))) byKey.set(changeKey(target), target);
  ctx.set.applyingChanges(true);
  try {
    const result = await runBatch(
      [...byKey.keys()],
      async (key) => {
        const target = byKey.get(key)!;
        await ctx.client.trashLocalProject({ rootId: target.rootId, folder: target.folder });
        await showRecorded(ctx);
      },
      1,
    );
    const moved = new Set(result.ok);
    ctx.scans.removeEntries((entry) => !moved.has(changeKey(entry)));
    const summary = summarizeBatch(result, "Moved to Trash", "folder", (key) => {
      const target = byKey.get(key)!;
      return shownLocation(target.rootLabel, target.folder);
    });
    ctx.notify(summary.message, summary.severity);
    if (moved.size > 0) await ctx.scans.fullScan();
    await refreshActivity(ctx, (message) => `The Trash operation finished, but the activity log could not be refreshed: ${message}`);
    return result.ok.map((key) => byKey.get(key)!.projectId);
  } finally {
    ctx.set.applyingChanges(false);
  }
}
