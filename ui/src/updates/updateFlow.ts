// The three update procedures the root runs: the check, the confirmed download and install, and
// the restart. They interleave with the rest of the page at their awaits, so every test of page
// state reads the root's references at the moment it is made.
import { errorText } from "../shell/commandClient";
import type { UpdaterClient } from "./updaterClient";
import type { UpdaterAction, UpdaterState } from "./updater";
import { shownMessage } from "../shared/shownName";

export const UPDATE_GONE_MESSAGE = "The update is no longer available. Check for updates again.";
export const UPDATE_BLOCKED_MESSAGE = "Finish the active app operation before installing an update.";

export interface UpdateFlowContext {
  client: UpdaterClient;
  dispatch(action: UpdaterAction): void;
  /// The latest updater state, not the one a button was drawn with.
  state(): UpdaterState;
  /// The root's `appMutationBusy` reference.
  mutationBusy(): boolean;
  /// Raised by every check; only the newest check may dispatch.
  checkSequence: { current: number };
  now?: () => number;
}

/// `initial` is the silent start-up check, which asks the backend once per page load.
export async function runUpdateCheck(context: UpdateFlowContext, initial: boolean): Promise<void> {
  const { client, dispatch, checkSequence } = context;
  const now = context.now ?? Date.now;
  const sequence = ++checkSequence.current;
  const current = () => checkSequence.current === sequence;
  dispatch({ type: "check-started" });
  try {
    const version = await client.appVersion();
    if (!current()) return;
    dispatch({ type: "version-loaded", version });
    const result = await (initial ? client.initialUpdateCheck() : client.checkForUpdate());
    if (!current()) return;
    if (result.channelStatus === "notPublished") {
      dispatch({ type: "channel-not-published", currentVersion: version, checkedAt: now() });
    } else if (result.channelStatus === "permissionRequired") {
      dispatch({ type: "channel-permission-required", currentVersion: version, checkedAt: now() });
    } else if (result.update) {
      const notes = shownMessage(result.update.body?.trim() ?? "");
      dispatch({
        type: "update-found",
        currentVersion: result.update.currentVersion,
        latestVersion: result.update.version,
        releaseNotes: notes === "" ? null : notes,
        releaseDate: result.update.date,
        checkedAt: now(),
      });
    } else {
      dispatch({ type: "up-to-date", currentVersion: version, checkedAt: now() });
    }
  } catch (error) {
    if (current()) dispatch({ type: "error", message: errorText(error) });
  }
}

export async function restartUpdate(context: UpdateFlowContext): Promise<void> {
  if (context.mutationBusy()) return;
  context.dispatch({ type: "restart-started" });
  try {
    await context.client.restartApp();
  } catch (error) {
    context.dispatch({ type: "error", message: errorText(error) });
  }
}

export async function downloadAndRestart(context: UpdateFlowContext): Promise<void> {
  const { client, dispatch } = context;
  const { latestVersion, updateAvailable } = context.state();
  if (!latestVersion || !updateAvailable) {
    dispatch({ type: "error", message: UPDATE_GONE_MESSAGE });
    return;
  }
  if (context.mutationBusy()) {
    dispatch({ type: "error", message: UPDATE_BLOCKED_MESSAGE });
    return;
  }
  dispatch({ type: "download-started" });
  let detach: (() => Promise<void>) | null = null;
  try {
    detach = await client.listenUpdateProgress((progress) => dispatch({ type: "download-progress", progress }));
    await client.installUpdate(latestVersion);
    dispatch({ type: "installed" });
  } catch (error) {
    dispatch({ type: "error", message: errorText(error) });
    return;
  } finally {
    // A failed detach must not hide the installation's own outcome.
    if (detach) await detach().catch(() => undefined);
  }
  if (!context.mutationBusy()) await restartUpdate(context);
}
