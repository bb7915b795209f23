// Saving and removing the GitHub token from the token dialog; failures go back to the dialog.
import { clearRepoCache, removeLegacyToken } from "../projects/preferences";
import type { RootContext } from "./context";
import { loadRepos } from "./loaders";

export async function saveToken(ctx: RootContext, token: string): Promise<void> {
  const login = await ctx.client.saveGithubToken(token);
  removeLegacyToken(ctx.storage);
  clearRepoCache(ctx.storage);
  ctx.set.login(login);
  ctx.set.repos(null);
  ctx.set.hasToken(true);
  ctx.set.tokenDialogOpen(false);
  void loadRepos(ctx);
}

export async function clearToken(ctx: RootContext): Promise<void> {
  await ctx.client.clearGithubToken();
  clearRepoCache(ctx.storage);
  ctx.set.hasToken(false);
  ctx.set.reposLoaded(false);
  ctx.set.login("");
  ctx.set.repos(null);
  ctx.set.tokenDialogOpen(false);
}
