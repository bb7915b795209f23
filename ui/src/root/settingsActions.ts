// Saves of the workspace settings, the developer-tool settings and the organization document.
import { errorText } from "../shell/commandClient";
import type { AgentToolSettings, MetadataStore, WorkspaceSettings } from "../shell/records";
import type { RootContext } from "./context";

/// Rejects to the workspace dialog, which shows the message.
export async function saveWorkspaceSettings(ctx: RootContext, settings: WorkspaceSettings): Promise<void> {
  const saved = await ctx.client.saveWorkspaceSettings(settings);
  ctx.set.workspaceSettings(saved);
  await ctx.scans.fullScan();
}

export async function saveAgentTools(ctx: RootContext, settings: AgentToolSettings): Promise<void> {
  ctx.set.agentToolsSaving(true);
  try {
    const tools = await ctx.client.saveAgentToolSettings(settings);
    ctx.set.agentTools(tools);
    ctx.notify("Developer tool settings saved", "success");
  } catch (error) {
    const message = errorText(error);
    ctx.notify(message, "error");
    throw message;
  } finally {
    ctx.set.agentToolsSaving(false);
  }
}

export async function saveMetadata(ctx: RootContext, store: MetadataStore): Promise<void> {
  ctx.set.metadataSaving(true);
  try {
    let failure: string;
    try {
      ctx.set.metadataStore(await ctx.client.saveProjectMetadata(store));
      ctx.set.storageStatus(await ctx.client.projectMetadataStorageStatus());
      return;
    } catch (error) {
      failure = errorText(error);
    }
    let shown = failure;
    try {
      ctx.set.storageStatus(await ctx.client.projectMetadataStorageStatus());
    } catch (error) {
      shown = `${failure} Storage status could not be refreshed: ${errorText(error)}`;
    }
    ctx.notify(shown, "error");
    throw failure;
  } finally {
    ctx.set.metadataSaving(false);
  }
}
