// Starting or resuming a coding-agent session in a terminal.
import { errorText } from "../shell/commandClient";
import type { AgentLaunchResult, LaunchProjectAgentRequest, LocalProjectRequest } from "../shell/records";
import type { RootContext } from "./context";
import { reloadCatalog } from "./loaders";
import { shownMessage } from "../shared/shownName";

export type AgentLaunchOptions = { action: "new"; name: string } | { action: "resume"; sessionId: string } | { action: "picker" };

/// Identifies the launch in progress; rows find their own by the prefix `launchKeyPrefix`.
export function agentLaunchKey(project: LocalProjectRequest, agent: string, options: AgentLaunchOptions): string {
  const last = options.action === "resume" ? options.sessionId : options.action === "new" ? options.name : "external";
  return [project.rootId, project.folder, agent, options.action, last].join("\u0000");
}

export function launchKeyPrefix(project: LocalProjectRequest): string {
  return `${project.rootId}\u0000${project.folder}\u0000`;
}

export function launchRequest(project: LocalProjectRequest, agent: string, options: AgentLaunchOptions): LaunchProjectAgentRequest {
  const local = { rootId: project.rootId, folder: project.folder };
  switch (options.action) {
    case "new":
      return { local, agent, action: "new", name: options.name };
    case "resume":
      return { local, agent, action: "resume", sessionId: options.sessionId };
    case "picker":
      return { local, agent, action: "picker" };
  }
}

export function launchText(result: AgentLaunchResult): string {
  const { agentLabel, terminalLabel } = result;
  const sessionName = shownMessage(result.sessionName ?? "");
  if (result.action === "new") return `Opened new ${agentLabel} session “${sessionName}” in ${terminalLabel}`;
  if (result.action === "resume") return `Resumed ${agentLabel} session “${sessionName}” in ${terminalLabel}`;
  return `Opened the ${agentLabel} session picker in ${terminalLabel}`;
}

export async function launchAgent(
  ctx: RootContext,
  project: LocalProjectRequest,
  agent: string,
  options: AgentLaunchOptions,
): Promise<void> {
  if (ctx.marks.agentLaunch) return;
  ctx.marks.agentLaunch = true;
  ctx.set.agentLaunchKey(agentLaunchKey(project, agent, options));
  try {
    const result = await ctx.client.launchProjectAgent(launchRequest(project, agent, options));
    const refreshFailure = await reloadCatalog(ctx);
    const note =
      result.warning !== null
        ? shownMessage(result.warning)
        : refreshFailure === null
          ? null
          : `Quillbox could not refresh the session history: ${refreshFailure}`;
    const text = launchText(result);
    if (note) ctx.notify(`${text}. ${note}`, "warning");
    else ctx.notify(text, "success");
  } catch (error) {
    ctx.notify(errorText(error), "error");
  } finally {
    ctx.marks.agentLaunch = false;
    ctx.set.agentLaunchKey(null);
  }
}
