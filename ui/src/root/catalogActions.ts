// Links and protections: each answer is the whole updated catalog.
import { errorText } from "../shell/commandClient";
import type { LocalProjectRequest, ProjectCatalog, RepoRequest } from "../shell/records";
import type { RootContext } from "./context";

export const LOGIN_REQUIRED = "A GitHub account is required to manage project links";

const local = (project: LocalProjectRequest): LocalProjectRequest => ({ rootId: project.rootId, folder: project.folder });

async function changeCatalog(ctx: RootContext, change: () => Promise<ProjectCatalog>): Promise<void> {
  ctx.set.catalogSaving(true);
  try {
    ctx.set.catalog(await change());
  } catch (error) {
    const message = errorText(error);
    ctx.notify(message, "error");
    throw message;
  } finally {
    ctx.set.catalogSaving(false);
  }
}

/// `repository` null turns automatic matching off for the project.
export async function setProjectLink(ctx: RootContext, project: LocalProjectRequest, repository: string | null): Promise<void> {
  const owner = ctx.latest().login;
  if (!owner) throw LOGIN_REQUIRED;
  await changeCatalog(ctx, () => ctx.client.setProjectLink({ owner, local: local(project), repository }));
}

export async function clearProjectLink(ctx: RootContext, project: LocalProjectRequest): Promise<void> {
  const owner = ctx.latest().login;
  if (!owner) throw LOGIN_REQUIRED;
  await changeCatalog(ctx, () => ctx.client.clearProjectLink({ owner, local: local(project), repository: null }));
}

export async function saveProjectProtection(
  ctx: RootContext,
  project: LocalProjectRequest | null,
  github: RepoRequest | null,
  isProtected: boolean,
  reason: string | null,
): Promise<void> {
  await changeCatalog(ctx, () =>
    ctx.client.setProjectProtection({ local: project ? local(project) : null, github, isProtected, reason }),
  );
}
