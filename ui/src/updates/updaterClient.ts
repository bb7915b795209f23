// The update calls the root's procedures make, over the page's command client.
import type { CommandClient, Unlisten } from "../shell/commandClient";
import type { AppUpdateCheckResult, AppUpdateProgress } from "../shell/records";
import { SHELL } from "../shell/transport";

export interface UpdaterClient {
  appVersion(): Promise<string>;
  checkForUpdate(): Promise<AppUpdateCheckResult>;
  /// The start-up check: asked once per page load, even when the root mounts again.
  initialUpdateCheck(): Promise<AppUpdateCheckResult>;
  installUpdate(expectedVersion: string): Promise<null>;
  /// Calls the handler with each event's payload.
  listenUpdateProgress(handler: (payload: AppUpdateProgress) => void): Promise<Unlisten>;
  restartApp(): Promise<unknown>;
}

export function createUpdaterClient(client: CommandClient): UpdaterClient {
  // Only a successful answer is kept: one passing failure must not break every later check.
  let version: Promise<string> | undefined;
  const appVersion = (): Promise<string> => {
    if (!version) {
      const asked = client.invokeCommand<string>(SHELL.appVersion);
      version = asked;
      asked.catch(() => {
        if (version === asked) version = undefined;
      });
    }
    return version;
  };
  return {
    appVersion,
    checkForUpdate: () => client.checkForUpdate(),
    initialUpdateCheck: () => client.initialUpdateCheck(),
    installUpdate: (expectedVersion) => client.installUpdate({ expectedVersion }),
    listenUpdateProgress: (handler) => client.listenUpdateProgress((event) => handler(event.payload)),
    restartApp: () => client.restartApp(),
  };
}
