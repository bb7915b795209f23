// Opening folders, addresses, Visual Studio Code and TODO.md. Failures show in the message bar.
import { errorText } from "../shell/commandClient";
import type { LocalProjectRequest } from "../shell/records";
import { profileUrl } from "../shared/github";
import type { RootContext } from "./context";
import { refreshActivity } from "./loaders";
import { shownName } from "../shared/shownName";

const local = (project: LocalProjectRequest): LocalProjectRequest => ({ rootId: project.rootId, folder: project.folder });

export async function openFolder(ctx: RootContext, project: LocalProjectRequest): Promise<void> {
  try {
    await ctx.client.openLocalFolder(local(project));
  } catch (error) {
    ctx.notify(errorText(error), "error");
  }
}

export async function openExternal(ctx: RootContext, url: string): Promise<void> {
  try {
    await ctx.client.openExternalUrl({ url });
  } catch (error) {
    ctx.notify(errorText(error), "error");
  }
}

export function openProfile(ctx: RootContext): Promise<void> {
  return openExternal(ctx, profileUrl(ctx.latest().login));
}

/// One open at a time, whichever project a second request names.
export async function openInVscode(ctx: RootContext, project: LocalProjectRequest): Promise<void> {
  if (ctx.marks.vscodeOpen) return;
  ctx.marks.vscodeOpen = true;
  ctx.set.vscodeLaunchProject(project);
  try {
    await ctx.client.openProjectEditor({ local: local(project), editor: "vscode" });
    ctx.notify(`Opened ${shownName(project.folder)} in Visual Studio Code`, "success");
  } catch (error) {
    ctx.notify(errorText(error), "error");
  } finally {
    ctx.marks.vscodeOpen = false;
    ctx.set.vscodeLaunchProject(null);
  }
}

export async function openTodo(ctx: RootContext, project: LocalProjectRequest, editor: string): Promise<void> {
  if (ctx.marks.todoOpen) return;
  ctx.marks.todoOpen = true;
  ctx.set.todoLaunchProject(project);
  try {
    const result = await ctx.client.openProjectTodo({ local: local(project), editor });
    ctx.notify(
      result.created
        ? `Created TODO.md and opened it in ${result.editorLabel}`
        : `Opened TODO.md in ${result.editorLabel}`,
      "success",
    );
    await refreshActivity(ctx, (message) => `TODO.md opened, but activity could not be refreshed: ${message}`);
  } catch (error) {
    ctx.notify(errorText(error), "error");
  } finally {
    ctx.marks.todoOpen = false;
    ctx.set.todoLaunchProject(null);
  }
}
