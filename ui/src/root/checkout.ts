// Cloning one of the account's repositories into the default workspace root.
import { errorText } from "../shell/commandClient";
import type { RootContext } from "./context";
import { reloadCatalog, warnUnrefreshed } from "./loaders";
import { shownName } from "../shared/shownName";

export async function checkout(ctx: RootContext, name: string): Promise<void> {
  const owner = ctx.latest().login;
  if (!owner || ctx.marks.checkout) return;
  ctx.marks.checkout = true;
  ctx.set.checkoutName(name);
  try {
    await ctx.client.checkoutRepo({ owner, name });
    // The checkout's entry is in the log before the rescan, which can take a while.
    const reloaded = await reloadCatalog(ctx);
    await ctx.scans.fullScan();
    ctx.notify(`Checked out ${shownName(name)}`, "success");
    warnUnrefreshed(ctx, reloaded, (message) => `Checked out ${shownName(name)}, but the activity log could not be refreshed: ${message}`);
  } catch (error) {
    ctx.notify(errorText(error), "error");
  } finally {
    ctx.marks.checkout = false;
    ctx.set.checkoutName(null);
  }
}
