// The loads the root runs at start-up and on refresh.
import { clearRepoCache, writeRepoCache } from "../projects/preferences";
import { errorText } from "../shell/commandClient";
import type { RootContext } from "./context";
import { bootstrapToken } from "./tokenBootstrap";
import { shownMessage } from "../shared/shownName";

export async function loadAgentTools(ctx: RootContext): Promise<void> {
  ctx.set.agentToolsLoading(true);
  try {
    const tools = await ctx.client.loadAgentToolSettings();
    if (!ctx.mounted()) return;
    ctx.set.agentTools(tools);
    if (tools.warning) ctx.notify(shownMessage(tools.warning), "warning");
  } catch (error) {
    if (ctx.mounted()) ctx.notify(errorText(error), "error");
  } finally {
    ctx.set.agentToolsLoading(false);
  }
}

/// Asks which editors are installed; only the newest probe's answer counts.
export async function probeEditors(ctx: RootContext): Promise<void> {
  const number = ++ctx.marks.editorProbe;
  const newest = () => ctx.mounted() && number === ctx.marks.editorProbe;
  ctx.set.vscodeDetecting(true);
  try {
    const editors = await ctx.client.availableProjectEditors();
    if (newest()) ctx.set.vscodeAvailable(editors.some((editor) => editor.id === "vscode"));
  } catch (error) {
    if (newest()) {
      ctx.set.vscodeAvailable(false);
      ctx.notify(errorText(error), "error");
    }
  } finally {
    if (newest()) ctx.set.vscodeDetecting(false);
  }
}

export async function loadWorkspaceSettings(ctx: RootContext): Promise<void> {
  try {
    const settings = await ctx.client.loadWorkspaceSettings();
    if (!ctx.mounted()) return;
    ctx.set.workspaceSettings(settings);
    if (settings.warning) ctx.notify(shownMessage(settings.warning), "warning");
  } catch (error) {
    if (ctx.mounted()) ctx.notify(errorText(error), "error");
  }
}

/// Loads the organization document, then its storage status.
export async function loadOrganization(ctx: RootContext): Promise<void> {
  ctx.set.storageStatus(null);
  ctx.set.storageStatusLoading(true);
  let loadError: string | null = null;
  try {
    const store = await ctx.client.loadProjectMetadata();
    if (!ctx.mounted()) return;
    ctx.set.metadataStore(store);
  } catch (error) {
    if (!ctx.mounted()) return;
    loadError = errorText(error);
    ctx.set.metadataStore(null);
  }
  try {
    const status = await ctx.client.projectMetadataStorageStatus();
    if (!ctx.mounted()) return;
    ctx.set.storageStatus(status);
    ctx.set.storageStatusLoading(false);
    if (loadError !== null) ctx.notify(loadError, "error");
    else if (status.warning) ctx.notify(shownMessage(status.warning), "warning");
  } catch (error) {
    if (!ctx.mounted()) return;
    ctx.set.storageStatusLoading(false);
    const statusError = errorText(error);
    ctx.notify(loadError === null ? statusError : `${loadError} Storage status could not be loaded: ${statusError}`, "error");
  }
}

/// Reloads the catalog; answers the failure's message, or null.
export async function reloadCatalog(ctx: RootContext): Promise<string | null> {
  const number = ++ctx.marks.catalogReload;
  try {
    const catalog = await ctx.client.loadProjectCatalog();
    // Reloads overlap while a batch records one entry after another: an older answer never
    // replaces a newer one.
    if (ctx.mounted() && number > ctx.marks.catalogShown) {
      ctx.marks.catalogShown = number;
      ctx.set.catalog(catalog);
    }
    return null;
  } catch (error) {
    return errorText(error);
  }
}

/// A catalog reload whose failure is shown as an error.
export async function loadCatalog(ctx: RootContext): Promise<void> {
  const failure = await reloadCatalog(ctx);
  if (failure !== null && ctx.mounted()) ctx.notify(failure, "error");
}

/// A catalog reload after one item of a batch, so that its activity entry is in the log as soon as
/// it is recorded, not once the whole batch (and a rescan) has run. A failure is left to the
/// batch's own reload at its end, which reports it.
export async function showRecorded(ctx: RootContext): Promise<void> {
  await reloadCatalog(ctx);
}

/// A failed catalog reload after an action is a warning; it never undoes the action's success.
export function warnUnrefreshed(ctx: RootContext, failure: string | null, sentence: (message: string) => string): void {
  if (failure !== null && ctx.mounted()) ctx.notify(sentence(failure), "warning");
}

/// A catalog reload after an action, its failure a warning.
export async function refreshActivity(ctx: RootContext, sentence: (message: string) => string): Promise<void> {
  warnUnrefreshed(ctx, await reloadCatalog(ctx), sentence);
}

export async function loadRepos(ctx: RootContext): Promise<void> {
  ctx.set.reposRefreshing(true);
  ctx.set.reposLoaded(false);
  try {
    const listing = await ctx.client.fetchAllRepos();
    if (!ctx.mounted()) return;
    ctx.set.login(listing.login);
    ctx.set.repos(listing.repos);
    ctx.set.reposLoaded(true);
    writeRepoCache({ login: listing.login, repos: listing.repos }, ctx.storage);
  } catch (error) {
    if (ctx.mounted()) ctx.notify(errorText(error), "error");
  } finally {
    ctx.set.reposRefreshing(false);
  }
}

export async function runTokenBootstrap(ctx: RootContext): Promise<void> {
  const outcome = await bootstrapToken(ctx.storage, ctx.client);
  if (!ctx.mounted()) return;
  if (outcome.error !== null) ctx.notify(outcome.error, "error");
  if (outcome.login !== null) ctx.set.login(outcome.login);
  ctx.set.hasToken(outcome.hasToken);
  if (!outcome.hasToken) {
    ctx.set.tokenDialogOpen(true);
    clearRepoCache(ctx.storage);
    ctx.set.login("");
    ctx.set.repos(null);
    return;
  }
  await loadRepos(ctx);
}

/// The account menu's and the views' refresh; the workspace settings and updates are not reloaded.
export function refreshAll(ctx: RootContext): void {
  if (ctx.latest().hasToken === true) void loadRepos(ctx);
  void ctx.scans.fullScan();
  void loadCatalog(ctx);
  void loadAgentTools(ctx);
  void probeEditors(ctx);
  void loadOrganization(ctx);
}
